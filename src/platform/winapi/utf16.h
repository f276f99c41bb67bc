// Conversions between the UTF-8 text of Linux and the UTF-16 text of Windows.
// Both directions are strict: malformed input is refused, never replaced, so a
// name that reaches the other side is exactly the name that was given.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace winapi {

// Malformed text: invalid UTF-8 (overlong forms, encoded surrogates, values
// beyond U+10FFFF, truncated sequences) or unpaired UTF-16 surrogates.
class EncodingError : public base::ErrorBase {
 public:
  EncodingError(std::string encoding, size_t position)
      : encoding_(std::move(encoding)), position_(position) {}
  std::string Message() const override;
  size_t position() const { return position_; }

 private:
  std::string encoding_;
  size_t position_;
};

base::Result<std::u16string> Utf16FromUtf8(std::string_view text);
base::Result<std::string> Utf8FromUtf16(std::u16string_view text);

// The text of a zero-terminated UTF-16 string; a null pointer gives empty text.
std::u16string_view Utf16View(const char16_t* text);

// At most `max_units` units of a UTF-16 buffer, up to its first zero unit.
std::u16string_view Utf16View(const char16_t* text, size_t max_units);

}  // namespace winapi
