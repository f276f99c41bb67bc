/*
 * Turns a peer's status into a local error and its text fields into numbers and flags.
 * ErrorFromStatus tries the caller's table first, and builds the field map only for a code the
 * table lacks. Both number parsers share one digit scanner and differ in the limit they pass and
 * in how they treat a sign.
 */
#include "serverstatus/fields.h"

#include <limits>
#include <optional>

#include "libob/rpc_exim/app_status_error.h"

namespace serverstatus {
namespace {

// The magnitude of the digits, saturating at `limit`; nullopt when the text is
// empty or not all digits.
std::optional<uint64_t> Magnitude(std::string_view digits, uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  bool clamped = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so n * 10 + d cannot wrap. With limit 255 and n 25, digit 5
    // passes (250 / 10 = 25) and digit 6 clamps (249 / 10 = 24).
    if (clamped || n > (limit - d) / 10) {
      clamped = true;
      // Scanning goes on after clamping, because a later non-digit must still make the whole text
      // malformed.
      continue;
    }
    n = n * 10 + d;
  }
  return clamped ? limit : n;
}

}  // namespace

std::map<std::string, std::string> FieldMap(const oxbeam1::Status& status) {
  std::map<std::string, std::string> fields;
  for (const oxbeam1::StringKVPair& kv : status.Fields) fields[kv.Key] = kv.Value;
  return fields;
}

int64_t ParseInt64OrClamp(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // The negative range reaches one further than the positive, so its magnitude may be kMax + 1.
  const std::optional<uint64_t> n = Magnitude(text, negative ? kMax + 1 : kMax);
  if (!n) return 0;
  // Magnitude kMax + 1 has no positive int64_t to negate, hence the separate case.
  if (negative) return *n == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*n);
  return static_cast<int64_t>(*n);
}

uint64_t ParseUint64OrClamp(std::string_view text) {
  return Magnitude(text, std::numeric_limits<uint64_t>::max()).value_or(0);
}

bool ParseBoolOrFalse(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

base::Error ErrorFromStatus(const oxbeam1::Status& status, const ErrorMakers& makers) {
  if (status.Code == 0) return {};
  auto it = makers.find(status.Code);
  if (it != makers.end()) return it->second(status);
  return libob::AppStatusError(status.Code, status.Name, status.Desc, FieldMap(status));
}

}  // namespace serverstatus
