// How the settings read the process environment: an empty variable is unset;
// a boolean is false only for "0" or a word beginning with "n"; integers take
// a "0x" hexadecimal or a leading-"0" octal form; durations use the duration
// syntax ("90s", "1h30m"); lists are split at ":".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"

namespace libob {

std::string getEnvString(std::string_view name);
std::optional<bool> getEnvBool(std::string_view name);
// Values that do not parse, or do not fit an int, are unset.
std::optional<int> getEnvInt(std::string_view name);
std::optional<base::Duration> getEnvDuration(std::string_view name);
std::optional<std::vector<std::string>> getEnvPath(std::string_view name);

// The text as an integer with an optional sign and base prefix.
std::optional<int64_t> ParseIntBase0(std::string_view text);
// True for the words that turn pinentry off: "0", "no", "n", "none", any case.
bool IsPinentryRefusal(std::string_view text);

}  // namespace libob
