/*
 * Four constants each bind a stateless test to its hint and its rule for surrounding blanks. The
 * tests work on bytes, except that a new passphrase has its first character decoded as UTF-8 to
 * catch white space beyond ASCII.
 */
#include "libob/text/checkers.h"

#include <cstdint>

#include "base/format.h"
#include "base/utf8.h"

namespace libob {
namespace {

// The blanks of the e-mail pattern's "\S".
bool IsPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// ASCII only and independent of the locale; bytes of multi-byte UTF-8 characters fail.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsUnicodeSpace(int32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool ValidEmail(std::string_view s) {
  if (s.size() <= 3) return false;
  for (char c : s) {
    if (IsPatternSpace(c)) return false;
  }
  // Some text, "@", some text, ".", some text: the first "@" and the last "."
  // leave the most room on both sides.
  size_t at = s.find('@', 1);
  size_t dot = s.rfind('.');
  return at != std::string_view::npos && dot != std::string_view::npos && dot >= at + 2 &&
         dot + 1 < s.size();
}

// Letters and digits, each optionally followed by one underscore.
bool ValidUsername(std::string_view s) {
  if (s.size() < 2 || s.size() > 16) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsAlnum(s[i])) continue;
    // The character before must be a letter or digit, which refuses a leading or doubled
    // underscore but allows a trailing one, as in "ab_".
    if (s[i] == '_' && i > 0 && IsAlnum(s[i - 1])) continue;
    return false;
  }
  return true;
}

// A single blank passes.
bool ValidPassphraseSimple(std::string_view s) { return !s.empty(); }

bool ValidPassphraseNew(std::string_view s) {
  if (s.size() < static_cast<size_t>(kMinPassphraseLength)) return false;
  size_t len = 0;
  return !IsUnicodeSpace(base::DecodeRune(s, &len));
}

}  // namespace

const Checker CheckEmail{ValidEmail, "must be a valid email address", false};
const Checker CheckUsername{ValidUsername, "between 2 and 16 characters long", false};
const Checker CheckPassphraseSimple{ValidPassphraseSimple, "passphrase cannot be empty", false};
// The test and the hint read the same constant, so they change together.
const Checker CheckPassphraseNew{
    ValidPassphraseNew, base::Format("passphrase must be %d or more characters", kMinPassphraseLength), true};

}  // namespace libob
