/*
 * Converts whole decimal texts to doubles or 64-bit integers with std::from_chars and turns
 * failures into one of two messages built on NumberExcerpt. Both readers require the conversion to
 * end exactly at the end of the text, and they test that before the range.
 */
#include "jsonw/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/format.h"

namespace jsonw {
namespace {

base::Error Syntax(std::string_view text) {
  return base::Errorf("parsing %s: invalid syntax", NumberExcerpt(text, true));
}
base::Error Range(std::string_view text) {
  return base::Errorf("parsing %s: value out of range", NumberExcerpt(text, true));
}

}  // namespace

std::string NumberExcerpt(std::string_view text, bool quoted) {
  // A text of exactly 32 bytes is shown whole without dots; one of 33 loses its last byte and
  // gains "...".
  const std::string_view shown = text.substr(0, kExcerptBytes);
  std::string out = quoted ? base::Format("%q", shown) : std::string(shown);
  if (shown.size() < text.size()) out += "...";
  return out;
}

base::Result<double> ParseFloat(std::string_view text) {
  double d = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // Testing the end first makes "1e999x" a syntax error rather than a range error.
  if (ptr != text.data() + text.size() || text.empty()) return Syntax(text);
  if (ec == std::errc::invalid_argument) return Syntax(text);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest value near zero; overflow is an error.
    std::string copy(text);
    // from_chars reports both extremes alike and leaves d unset, so strtod tells them apart:
    // "1e-400" gives 0 and passes, "1e400" gives infinity.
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
