/*
 * Maps block server statuses to typed errors and gives the over-quota error its text and status
 * form. BServerErrorFromStatus passes a table of makers, keyed by status code, to the shared
 * lookup in serverstatus. Most makers come from one template that keeps just the description;
 * over-quota has its own, since it also carries numbers in the status fields.
 */
#include "tarnblock/bserver_errors.h"

#include <map>

#include "base/format.h"
#include "serverstatus/fields.h"

namespace tarnblock {
namespace {

using Maker = serverstatus::ErrorMakers::mapped_type;

// The status name is not looked at: the code alone has picked E. An empty description leaves Msg
// empty, so Message() then falls back to the kind's own text if it has one.
template <typename E>
Maker WithMsg() {
  return [](const oxbeam1::Status& s) { return base::Error(E(s.Desc)); };
}

// A field that is absent leaves the member's default, 0 or false, which is also what malformed
// text gives, so a caller cannot tell the two apart.
base::Error OverQuotaFrom(const oxbeam1::Status& s) {
  BServerErrorOverQuota e;
  e.Msg = s.Desc;
  const std::map<std::string, std::string> fields = serverstatus::FieldMap(s);
  if (auto it = fields.find("QUOTA_USAGE"); it != fields.end()) e.Usage = serverstatus::ParseInt64OrClamp(it->second);
  if (auto it = fields.find("QUOTA_LIMIT"); it != fields.end()) e.Limit = serverstatus::ParseInt64OrClamp(it->second);
  if (auto it = fields.find("QUOTA_THROTTLE"); it != fields.end()) e.Throttled = serverstatus::ParseBoolOrFalse(it->second);
  return e;
}

const serverstatus::ErrorMakers& Makers() {
  // Built once, on first use, and never deleted, so errors can still be made while other statics
  // are being destroyed. A code missing here falls through to the generic AppStatusError, so a new
  // error kind needs a row.
  static const auto* makers = new serverstatus::ErrorMakers{
      {StatusCodeBServerError, WithMsg<BServerError>()},
      {StatusCodeBServerErrorBadRequest, WithMsg<BServerErrorBadRequest>()},
      {StatusCodeBServerErrorUnauthorized, WithMsg<BServerErrorUnauthorized>()},
      {StatusCodeBServerErrorOverQuota, &OverQuotaFrom},
      {StatusCodeBServerErrorBlockNonExistent, WithMsg<BServerErrorBlockNonExistent>()},
      {StatusCodeBServerErrorBlockArchived, WithMsg<BServerErrorBlockArchived>()},
      {StatusCodeBServerErrorNoPermission, WithMsg<BServerErrorNoPermission>()},
      {StatusCodeBServerErrorBlockDeleted, WithMsg<BServerErrorBlockDeleted>()},
      {StatusCodeBServerErrorNonceNonExistent, WithMsg<BServerErrorNonceNonExistent>()},
      {StatusCodeBServerErrorMaxRefExceeded, WithMsg<BServerErrorMaxRefExceeded>()},
      {StatusCodeBServerErrorThrottle, WithMsg<BServerErrorThrottle>()},
  };
  return *makers;
}

}  // namespace

std::string BServerErrorOverQuota::Message() const {
  return base::Format("BServerErrorOverQuota{Msg: %q, Usage: %d, Limit: %d, Throttled: %t}", Msg, Usage, Limit,
                      Throttled);
}

oxbeam1::Status BServerErrorOverQuota::ToStatus() const {
  // The keys and value texts must stay readable by OverQuotaFrom: a renamed key, or a flag spelled
  // in a way ParseBoolOrFalse does not list, would silently come back as the default.
  return libob::MakeStatus(static_cast<oxbeam1::StatusCode>(StatusCodeBServerErrorOverQuota), "QUOTA_EXCEEDED", Msg,
                           {{.Key = "QUOTA_USAGE", .Value = base::Format("%d", Usage)},
                            {.Key = "QUOTA_LIMIT", .Value = base::Format("%d", Limit)},
                            {.Key = "QUOTA_THROTTLE", .Value = base::Format("%t", Throttled)}});
}

base::Error BServerErrorFromStatus(const oxbeam1::Status& status) { return serverstatus::ErrorFromStatus(status, Makers()); }

}  // namespace tarnblock
