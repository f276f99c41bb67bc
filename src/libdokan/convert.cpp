#include "libdokan/convert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "dokan/nt_status.h"
#include "dokan/records.h"
#include "ioutil/errors.h"
#include "libtarn/errors/errors.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "platform/dokan1/dokan.h"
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
  // The file system's own outcomes that have a Windows status of their own;
  // anything else reaches Windows as access denied.
  struct Mapping {
    bool (*is)(const base::Error&);
    uint32_t status;
  };
  static constexpr Mapping kMappings[] = {
      {base::isType<tarnmd::ServerErrorUnauthorized>, dokan::STATUS_ACCESS_DENIED},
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
  };
  for (const Mapping& m : kMappings) {
    if (m.is(err)) return dokan::NtStatus(m.status);
  }
  if (isDiskFull(err)) return dokan::NtStatus(dokan::STATUS_DISK_FULL);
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
