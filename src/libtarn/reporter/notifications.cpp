/*
 * Turns file-system events and errors into the notification records the local service receives.
 * The activity builders fill in a record directly from a path or folder handle. Errors go through
 * a chain: errorNotificationFor finds the root cause, tries the access matcher and then the limit
 * matcher, and hands the facts found to errorNotification, which adds the folder and mode. A
 * matcher can also recognise an error and ask for silence, which ends the search just as a match
 * does. Nothing here sends a record or keeps state between calls; the one shared object is a fixed
 * set of names.
 */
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

// An unset time becomes 0 on the wire, whatever UnixMilli would make of a zero Time.
oxbeam1::Time Millis(base::Time t) { return t.IsZero() ? 0 : t.UnixMilli(); }

// An edit is announced once, when it is done, so the status is fixed at FINISH and there is no
// matching START as there is for reads and writes.
oxbeam1::FSNotification EditNotification(const path& file, const oxbeam1::UID& writer, base::Time localTime,
                                         FSNotificationType type) {
  return {.Filename = file.CanonicalPathString(), .StatusCode = FSStatusCode::FINISH, .NotificationType = type,
          .WriterUid = writer, .LocalTime = Millis(localTime)};
}

// Missing-user errors for these names come from programs probing the mount.
const std::set<std::string>& noErrorNames() {
  // Allocated once and never freed, so the returned reference stays valid even while static
  // objects are destroyed at exit. Lookups are exact and case-sensitive, which is why both
  // "gemfile" and "Gemfile" are listed.
  static const auto* names = new std::set<std::string>{
      "objects", "gemfile", "Gemfile", "devfs",  "_mtn",   "_MTN",         "docker-machine",
      "HEAD",    "Oxbeam.app", "DCIM", "Thumbs.db", "config", "m4root", "BDMV", "node_modules",
      "folder",  "avchd",   "avchd_bk", "sony"};
  return *names;
}

// Prints a limit held as a double without fraction or exponent: 1500.0 gives "1500", where
// std::to_string would give "1500.000000".
std::string Decimal(double v) { return base::Format("%.0f", v); }

// What the notification of an error the user can act on says: its kind,
// its parameters and file, and the error it shows when not the one given.
struct errorFacts {
  FSErrorType type;
  std::map<std::string, std::string> params;
  std::string filename;
  // Left empty in most cases; errorNotificationFor then uses the error it was given.
  base::Error sent;
};
// An error of a kind looked for: known, and then no facts when its
// notification would only be noise.
struct errorMatch {
  // Three outcomes matter. Not known: the next matcher gets its turn. Known with facts: a
  // notification is made. Known without facts: the search stops and nothing is sent.
  bool known = false;
  std::optional<errorFacts> facts;
};

// Always fills in facts, so a caller may dereference them at once, as the version case in
// limitErrorFacts does.
errorMatch knownAs(FSErrorType type, std::map<std::string, std::string> params = {}, std::string filename = {}) {
  return {true, errorFacts{type, std::move(params), std::move(filename), {}}};
}

// Who may do what: access, users, sessions and keys.
errorMatch accessErrorFacts(const base::Error& cause) {
  // A denied read names only the file, while a denied write also carries the user in "username".
  if (const auto* e = base::errorAs<ReadAccessError>(cause)) {
    return knownAs(FSErrorType::ACCESS_DENIED, {}, e->Filename);
  }
  if (const auto* w = base::errorAs<WriteAccessError>(cause)) {
    return knownAs(FSErrorType::ACCESS_DENIED, {{"username", w->User.String()}}, w->Filename);
  }
  if (base::isType<WriteUnsupportedError>(cause)) {
    return knownAs(FSErrorType::ACCESS_DENIED, {}, base::errorAs<WriteUnsupportedError>(cause)->Filename);
  }
  if (base::isType<NoSuchUserError>(cause)) {
    const std::string& input = base::errorAs<NoSuchUserError>(cause)->Input;
    // Known but without facts: a lookup of a user called "HEAD", for example, ends here silently
    // and is not passed on to the limit matcher.
    if (noErrorNames().count(input)) return {true, std::nullopt};
    // A name with "@" or ":" anywhere in it counts as external: "alice@example" gives "true",
    // plain "alice" gives "false".
    return knownAs(
        FSErrorType::USER_NOT_FOUND,
        {{"username", input}, {"external", input.find_first_of("@:") != std::string::npos ? "true" : "false"}});
  }
  if (base::isType<UnverifiableTlfUpdateError>(cause)) return knownAs(FSErrorType::REVOKED_DATA_DETECTED);
  if (base::isType<NoCurrentSessionError>(cause)) return knownAs(FSErrorType::NOT_LOGGED_IN);
  // Both rekey errors share one type, and "rekeyself" tells them apart: "true" for
  // NeedSelfRekeyError, "false" for NeedOtherRekeyError.
  if (base::isType<NeedSelfRekeyError>(cause) || base::isType<NeedOtherRekeyError>(cause)) {
    return knownAs(FSErrorType::REKEY_NEEDED,
                   {{"rekeyself", base::isType<NeedSelfRekeyError>(cause) ? "true" : "false"}});
  }
  // The default errorMatch has known set to false, which sends errorNotificationFor on to
  // limitErrorFacts.
  return {};
}

// What the system does not do or allow: sizes, versions, quotas and limits.
errorMatch limitErrorFacts(const base::Error& err, const base::Error& cause, const std::string& tlfName) {
  if (base::isType<FileTooBigError>(cause) || base::isType<FileTooBigForCRError>(cause)) {
    return knownAs(FSErrorType::NOT_IMPLEMENTED, {{"feature", "2gbFileLimit"}});
  }
  if (base::isType<DirTooBigError>(cause)) return knownAs(FSErrorType::NOT_IMPLEMENTED, {{"feature", "512kbDirLimit"}});
  if (base::isType<NewMetadataVersionError>(cause) || base::isType<NewDataVersionError>(cause)) {
    errorMatch m = knownAs(FSErrorType::OLD_VERSION);
    // The only case that replaces the error: the status text comes from OutdatedVersionError and
    // not from the error reported.
    m.facts->sent = OutdatedVersionError();
    return m;
  }
  if (const auto* q = base::errorAs<OverQuotaWarning>(cause)) {
    return knownAs(FSErrorType::OVER_QUOTA,
                   {{"usageBytes", std::to_string(q->UsageBytes)}, {"limitBytes", std::to_string(q->LimitBytes)}});
  }
  if (base::isType<NoSigChainError>(cause)) {
    return knownAs(FSErrorType::NO_SIG_CHAIN, {{"username", base::errorAs<NoSigChainError>(cause)->User.String()}});
  }
  if (base::isType<tarnmd::ServerErrorTooManyFoldersCreated>(cause)) {
    const auto* f = base::errorAs<tarnmd::ServerErrorTooManyFoldersCreated>(cause);
    return knownAs(FSErrorType::TOO_MANY_FOLDERS,
                   {{"folderLimit", std::to_string(f->Limit)}, {"foldersCreated", std::to_string(f->Created)}});
  }
  if (base::isType<RenameAcrossDirsError>(cause)) {
    const std::string& exec = base::errorAs<RenameAcrossDirsError>(cause)->ApplicationExecPath;
    // With no program path to name, the rename error is dropped without a notification.
    if (exec.empty()) return {true, std::nullopt};
    return knownAs(FSErrorType::EXDEV_NOT_SUPPORTED, {{"applicationExecPath", exec}});
  }
  if (base::isType<ErrDiskLimitTimeout>(cause)) {
    const auto* d = base::errorAs<ErrDiskLimitTimeout>(cause);
    // The error itself decides whether it is worth showing; when it says no, the match still
    // counts as known and nothing is sent.
    if (!d->reportable()) return {true, std::nullopt};
    return knownAs(FSErrorType::DISK_LIMIT_REACHED, {{"usageBytes", std::to_string(d->usageBytes)},
                                                     {"usageFiles", std::to_string(d->usageFiles)},
                                                     {"limitBytes", Decimal(d->limitBytes)},
                                                     {"limitFiles", Decimal(d->limitFiles)}});
  }
  // Tests the error as reported, not its root cause, and comes last, so a more specific cause wins
  // over the timeout. The folder name stands in for the file name here.
  if (base::isType<base::DeadlineExceededError>(err)) return knownAs(FSErrorType::TIMEOUT, {}, tlfName);
  return {};
}

}  // namespace

// The type follows the folder: a write to a public one is shown as signing, to any other as
// encrypting. Reads mirror this with verifying and decrypting.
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
  // Filename holds the new path; the old one travels in Params, which EditNotification leaves
  // empty.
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
  // Taken by value, params can be extended here without touching the caller's map. "tlf" and
  // "mode" overwrite entries the caller set under those keys, and with an empty folder name no
  // "tlf" is added.
  if (!tlfName.empty()) params["tlf"] = tlfName;
  const bool isPublic = t == tlf::Type::Public;
  // Has no initial value: each of the two modes sets it, and the default branch relies on Fatal
  // not returning. A new mode needs its own case here.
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
  // Wrapped errors are matched by their root cause, but the wrapped error is kept too:
  // limitErrorFacts checks it for a deadline, and its message is normally the one sent.
  const base::Error cause = base::RootCause(err);
  errorMatch match = accessErrorFacts(cause);
  if (!match.known) match = limitErrorFacts(err, cause, tlfName);
  // Covers both an error neither matcher knows and one that was recognised as noise.
  if (!match.facts) return std::nullopt;
  errorFacts& facts = *match.facts;
  return errorNotification(facts.sent ? facts.sent : err, facts.type, tlfName, t, mode, facts.filename,
                           std::move(facts.params));
}

}  // namespace libtarn
