/*
 * Converts text between UTF-8 and UTF-16 one code point at a time and stops with an EncodingError
 * at the first malformed sequence, so a caller gets the whole text or none of it. Error positions
 * count bytes for UTF-8 input and 16-bit units for UTF-16 input. The views borrow the caller's
 * buffer and copy nothing.
 */
#include "platform/winapi/utf16.h"

#include "base/format.h"
#include "base/utf8.h"

namespace winapi {

std::string EncodingError::Message() const {
  return base::Format("invalid %s at position %d", encoding_, position_);
}

base::Result<std::u16string> Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t length;
    int32_t rune = base::DecodeRune(text.substr(pos), &length);
    if (rune < 0) return EncodingError("UTF-8", pos);
    pos += length;
    auto c = static_cast<char32_t>(rune);
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // U+1F600 leaves 0xF600 here: the upper bits, 0x3D, give 0xD83D and the lower ten, 0x200,
      // give 0xDE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (c >> 10));
      out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
  }
  return out;
}

base::Result<std::string> Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The end of the text is tested first, so that text[i + 1] is not read past it.
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        return EncodingError("UTF-16", i);
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return EncodingError("UTF-16", i);
    }
    base::AppendRune(out, c);
  }
  return out;
}

std::u16string_view Utf16View(const char16_t* text) {
  if (text == nullptr) return {};
  return std::u16string_view(text);
}

std::u16string_view Utf16View(const char16_t* text, size_t max_units) {
  if (text == nullptr) return {};
  size_t n = 0;
  while (n < max_units && text[n] != 0) ++n;
  return std::u16string_view(text, n);
}

}  // namespace winapi
