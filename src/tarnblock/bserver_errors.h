// The block server's errors, status codes 2700 to 2709 and 2799. Each is an
// exportable error: ToStatus gives the status a server sends for it, and
// BServerErrorFromStatus turns such a status back into the error.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "libob/errors/exportable_error.h"
#include "protocol/oxbeam1/common.h"

namespace tarnblock {

inline constexpr int32_t StatusCodeBServerError = 2700;
inline constexpr int32_t StatusCodeBServerErrorBadRequest = 2701;
inline constexpr int32_t StatusCodeBServerErrorUnauthorized = 2702;
inline constexpr int32_t StatusCodeBServerErrorOverQuota = 2703;
inline constexpr int32_t StatusCodeBServerErrorBlockNonExistent = 2704;
inline constexpr int32_t StatusCodeBServerErrorBlockArchived = 2705;
inline constexpr int32_t StatusCodeBServerErrorNoPermission = 2706;
inline constexpr int32_t StatusCodeBServerErrorBlockDeleted = 2707;
inline constexpr int32_t StatusCodeBServerErrorNonceNonExistent = 2708;
inline constexpr int32_t StatusCodeBServerErrorMaxRefExceeded = 2709;
inline constexpr int32_t StatusCodeBServerErrorThrottle = 2799;

namespace internal {

// One error kind with only a message: "<Type>{Msg}", or the kind's own text
// when Msg is empty and it has one.
template <typename Kind>
class BServerErrorWithMsg : public libob::ExportableError {
 public:
  BServerErrorWithMsg() = default;
  explicit BServerErrorWithMsg(std::string msg) : Msg(std::move(msg)) {}

  std::string Message() const override {
    if (Msg.empty() && Kind::kWithoutMsg != nullptr) return Kind::kWithoutMsg;
    return std::string(Kind::kType) + "{" + Msg + "}";
  }
  oxbeam1::Status ToStatus() const override {
    return libob::MakeStatus(static_cast<oxbeam1::StatusCode>(Kind::kCode), Kind::kName, Msg);
  }

  std::string Msg;
};

#define TARN_BSERVER_KIND(Type, Code, Name, WithoutMsg) \
  struct Type##Kind {                                   \
    static constexpr const char* kType = #Type;         \
    static constexpr int32_t kCode = Code;              \
    static constexpr const char* kName = Name;          \
    static constexpr const char* kWithoutMsg = WithoutMsg; \
  }
TARN_BSERVER_KIND(BServerError, 2700, "SERVER_ERROR", nullptr);
TARN_BSERVER_KIND(BServerErrorBadRequest, 2701, "BAD_REQUEST", "BServer: bad client request");
TARN_BSERVER_KIND(BServerErrorUnauthorized, 2702, "SESSION_UNAUTHORIZED", "BServer: session not validated");
TARN_BSERVER_KIND(BServerErrorBlockNonExistent, 2704, "BLOCK_NONEXISTENT", "BServer: block does not exist");
TARN_BSERVER_KIND(BServerErrorBlockArchived, 2705, "BLOCK_ARCHIVED", "BServer: block is archived");
TARN_BSERVER_KIND(BServerErrorNoPermission, 2706, "NO_PERMISSION", "BServer: permission denied");
TARN_BSERVER_KIND(BServerErrorBlockDeleted, 2707, "BLOCK_DELETED", "BServer: block is deleted");
TARN_BSERVER_KIND(BServerErrorNonceNonExistent, 2708, "BLOCK_NONCENONEXISTENT",
                  "BServer: reference nonce does not exist");
TARN_BSERVER_KIND(BServerErrorMaxRefExceeded, 2709, "BLOCK_MAXREFEXCEEDED",
                  "BServer: maximum allowed number of references exceeded");
TARN_BSERVER_KIND(BServerErrorThrottle, 2799, "ERROR_THROTTLE", nullptr);
#undef TARN_BSERVER_KIND

}  // namespace internal

using BServerError = internal::BServerErrorWithMsg<internal::BServerErrorKind>;
using BServerErrorBadRequest = internal::BServerErrorWithMsg<internal::BServerErrorBadRequestKind>;
using BServerErrorUnauthorized = internal::BServerErrorWithMsg<internal::BServerErrorUnauthorizedKind>;
using BServerErrorBlockNonExistent = internal::BServerErrorWithMsg<internal::BServerErrorBlockNonExistentKind>;
using BServerErrorBlockArchived = internal::BServerErrorWithMsg<internal::BServerErrorBlockArchivedKind>;
using BServerErrorNoPermission = internal::BServerErrorWithMsg<internal::BServerErrorNoPermissionKind>;
using BServerErrorBlockDeleted = internal::BServerErrorWithMsg<internal::BServerErrorBlockDeletedKind>;
using BServerErrorNonceNonExistent = internal::BServerErrorWithMsg<internal::BServerErrorNonceNonExistentKind>;
using BServerErrorMaxRefExceeded = internal::BServerErrorWithMsg<internal::BServerErrorMaxRefExceededKind>;
using BServerErrorThrottle = internal::BServerErrorWithMsg<internal::BServerErrorThrottleKind>;

// The account is over its quota; Throttled asks the client to slow down.
class BServerErrorOverQuota : public libob::ExportableError {
 public:
  BServerErrorOverQuota() = default;
  BServerErrorOverQuota(std::string msg, int64_t usage, int64_t limit, bool throttled)
      : Msg(std::move(msg)), Usage(usage), Limit(limit), Throttled(throttled) {}

  // "BServerErrorOverQuota{Msg: %q, Usage: %d, Limit: %d, Throttled: %t}".
  std::string Message() const override;
  // With the fields QUOTA_USAGE, QUOTA_LIMIT and QUOTA_THROTTLE.
  oxbeam1::Status ToStatus() const override;

  std::string Msg;
  int64_t Usage = 0;
  int64_t Limit = 0;
  bool Throttled = false;
};

// The error of a block server's status: none for code 0, an error of the table
// for its codes (Msg from the description), and the client library's
// AppStatusError for any other.
base::Error BServerErrorFromStatus(const oxbeam1::Status& status);

}  // namespace tarnblock
