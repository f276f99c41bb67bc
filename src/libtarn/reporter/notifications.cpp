#include "libtarn/reporter/notifications.h"

#include <set>

#include "base/context.h"
#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/errors/errors.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

using oxbeam1::FSErrorType;
using oxbeam1::FSNotificationType;
using oxbeam1::FSStatusCode;

bool IsPublic(const path& p) { return p.Tlf.Type() == tlf::Type::Public; }

FSStatusCode StartOrFinish(bool finish) { return finish ? FSStatusCode::FINISH : FSStatusCode::START; }

oxbeam1::Time Millis(base::Time t) { return t.IsZero() ? 0 : t.UnixMilli(); }

oxbeam1::FSNotification EditNotification(const path& file, const oxbeam1::UID& writer, base::Time localTime,
                                         FSNotificationType type) {
  return {.Filename = file.CanonicalPathString(), .StatusCode = FSStatusCode::FINISH, .NotificationType = type,
          .WriterUid = writer, .LocalTime = Millis(localTime)};
}

// Missing-user errors for these names come from programs probing the mount.
const std::set<std::string>& noErrorNames() {
  static const auto* names = new std::set<std::string>{
      "objects", "gemfile", "Gemfile", "devfs",  "_mtn",   "_MTN",         "docker-machine",
      "HEAD",    "Oxbeam.app", "DCIM", "Thumbs.db", "config", "m4root", "BDMV", "node_modules",
      "folder",  "avchd",   "avchd_bk", "sony"};
  return *names;
}

std::string Decimal(double v) { return base::Format("%.0f", v); }

}  // namespace

oxbeam1::FSNotification writeNotification(const path& file, bool finish) {
  return {.Filename = file.CanonicalPathString(), .StatusCode = StartOrFinish(finish),
          .NotificationType = IsPublic(file) ? FSNotificationType::SIGNING : FSNotificationType::ENCRYPTING};
}

oxbeam1::FSNotification readNotification(const path& file, bool finish) {
  return {.Filename = file.CanonicalPathString(), .StatusCode = StartOrFinish(finish),
          .NotificationType = IsPublic(file) ? FSNotificationType::VERIFYING : FSNotificationType::DECRYPTING};
}

oxbeam1::FSNotification rekeyNotification(const TlfHandle& handle, bool finish) {
  return {.Filename = handle.GetCanonicalPath(), .StatusCode = StartOrFinish(finish),
          .NotificationType = FSNotificationType::REKEYING, .FolderType = tlf::FolderType(handle.Type())};
}

oxbeam1::FSNotification fileCreateNotification(const path& file, const oxbeam1::UID& writer, base::Time localTime) {
  return EditNotification(file, writer, localTime, FSNotificationType::FILE_CREATED);
}

oxbeam1::FSNotification fileModifyNotification(const path& file, const oxbeam1::UID& writer, base::Time localTime) {
  return EditNotification(file, writer, localTime, FSNotificationType::FILE_MODIFIED);
}

oxbeam1::FSNotification fileDeleteNotification(const path& file, const oxbeam1::UID& writer, base::Time localTime) {
  return EditNotification(file, writer, localTime, FSNotificationType::FILE_DELETED);
}

oxbeam1::FSNotification fileRenameNotification(const path& oldPath, const path& newPath,
                                               const oxbeam1::UID& writer, base::Time localTime) {
  oxbeam1::FSNotification n = EditNotification(newPath, writer, localTime, FSNotificationType::FILE_RENAMED);
  n.Params = {{"oldFilename", oldPath.CanonicalPathString()}};
  return n;
}

oxbeam1::FSNotification mdReadSuccessNotification(const TlfHandle& handle) {
  return {.Filename = handle.GetCanonicalPath(), .StatusCode = FSStatusCode::START,
          .NotificationType = FSNotificationType::MD_READ_SUCCESS,
          .Params = {{"tlf", handle.GetCanonicalName()}},
          .FolderType = tlf::FolderType(handle.Type())};
}

oxbeam1::FSNotification errorNotification(const base::Error& err, FSErrorType errType, const std::string& tlfName,
                                          tlf::Type t, ErrorModeType mode, const std::string& filename,
                                          std::map<std::string, std::string> params) {
  if (!tlfName.empty()) params["tlf"] = tlfName;
  const bool isPublic = t == tlf::Type::Public;
  FSNotificationType type;
  switch (mode) {
    case ErrorModeType::ReadMode:
      params["mode"] = "read";
      type = isPublic ? FSNotificationType::VERIFYING : FSNotificationType::DECRYPTING;
      break;
    case ErrorModeType::WriteMode:
      params["mode"] = "write";
      type = isPublic ? FSNotificationType::SIGNING : FSNotificationType::ENCRYPTING;
      break;
    default:
      base::Fatal(base::Format("Unknown mode: %d", static_cast<int>(mode)));
  }
  return {.Filename = filename, .Status = err.Message(), .StatusCode = FSStatusCode::ERROR, .NotificationType = type,
          .ErrorType = errType, .Params = std::move(params), .FolderType = tlf::FolderType(t)};
}

std::optional<oxbeam1::FSNotification> errorNotificationFor(const base::Error& err, const std::string& tlfName,
                                                            tlf::Type t, ErrorModeType mode) {
  const base::Error cause = base::RootCause(err);
  std::map<std::string, std::string> params;
  std::string filename;
  base::Error sent = err;
  FSErrorType type;
  if (const auto* e = base::errorAs<ReadAccessError>(cause)) {
    type = FSErrorType::ACCESS_DENIED;
    filename = e->Filename;
  } else if (const auto* w = base::errorAs<WriteAccessError>(cause)) {
    type = FSErrorType::ACCESS_DENIED;
    params["username"] = w->User.String();
    filename = w->Filename;
  } else if (base::isType<WriteUnsupportedError>(cause)) {
    type = FSErrorType::ACCESS_DENIED;
    filename = base::errorAs<WriteUnsupportedError>(cause)->Filename;
  } else if (base::isType<NoSuchUserError>(cause)) {
    const std::string& input = base::errorAs<NoSuchUserError>(cause)->Input;
    if (noErrorNames().count(input)) return std::nullopt;
    type = FSErrorType::USER_NOT_FOUND;
    params["username"] = input;
    params["external"] = input.find_first_of("@:") != std::string::npos ? "true" : "false";
  } else if (base::isType<UnverifiableTlfUpdateError>(cause)) {
    type = FSErrorType::REVOKED_DATA_DETECTED;
  } else if (base::isType<NoCurrentSessionError>(cause)) {
    type = FSErrorType::NOT_LOGGED_IN;
  } else if (base::isType<NeedSelfRekeyError>(cause) || base::isType<NeedOtherRekeyError>(cause)) {
    type = FSErrorType::REKEY_NEEDED;
    params["rekeyself"] = base::isType<NeedSelfRekeyError>(cause) ? "true" : "false";
  } else if (base::isType<FileTooBigError>(cause) || base::isType<FileTooBigForCRError>(cause)) {
    type = FSErrorType::NOT_IMPLEMENTED;
    params["feature"] = "2gbFileLimit";
  } else if (base::isType<DirTooBigError>(cause)) {
    type = FSErrorType::NOT_IMPLEMENTED;
    params["feature"] = "512kbDirLimit";
  } else if (base::isType<NewMetadataVersionError>(cause) || base::isType<NewDataVersionError>(cause)) {
    type = FSErrorType::OLD_VERSION;
    sent = OutdatedVersionError();
  } else if (const auto* q = base::errorAs<OverQuotaWarning>(cause)) {
    type = FSErrorType::OVER_QUOTA;
    params["usageBytes"] = std::to_string(q->UsageBytes);
    params["limitBytes"] = std::to_string(q->LimitBytes);
  } else if (base::isType<NoSigChainError>(cause)) {
    type = FSErrorType::NO_SIG_CHAIN;
    params["username"] = base::errorAs<NoSigChainError>(cause)->User.String();
  } else if (base::isType<tarnmd::ServerErrorTooManyFoldersCreated>(cause)) {
    const auto* f = base::errorAs<tarnmd::ServerErrorTooManyFoldersCreated>(cause);
    type = FSErrorType::TOO_MANY_FOLDERS;
    params["folderLimit"] = std::to_string(f->Limit);
    params["foldersCreated"] = std::to_string(f->Created);
  } else if (base::isType<RenameAcrossDirsError>(cause)) {
    const std::string& exec = base::errorAs<RenameAcrossDirsError>(cause)->ApplicationExecPath;
    if (exec.empty()) return std::nullopt;
    type = FSErrorType::EXDEV_NOT_SUPPORTED;
    params["applicationExecPath"] = exec;
  } else if (base::isType<ErrDiskLimitTimeout>(cause)) {
    const auto* d = base::errorAs<ErrDiskLimitTimeout>(cause);
    if (!d->reportable()) return std::nullopt;
    type = FSErrorType::DISK_LIMIT_REACHED;
    params["usageBytes"] = std::to_string(d->usageBytes);
    params["usageFiles"] = std::to_string(d->usageFiles);
    params["limitBytes"] = Decimal(d->limitBytes);
    params["limitFiles"] = Decimal(d->limitFiles);
  } else if (base::isType<base::DeadlineExceededError>(err)) {
    type = FSErrorType::TIMEOUT;
    filename = tlfName;
  } else {
    return std::nullopt;
  }
  return errorNotification(sent, type, tlfName, t, mode, filename, std::move(params));
}

}  // namespace libtarn
