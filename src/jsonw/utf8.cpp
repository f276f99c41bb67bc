/*
 * Converts between UTF-8 bytes and code points, one character a call. The decoder takes the
 * sequence length from the lead byte, gathers six bits from each continuation byte and then
 * rejects values that the length does not allow.
 */
#include "jsonw/utf8.h"

namespace jsonw {

size_t DecodeUtf8(std::string_view s, uint32_t* rune) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[0];
  size_t need;
  uint32_t r;
  if (c < 0x80) {
    *rune = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    need = 1, r = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, r = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, r = c & 0x07;
  } else {
    return 0;
  }
  // `need` leaves out the lead byte, so a size equal to it is still one byte short.
  if (s.size() <= need) return 0;
  for (size_t i = 1; i <= need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // For E2 82 AC r goes 0x2, 0x82, 0x20AC.
    r = (r << 6) | (p[i] & 0x3F);
  }
  if ((need == 2 && (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF))) || (need == 3 && (r < 0x10000 || r > 0x10FFFF))) {
    return 0;
  }
  *rune = r;
  return need + 1;
}

// The value is not checked, so callers must pass a valid code point.
void AppendUtf8(std::string& out, uint32_t r) {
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

}  // namespace jsonw
