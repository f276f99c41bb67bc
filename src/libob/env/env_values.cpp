#include "libob/env/env_values.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "libob/util/text.h"

namespace libob {

std::string getEnvString(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

std::optional<bool> getEnvBool(std::string_view name) {
  const std::string value = ToLowerASCII(getEnvString(name));
  if (value.empty()) return std::nullopt;
  return value != "0" && value[0] != 'n';
}

std::optional<int64_t> ParseIntBase0(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

std::optional<int> getEnvInt(std::string_view name) {
  std::optional<int64_t> value = ParseIntBase0(getEnvString(name));
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

std::optional<base::Duration> getEnvDuration(std::string_view name) {
  const std::string value = getEnvString(name);
  if (value.empty()) return std::nullopt;
  base::Result<base::Duration> d = base::ParseDuration(value);
  if (!d.ok()) return std::nullopt;
  return *d;
}

std::optional<std::vector<std::string>> getEnvPath(std::string_view name) {
  const std::string value = getEnvString(name);
  if (value.empty()) return std::nullopt;
  std::vector<std::string> items;
  for (std::string_view item : SplitString(value, ':')) items.emplace_back(item);
  return items;
}

bool IsPinentryRefusal(std::string_view text) {
  const std::string lower = ToLowerASCII(text);
  return lower == "0" || lower == "no" || lower == "n" || lower == "none";
}

}  // namespace libob
