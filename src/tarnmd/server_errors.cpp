/*
 * Carries the metadata server's errors to and from wire statuses. On the way out, ToStatus picks a
 * code, a name and a text and StatusOf packs them; on the way in, ServerErrorFromStatus uses the
 * Makers table, keyed by code, to rebuild the error. The trip can lose detail: conflict errors
 * keep their text but not the two values, and errors made by Plain keep only their type. A new
 * error therefore needs both a ToStatus and a table entry under the same code.
 */
#include "tarnmd/server_errors.h"

#include <map>

#include "base/format.h"
#include "serverstatus/fields.h"

namespace tarnmd {
namespace internal {

oxbeam1::Status StatusOf(int32_t code, const char* name, std::string desc) {
  return libob::MakeStatus(static_cast<oxbeam1::StatusCode>(code), name, std::move(desc));
}

std::string ConflictRevisionKind::Text(Revision expected, Revision actual) {
  // The revisions print as numbers because their own FormatValue handles %d.
  return base::Format("Conflict: expected revision %d, actual %d", expected, actual);
}

std::string ConflictPrevRootKind::Text(const ID& expected, const ID& actual) {
  return base::Format("Conflict: expected previous root %v, actual %v", expected.String(), actual.String());
}

std::string ConflictDiskUsageKind::Text(uint64_t expected, uint64_t actual) {
  return base::Format("Conflict: expected disk usage %d, actual %d", expected, actual);
}

std::string ConflictFolderMappingKind::Text(const tlf::ID& expected, const tlf::ID& actual) {
  return base::Format("Conflict: expected folder ID %s, actual %s", expected.String(), actual.String());
}

}  // namespace internal

namespace {

using Maker = serverstatus::ErrorMakers::mapped_type;

// For errors rebuilt from the code alone. The status text is dropped, so an unauthorized error
// sent with a cause comes back without one.
template <typename E>
Maker Plain() {
  return [](const oxbeam1::Status&) { return base::Error(E()); };
}

// The status text becomes a new error used as the cause. A throttle error around "slow" sends
// "slow" and comes back as ServerErrorThrottle{slow}.
template <typename E>
Maker WithDescAsCause() {
  return [](const oxbeam1::Status& s) { return base::Error(E(base::NewError(s.Desc))); };
}

template <typename E>
Maker Conflict() {
  return [](const oxbeam1::Status& s) {
    E e;
    // Expected and Actual keep their defaults, and a non-empty Desc makes Message use it instead
    // of them: "Conflict: expected revision 5, actual 7" comes back inside
    // MDServerConflictRevision{...}.
    e.Desc = s.Desc;
    return base::Error(e);
  };
}

base::Error TooManyFoldersFrom(const oxbeam1::Status& s) {
  ServerErrorTooManyFoldersCreated e;
  // The numbers come from the status fields, not from its text; a field that is absent leaves its
  // number at 0.
  const std::map<std::string, std::string> fields = serverstatus::FieldMap(s);
  if (auto it = fields.find("Limit"); it != fields.end()) e.Limit = serverstatus::ParseUint64OrClamp(it->second);
  if (auto it = fields.find("Created"); it != fields.end()) e.Created = serverstatus::ParseUint64OrClamp(it->second);
  return e;
}

const serverstatus::ErrorMakers& Makers() {
  // Built on the first call and never deleted, so the table stays usable while other static
  // objects are being destroyed at exit.
  static const auto* makers = new serverstatus::ErrorMakers{
      {StatusCodeServerError, WithDescAsCause<ServerError>()},
      {StatusCodeServerErrorBadRequest,
       [](const oxbeam1::Status& s) { return base::Error(ServerErrorBadRequest(s.Desc)); }},
      {StatusCodeServerErrorConflictRevision, Conflict<ServerErrorConflictRevision>()},
      {StatusCodeServerErrorConflictPrevRoot, Conflict<ServerErrorConflictPrevRoot>()},
      {StatusCodeServerErrorConflictDiskUsage, Conflict<ServerErrorConflictDiskUsage>()},
      {StatusCodeServerErrorLocked, Plain<ServerErrorLocked>()},
      {StatusCodeServerErrorUnauthorized, Plain<ServerErrorUnauthorized>()},
      {StatusCodeServerErrorThrottle, WithDescAsCause<ServerErrorThrottle>()},
      {StatusCodeServerErrorConditionFailed, WithDescAsCause<ServerErrorConditionFailed>()},
      {StatusCodeServerErrorWriteAccess, Plain<ServerErrorWriteAccess>()},
      {StatusCodeServerErrorConflictFolderMapping, Conflict<ServerErrorConflictFolderMapping>()},
      {StatusCodeServerErrorTooManyFoldersCreated, &TooManyFoldersFrom},
      {StatusCodeServerErrorCannotReadFinalizedTLF, Plain<ServerErrorCannotReadFinalizedTLF>()},
  };
  return *makers;
}

}  // namespace

oxbeam1::Status ServerError::ToStatus() const {
  return internal::StatusOf(StatusCodeServerError, "SERVER_ERROR", Message());
}

oxbeam1::Status ServerErrorBadRequest::ToStatus() const {
  // Sends the reason without the prefix that Message adds. The maker puts this text back into
  // Reason, so the prefix appears once on the receiving side as well.
  return internal::StatusOf(StatusCodeServerErrorBadRequest, "BAD_REQUEST", Reason);
}

std::string ServerErrorUnauthorized::Message() const {
  return Err ? "MDServer Unauthorized: " + Err.Message() : "MDServer Unauthorized";
}

oxbeam1::Status ServerErrorUnauthorized::ToStatus() const {
  return internal::StatusOf(StatusCodeServerErrorUnauthorized, "UNAUTHORIZED", Message());
}

std::string ServerErrorTooManyFoldersCreated::Message() const {
  return base::Format("Too many folders created. Created: %d, limit: %d", Created, Limit);
}

oxbeam1::Status ServerErrorTooManyFoldersCreated::ToStatus() const {
  oxbeam1::Status s = internal::StatusOf(StatusCodeServerErrorTooManyFoldersCreated, "TOO_MANY_FOLDERS_CREATED",
                                         Message());
  // Both numbers are already in the text, but TooManyFoldersFrom reads only these fields, so the
  // names here and there must match exactly.
  libob::AddField(s, "Limit", base::Format("%d", Limit));
  libob::AddField(s, "Created", base::Format("%d", Created));
  return s;
}

base::Error ServerErrorFromStatus(const oxbeam1::Status& status) { return serverstatus::ErrorFromStatus(status, Makers()); }

}  // namespace tarnmd
