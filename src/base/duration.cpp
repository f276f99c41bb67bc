/*
 * Turns a nanosecond count into unit-suffixed text and back. String() fills a fixed buffer from
 * its end towards its start, since division yields the smallest unit first, and then copies out
 * the used tail. ParseDuration() goes left to right over a shrinking view and adds each
 * number-and-unit pair to an unsigned total. Both keep the sign apart from the magnitude, so the
 * most negative int64_t needs no signed negation.
 */
#include "base/duration.h"

#include <cstdint>

namespace base {
namespace {

// Writes v / 10^prec with its fraction, trailing zeros dropped, into the end of
// buf (filling backwards from w). Returns the new start.
int FormatFraction(char* buf, int w, uint64_t v, int prec, uint64_t* rest) {
  // Turns true at the first non-zero digit from the right, so trailing zeros vanish but inner ones
  // stay: 1100 with prec 3 skips two zeros, writes "1" and the dot, and leaves 1 in rest.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  *rest = v;
  return w;
}

int FormatInt(char* buf, int w, uint64_t v) {
  // The loop below writes nothing for zero, yet "100h0m0s" needs its zeros.
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string Duration::String() const {
  // The longest text, "-2562047h47m16.854775808s", takes 25 characters.
  char buf[32];
  int w = sizeof(buf);
  uint64_t u = static_cast<uint64_t>(ns_);
  bool neg = ns_ < 0;
  if (neg) u = ~u + 1;

  if (u < static_cast<uint64_t>(kSecond.Nanoseconds())) {
    if (u == 0) return "0s";
    int prec = 0;
    const char* unit;
    if (u < 1000) {
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xC2\xB5s";  // µs
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string_view unit_view(unit);
    w -= static_cast<int>(unit_view.size());
    unit_view.copy(buf + w, unit_view.size());
    w = FormatFraction(buf, w, u, prec, &u);
    w = FormatInt(buf, w, u);
  } else {
    // For 3723500000000 ns this writes "s", then ".5" leaving 3723, then 3, then "m" and 2 out of
    // 62, then "h" and 1: "1h2m3.5s".
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9, &u);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

namespace {

Error InvalidDuration(std::string_view text) {
  return NewError("time: invalid duration \"" + std::string(text) + "\"");
}

struct Unit {
  std::string_view name;
  uint64_t ns;
};

constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1000},  // U+03BC Greek mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60ull * 1000000000},
    {"h", 3600ull * 1000000000},
};

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  bool neg = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return Duration(0);
  if (text.empty()) return InvalidDuration(orig);

  // The magnitude of the most negative value, one above the largest positive one; the sign check
  // after the loop decides whether it may stand.
  constexpr uint64_t kMax = uint64_t{1} << 63;
  uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || (text[0] >= '0' && text[0] <= '9'))) return InvalidDuration(orig);
    // Integer part.
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Tested before multiplying, as the product may wrap; the flag then stays set whatever later
      // digits do.
      if (whole > (kMax - 1) / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
      if (whole > kMax) overflow = true;
      ++i;
    }
    if (overflow) return InvalidDuration(orig);
    bool had_whole = i > 0;
    text.remove_prefix(i);
    // Fraction part: keep digits while they still fit.
    uint64_t frac = 0;
    double scale = 1;
    bool had_frac = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      size_t j = 0;
      bool overflowed = false;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
        had_frac = true;
        // Digits that no longer fit are consumed but ignored. frac and scale stop growing
        // together, so their ratio remains correct.
        if (!overflowed) {
          if (frac > (kMax - 1) / 10) {
            overflowed = true;
          } else {
            frac = frac * 10 + static_cast<uint64_t>(text[j] - '0');
            scale *= 10;
          }
        }
        ++j;
      }
      text.remove_prefix(j);
    }
    if (!had_whole && !had_frac) return InvalidDuration(orig);
    // Unit.
    size_t u = 0;
    while (u < text.size() && text[u] != '.' && !(text[u] >= '0' && text[u] <= '9')) ++u;
    if (u == 0) return NewError("time: missing unit in duration \"" + std::string(orig) + "\"");
    // The name is the whole run up to the next digit or dot, so "ms" is never taken for "m"
    // followed by "s".
    std::string_view unit_name = text.substr(0, u);
    text.remove_prefix(u);
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == unit_name) unit = &candidate;
    }
    if (unit == nullptr) {
      return NewError("time: unknown unit \"" + std::string(unit_name) + "\" in duration \"" +
                      std::string(orig) + "\"");
    }
    // Keeps the product within int64_t: for hours the quotient is 2562047, so 2562048h is refused.
    if (whole > (kMax - 1) / unit->ns) return InvalidDuration(orig);
    uint64_t v = whole * unit->ns;
    if (frac > 0) {
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit->ns) / scale));
      if (v > kMax) return InvalidDuration(orig);
    }
    total += v;
    if (total > kMax) return InvalidDuration(orig);
  }
  if (!neg && total > kMax - 1) return InvalidDuration(orig);
  return Duration(neg ? static_cast<int64_t>(~total + 1) : static_cast<int64_t>(total));
}

}  // namespace base
