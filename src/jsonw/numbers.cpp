#include "jsonw/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/format.h"

namespace jsonw {
namespace {

base::Error Syntax(std::string_view text) { return base::Errorf("parsing %q: invalid syntax", text); }
base::Error Range(std::string_view text) { return base::Errorf("parsing %q: value out of range", text); }

}  // namespace

base::Result<double> ParseFloat(std::string_view text) {
  double d = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ptr != text.data() + text.size() || text.empty()) return Syntax(text);
  if (ec == std::errc::invalid_argument) return Syntax(text);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest value near zero; overflow is an error.
    std::string copy(text);
    d = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(d)) return Range(text);
  }
  if (!std::isfinite(d)) return Syntax(text);  // "inf" and "nan" are not numbers here
  return d;
}

base::Result<int64_t> ParseInt64(std::string_view text) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ptr != text.data() + text.size() || text.empty() || ec == std::errc::invalid_argument) return Syntax(text);
  if (ec == std::errc::result_out_of_range) return Range(text);
  return v;
}

}  // namespace jsonw
