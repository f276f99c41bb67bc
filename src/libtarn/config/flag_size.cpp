/*
 * Converts between a byte count and its text with a size suffix. Set splits a text into leading
 * digits and a suffix, finds the suffix in a table and writes the product through the caller's
 * pointer. String goes the other way by repeated division, trying decimal units before binary
 * ones. What it prints for a count of zero or more reads back through Set as the same count.
 */
#include "libtarn/config/flag_size.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "base/format.h"

namespace libtarn {
namespace {

struct Suffix {
  std::string_view text;
  int64_t multiplier;
};

constexpr int64_t kK = 1000, kKi = 1024;
constexpr std::array<Suffix, 9> kSuffixes{{
    {"", 1},
    {"k", kK},
    {"ki", kKi},
    {"m", kK * kK},
    {"mi", kKi * kKi},
    {"g", kK * kK * kK},
    {"gi", kKi * kKi * kKi},
    {"t", kK * kK * kK * kK},
    {"ti", kKi * kKi * kKi * kKi},
}};

// The count in units of `base` with the suffix letters for as many divisions
// (at most four), or nothing when `base` does not divide it.
std::optional<std::string> WithSuffix(int64_t v, int64_t base, std::string_view tail) {
  // At least one division must succeed, or the letter index below would be -1.
  if (v % base != 0) return std::nullopt;
  constexpr std::string_view kLetters = "kmgt";
  int divisions = 0;
  // The bound of four also ends the loop for 0, which stays divisible for ever and so prints as
  // "0t".
  while (divisions < 4 && v % base == 0) {
    v /= base;
    ++divisions;
  }
  return std::to_string(v) + kLetters[divisions - 1] + std::string(tail);
}

}  // namespace

std::string SizeFlag::String() const {
  if (v_ == nullptr) return "0";
  if (auto text = WithSuffix(*v_, kK, "")) return *text;
  if (auto text = WithSuffix(*v_, kKi, "i")) return *text;
  return std::to_string(*v_);
}

base::Error SizeFlag::Set(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  TARN_ASSIGN_OR_RETURN(int64_t number, flag::ParseInt64(text.substr(0, digits)));
  std::string suffix(text.substr(digits));
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Suffix& s : kSuffixes) {
    if (s.text != suffix) continue;
    // Dividing the limit keeps the test itself from overflowing: for "ti" it gives 8388607, so
    // 8388608ti is refused.
    if (number > std::numeric_limits<int64_t>::max() / s.multiplier) {
      return base::Errorf("Size %q is more than %d bytes", text, std::numeric_limits<int64_t>::max());
    }
    // With a null pointer the text is still checked and the result dropped.
    if (v_ != nullptr) *v_ = number * s.multiplier;
    return {};
  }
  return base::Errorf("Invalid syntax: %q, supported syntax is 0-9+(k|m|g|t)[i]", text);
}

}  // namespace libtarn
