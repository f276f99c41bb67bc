// Small text and value helpers of the client library.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace libob {

// ASCII letters lower-cased; other bytes unchanged.
std::string ToLowerASCII(std::string_view s);
// Without leading and trailing white space.
std::string_view TrimSpace(std::string_view s);

// The pieces between the separators, empty ones included; one piece for a
// text without a separator.
std::vector<std::string_view> SplitString(std::string_view s, char sep);

// Equal after lower-casing both.
bool Cicmp(std::string_view a, std::string_view b);
// Trimmed, lower-cased, without "'", "+", "-", "_" and white space.
std::string NameTrim(std::string_view s);
bool NameCmp(std::string_view a, std::string_view b);
// The words of s joined by single spaces.
std::string WhitespaceNormalize(std::string_view s);
// At least two labels, each a letter or digit or several that begin and end
// with one and hold only letters, digits and hyphens; the last at least two long.
bool IsValidHostname(std::string_view s);
bool FastByteArrayEq(std::span<const uint8_t> a, std::span<const uint8_t> b);
// The text without any carriage return.
std::string PosixLineEndings(std::string_view text);

// The first argument that holds an error, or none.
base::Error PickFirstError(std::initializer_list<base::Error> errors);

// Keeps the first error pushed to it.
class FirstErrorPicker {
 public:
  void Push(const base::Error& err) {
    if (err && !e_) e_ = err;
  }
  const base::Error& Error() const { return e_; }

 private:
  base::Error e_;
};

// A copy of a 32-byte input; any other length is a programming error.
std::array<uint8_t, 32> MakeByte32(std::span<const uint8_t> bytes);
// The same, with a wrong length as an error and a zero array.
base::Result<std::array<uint8_t, 32>> MakeByte32Soft(std::span<const uint8_t> bytes);

}  // namespace libob
