/*
 * Converts between UTF-8 bytes and code points, one rune per call. Decoding takes the sequence
 * length from the lead byte, gathers six bits from each following byte and checks the result last.
 * Encoding picks the shortest form by the size of the rune.
 */
#include "base/utf8.h"

namespace base {

int32_t DecodeRune(std::string_view s, size_t* len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  *len = 1;
  if (n == 0) return -1;
  unsigned char c = p[0];
  if (c < 0x80) return c;
  int need;
  int32_t r;
  // C0 and C1 could only start overlong forms of values below 0x80, so two-byte sequences need no
  // later range check.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    r = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    r = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    r = c & 0x07;
  } else {
    return -1;
  }
  if (n < static_cast<size_t>(need) + 1) return -1;
  for (int i = 1; i <= need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return -1;
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    r = (r << 6) | (p[i] & 0x3F);
  }
  // Reject overlong forms, surrogates and values past U+10FFFF.
  if ((need == 2 && r < 0x800) || (need == 3 && (r < 0x10000 || r > 0x10FFFF)) ||
      (r >= 0xD800 && r <= 0xDFFF)) {
    return -1;
  }
  *len = static_cast<size_t>(need) + 1;
  return r;
}

void AppendRune(std::string& out, uint32_t r) {
  // A -1 from DecodeRune arrives here as 0xFFFFFFFF and so becomes U+FFFD.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace base
