#include "libdokan/convert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/context.h"
#include "dokan/nt_status.h"
#include "dokan/records.h"
#include "ioutil/errors.h"
#include "libdokan/folder.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/login_errors.h"
#include "libtarn/errors/encryption_errors.h"
#include "libtarn/errors/errors.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "platform/dokan1/dokan.h"
#include "tarnblock/bserver_errors.h"
#include "tarnhash/errors.h"
#include "tarnmd/server_errors.h"

namespace libdokan {
namespace {

// The local disk has no room for what was written: the journal's wait for
// space ran out, or a write of a local file failed for lack of space. Both
// come from deep below and arrive wrapped.
bool isDiskFull(const base::Error& err) {
  if (base::causeIs<libtarn::ErrDiskLimitTimeout>(err)) return true;
  const auto* system = base::errorAs<ioutil::SystemError>(err);
  return system != nullptr && system->code() == ENOSPC;
}

}  // namespace

base::Error Status(uint32_t value) { return dokan::NtStatus(value); }

OpenResult Fail(base::Error err) { return {nullptr, false, std::move(err)}; }
OpenResult Fail(uint32_t value) { return Fail(Status(value)); }
OpenResult NotFound() { return Fail(dokan::STATUS_OBJECT_NAME_NOT_FOUND); }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::pair<std::optional<dokan::Stat>, base::Error> eiToStat(const libtarn::EntryInfo& ei,
                                                            const base::Error& err) {
  if (err) return {std::nullopt, errToDokan(err)};
  dokan::Stat st;
  st.FileSize = static_cast<int64_t>(ei.Size);
  st.LastWrite = st.LastAccess = base::Time::FromUnixNano(ei.Mtime);
  st.Creation = base::Time::FromUnixNano(ei.Ctime);
  switch (ei.Type) {
    case libtarn::EntryType::File:
    case libtarn::EntryType::Exec: st.FileAttributes = FILE_ATTRIBUTE_NORMAL; break;
    case libtarn::EntryType::Dir: st.FileAttributes = FILE_ATTRIBUTE_DIRECTORY; break;
    case libtarn::EntryType::Sym:
      st.FileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
      st.ReparsePointTag = kSymlinkReparseTag;
      break;
  }
  return {st, {}};
}

base::Error errToDokan(const base::Error& err) {
  if (!err) return {};
  // Every kind of failure that has a status of its own, in the order tried.
  // The file system's own outcomes about names, directories and sizes match
  // the error itself; the kinds of failure that come from deep below (no
  // access, bad or missing data, a deadline, the quota, a full disk) match
  // through any wrapping. Anything else is returned as it is, and the binding
  // answers it as an unexpected I/O error (EIO): only the access family says
  // "you may not".
  struct Mapping {
    bool (*is)(const base::Error&);
    uint32_t status;
  };
  static constexpr Mapping kMappings[] = {
      {base::isType<libtarn::NoSuchUserError>, dokan::STATUS_OBJECT_NAME_NOT_FOUND},
      {base::isType<libtarn::NoSuchNameError>, dokan::STATUS_OBJECT_NAME_NOT_FOUND},
      {base::isType<libtarn::NameExistsError>, dokan::STATUS_OBJECT_NAME_COLLISION},
      {base::isType<libtarn::InvalidEntryNameError>, dokan::STATUS_OBJECT_NAME_INVALID},
      {base::isType<libtarn::NameTooLongError>, dokan::STATUS_NAME_TOO_LONG},
      {base::isType<libtarn::DirNotEmptyError>, dokan::STATUS_DIRECTORY_NOT_EMPTY},
      {base::isType<libtarn::MoveIntoOwnSubdirError>, dokan::STATUS_INVALID_PARAMETER},
      {base::isType<libtarn::NotDirError>, dokan::STATUS_NOT_A_DIRECTORY},
      {base::isType<libtarn::NotFileError>, dokan::STATUS_FILE_IS_A_DIRECTORY},
      {base::isType<libtarn::FileTooBigError>, dokan::STATUS_FILE_TOO_LARGE},
      // No status says a directory is full; a full disk is the nearest, and
      // the reporter keeps the error's own text.
      {base::isType<libtarn::DirTooBigError>, dokan::STATUS_DISK_FULL},
      {base::isType<NoRootNode>, dokan::STATUS_NOT_SUPPORTED},
      // The access family: the user may not, or may not yet.
      {base::causeIs<tarnmd::ServerErrorUnauthorized>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<tarnmd::ServerErrorWriteAccess>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<tarnblock::BServerErrorUnauthorized>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<tarnblock::BServerErrorNoPermission>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<libtarn::ReadAccessError>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<libtarn::WriteAccessError>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<libtarn::WriteUnsupportedError>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<libtarn::RekeyPermissionError>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<libtarn::NeedSelfRekeyError>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<libtarn::NeedOtherRekeyError>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<libtarn::NoCurrentSessionError>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<libob::NoSessionError>, dokan::STATUS_ACCESS_DENIED},
      {base::causeIs<libob::LoginRequiredError>, dokan::STATUS_ACCESS_DENIED},
      // Bad or missing data: what was stored cannot be read back.
      {base::causeIs<tarnhash::HashMismatchError>, dokan::STATUS_DEVICE_DATA_ERROR},
      {base::causeIs<libtarn::BadDataError>, dokan::STATUS_DEVICE_DATA_ERROR},
      {base::causeIs<libtarn::BlockDecodeError>, dokan::STATUS_DEVICE_DATA_ERROR},
      {base::causeIs<libtarn::NoSuchBlockError>, dokan::STATUS_DEVICE_DATA_ERROR},
      {base::causeIs<tarnblock::BServerErrorBlockNonExistent>, dokan::STATUS_DEVICE_DATA_ERROR},
      {base::causeIs<tarnblock::BServerErrorBlockDeleted>, dokan::STATUS_DEVICE_DATA_ERROR},
      {base::causeIs<tarnblock::BServerErrorBlockArchived>, dokan::STATUS_DEVICE_DATA_ERROR},
      {base::causeIs<base::DeadlineExceededError>, dokan::STATUS_IO_TIMEOUT},
      {base::causeIs<libob::TimeoutError>, dokan::STATUS_IO_TIMEOUT},
      {base::causeIs<tarnblock::BServerErrorOverQuota>, dokan::STATUS_DISK_QUOTA_EXCEEDED},
      {isDiskFull, dokan::STATUS_DISK_FULL},
  };
  for (const Mapping& m : kMappings) {
    if (m.is(err)) return dokan::NtStatus(m.status);
  }
  return err;
}

bool isNotFoundAnswer(const base::Error& err) {
  // Exactly the status Windows gets, not one a failure wraps.
  const base::Error status = errToDokan(err);
  const auto* nt = dynamic_cast<const dokan::NtStatus*>(status.get());
  return nt != nullptr && nt->value() == dokan::STATUS_OBJECT_NAME_NOT_FOUND;
}

std::string lowerTranslateCandidate(const openContext& oc, const std::string& name) {
  if (!oc.isUppercasePath) return {};
  std::string lower = Lower(name);
  return lower == name ? std::string() : lower;
}

std::string altCase(const std::string& s) {
  if (s.empty()) return s;
  return s.substr(0, 1) + Lower(s.substr(1));
}

uint64_t fileIndexOf(std::string_view canonicalPath) {
  const uint64_t index = std::hash<std::string_view>{}(canonicalPath);
  return index == 0 ? 1 : index;
}

std::string lpcwstrToString(const char16_t* text) {
  return dokan::StringFromUtf16(text);
}

bool isCreatingDisposition(uint32_t d) {
  return d == FILE_SUPERSEDE || d == FILE_CREATE || d == FILE_OPEN_IF || d == FILE_OVERWRITE_IF;
}

}  // namespace libdokan
