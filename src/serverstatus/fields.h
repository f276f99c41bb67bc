// Reading the fields of a server's status. The fields are the peer's data:
// malformed values never fail the call, they read as the nearest sensible one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/oxbeam1/common.h"

namespace serverstatus {

// The fields by key; a later field with the same key wins.
std::map<std::string, std::string> FieldMap(const oxbeam1::Status& status);

// A signed decimal with an optional sign. Malformed text reads as 0, a value
// out of range as the nearest limit.
int64_t ParseInt64OrClamp(std::string_view text);

// An unsigned decimal, without a sign. Malformed text reads as 0, a value
// out of range as the largest value.
uint64_t ParseUint64OrClamp(std::string_view text);

// True for "1", "t", "T", "TRUE", "true" and "True"; false for anything else.
bool ParseBoolOrFalse(std::string_view text);

// Makers of a server's errors by status code.
using ErrorMakers = std::map<int32_t, std::function<base::Error(const oxbeam1::Status&)>>;

// No error for code 0, the maker's error for a code of the table, and the
// client library's generic AppStatusError (the fields as a map) for any other.
base::Error ErrorFromStatus(const oxbeam1::Status& status, const ErrorMakers& makers);

}  // namespace serverstatus
