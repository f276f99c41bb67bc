/*
 * Lower-cases names one rune at a time: ASCII by arithmetic, other runes through the C library's
 * case tables, and undecodable bytes copied unchanged.
 */
#include "libob/username/normalized_username.h"

#include <locale.h>
#include <wctype.h>

#include "base/utf8.h"

namespace libob {
namespace {

// The C library's UTF-8 locale carries the Unicode case tables.
locale_t Utf8Locale() {
  // Created once, on first use, and kept for the life of the process. If newlocale fails it
  // returns the zero locale, and ToLowerRune then leaves non-ASCII runes as they are.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

uint32_t ToLowerRune(uint32_t rune) {
  if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + ('a' - 'A') : rune;
  const locale_t locale = Utf8Locale();
  if (locale == locale_t{}) return rune;
  return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(rune), locale));
}

}  // namespace

std::string ToLowerUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t len;
    const int32_t rune = base::DecodeRune(text, &len);
    if (rune < 0) {
      out += text.front();
    } else {
      base::AppendRune(out, ToLowerRune(static_cast<uint32_t>(rune)));
    }
    text.remove_prefix(len);
  }
  return out;
}

NormalizedUsername NewNormalizedUsername(std::string_view name) {
  return NormalizedUsername(ToLowerUnicode(name));
}

}  // namespace libob
