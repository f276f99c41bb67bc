// The metadata server's errors, status codes 2800 to 2812. Each is an
// exportable error: ToStatus gives the status a server sends for it, and
// ServerErrorFromStatus turns such a status back into the error. Only the
// descriptions of the conflict errors travel, not their numbers.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "libob/errors/exportable_error.h"
#include "protocol/oxbeam1/common.h"
#include "tarnmd/id.h"
#include "tarnmd/revision.h"
#include "tlf/id.h"

namespace tarnmd {

inline constexpr int32_t StatusCodeServerError = 2800;
inline constexpr int32_t StatusCodeServerErrorBadRequest = 2801;
inline constexpr int32_t StatusCodeServerErrorConflictRevision = 2802;
inline constexpr int32_t StatusCodeServerErrorConflictPrevRoot = 2803;
inline constexpr int32_t StatusCodeServerErrorConflictDiskUsage = 2804;
inline constexpr int32_t StatusCodeServerErrorLocked = 2805;
inline constexpr int32_t StatusCodeServerErrorUnauthorized = 2806;
inline constexpr int32_t StatusCodeServerErrorThrottle = 2807;
inline constexpr int32_t StatusCodeServerErrorConditionFailed = 2808;
inline constexpr int32_t StatusCodeServerErrorWriteAccess = 2809;
inline constexpr int32_t StatusCodeServerErrorConflictFolderMapping = 2810;
inline constexpr int32_t StatusCodeServerErrorTooManyFoldersCreated = 2811;
inline constexpr int32_t StatusCodeServerErrorCannotReadFinalizedTLF = 2812;

namespace internal {

oxbeam1::Status StatusOf(int32_t code, const char* name, std::string desc);

// An error without fields: its text is "<Type>{}".
template <typename Kind>
class ServerErrorWithoutFields : public libob::ExportableError {
 public:
  std::string Message() const override { return std::string(Kind::kType) + "{}"; }
  oxbeam1::Status ToStatus() const override { return StatusOf(Kind::kCode, Kind::kName, Message()); }
};

// An error around a cause that is always there: "<Type>{cause}", sending the
// cause's text alone.
template <typename Kind>
class ServerErrorWithCause : public libob::ExportableError {
 public:
  explicit ServerErrorWithCause(base::Error err) : Err(std::move(err)) {}
  std::string Message() const override { return std::string(Kind::kType) + "{" + Err.Message() + "}"; }
  oxbeam1::Status ToStatus() const override { return StatusOf(Kind::kCode, Kind::kName, Err.Message()); }

  base::Error Err;
};

// A conflict: "<Prefix>{Desc}" when it has a description, else the kind's
// text with the two values.
template <typename Kind>
class ServerErrorConflict : public libob::ExportableError {
 public:
  using Value = typename Kind::Value;
  ServerErrorConflict() = default;
  ServerErrorConflict(std::string desc, Value expected, Value actual)
      : Desc(std::move(desc)), Expected(std::move(expected)), Actual(std::move(actual)) {}

  std::string Message() const override {
    if (!Desc.empty()) return std::string(Kind::kPrefix) + "{" + Desc + "}";
    return Kind::Text(Expected, Actual);
  }
  oxbeam1::Status ToStatus() const override { return StatusOf(Kind::kCode, Kind::kName, Message()); }

  std::string Desc;
  Value Expected{};
  Value Actual{};
};

#define TARN_MDSERVER_KIND(Kind, Type, Code, Name) \
  struct Kind {                                    \
    static constexpr const char* kType = Type;     \
    static constexpr int32_t kCode = Code;         \
    static constexpr const char* kName = Name;     \
  }
TARN_MDSERVER_KIND(LockedKind, "ServerErrorLocked", 2805, "LOCKED");
TARN_MDSERVER_KIND(WriteAccessKind, "ServerErrorWriteAccess", 2809, "WRITE_ACCESS");
TARN_MDSERVER_KIND(CannotReadFinalizedTLFKind, "ServerErrorCannotReadFinalizedTLF", 2812,
                   "CANNOT_READ_FINALIZED_TLF");
TARN_MDSERVER_KIND(ThrottleKind, "ServerErrorThrottle", 2807, "THROTTLE");
TARN_MDSERVER_KIND(ConditionFailedKind, "ServerErrorConditionFailed", 2808, "CONDITION_FAILED");
#undef TARN_MDSERVER_KIND

struct ConflictRevisionKind {
  using Value = Revision;
  static constexpr const char* kPrefix = "MDServerConflictRevision";
  static constexpr int32_t kCode = 2802;
  static constexpr const char* kName = "CONFLICT_REVISION";
  static std::string Text(Revision expected, Revision actual);
};
struct ConflictPrevRootKind {
  using Value = ID;
  static constexpr const char* kPrefix = "MDServerConflictPrevRoot";
  static constexpr int32_t kCode = 2803;
  static constexpr const char* kName = "CONFLICT_PREV_ROOT";
  static std::string Text(const ID& expected, const ID& actual);
};
struct ConflictDiskUsageKind {
  using Value = uint64_t;
  static constexpr const char* kPrefix = "ServerErrorConflictDiskUsage";
  static constexpr int32_t kCode = 2804;
  static constexpr const char* kName = "CONFLICT_DISK_USAGE";
  static std::string Text(uint64_t expected, uint64_t actual);
};
struct ConflictFolderMappingKind {
  using Value = tlf::ID;
  static constexpr const char* kPrefix = "ServerErrorConflictFolderMapping";
  static constexpr int32_t kCode = 2810;
  static constexpr const char* kName = "CONFLICT_FOLDER_MAPPING";
  static std::string Text(const tlf::ID& expected, const tlf::ID& actual);
};

}  // namespace internal

// A server failure: the cause's text, or "ServerError" without one.
class ServerError : public libob::ExportableError {
 public:
  ServerError() = default;
  explicit ServerError(base::Error err) : Err(std::move(err)) {}
  std::string Message() const override { return Err ? Err.Message() : "ServerError"; }
  oxbeam1::Status ToStatus() const override;

  base::Error Err;
};

// "Bad MD server request: %s", sending the reason.
class ServerErrorBadRequest : public libob::ExportableError {
 public:
  ServerErrorBadRequest() = default;
  explicit ServerErrorBadRequest(std::string reason) : Reason(std::move(reason)) {}
  std::string Message() const override { return "Bad MD server request: " + Reason; }
  oxbeam1::Status ToStatus() const override;

  std::string Reason;
};

// "MDServer Unauthorized", with ": " and the cause's text when there is one.
class ServerErrorUnauthorized : public libob::ExportableError {
 public:
  ServerErrorUnauthorized() = default;
  explicit ServerErrorUnauthorized(base::Error err) : Err(std::move(err)) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  base::Error Err;
};

// "Too many folders created. Created: %d, limit: %d", sending both as fields.
class ServerErrorTooManyFoldersCreated : public libob::ExportableError {
 public:
  ServerErrorTooManyFoldersCreated() = default;
  ServerErrorTooManyFoldersCreated(uint64_t created, uint64_t limit) : Created(created), Limit(limit) {}
  std::string Message() const override;
  oxbeam1::Status ToStatus() const override;

  uint64_t Created = 0;
  uint64_t Limit = 0;
};

using ServerErrorConflictRevision = internal::ServerErrorConflict<internal::ConflictRevisionKind>;
using ServerErrorConflictPrevRoot = internal::ServerErrorConflict<internal::ConflictPrevRootKind>;
using ServerErrorConflictDiskUsage = internal::ServerErrorConflict<internal::ConflictDiskUsageKind>;
using ServerErrorConflictFolderMapping = internal::ServerErrorConflict<internal::ConflictFolderMappingKind>;
using ServerErrorLocked = internal::ServerErrorWithoutFields<internal::LockedKind>;
using ServerErrorWriteAccess = internal::ServerErrorWithoutFields<internal::WriteAccessKind>;
using ServerErrorCannotReadFinalizedTLF = internal::ServerErrorWithoutFields<internal::CannotReadFinalizedTLFKind>;
using ServerErrorThrottle = internal::ServerErrorWithCause<internal::ThrottleKind>;
using ServerErrorConditionFailed = internal::ServerErrorWithCause<internal::ConditionFailedKind>;

// The error of a metadata server's status: none for code 0, an error of the
// table for its codes, and the client library's AppStatusError for any other.
base::Error ServerErrorFromStatus(const oxbeam1::Status& status);

}  // namespace tarnmd
