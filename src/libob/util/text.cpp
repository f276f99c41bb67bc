/*
 * Compares, cleans, splits and checks short texts, and adds small helpers for errors and 32-byte
 * values. Name comparison reduces both sides to one normal form and compares those; the hostname
 * check splits at the dots and tests each label. The two 32-byte conversions share a message and
 * differ in how they treat a wrong length.
 */
#include "libob/util/text.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "base/fatal.h"
#include "base/format.h"
#include "libob/tables/regexps.h"
#include "libob/username/normalized_username.h"

namespace libob {
namespace {

// The cast matters: std::isspace is undefined for the negative values that bytes above 127 have
// where char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string MakeByteMessage(size_t got) { return base::Format("MakeByte expected len %v but got %v slice", 32, got); }

}  // namespace

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  // The result points into the caller's text and is valid only as long as that text is.
  return s;
}

std::vector<std::string_view> SplitString(std::string_view s, char sep) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t end = s.find(sep, start);
    // "a..b" split at "." gives "a", "" and "b"; an empty text gives one empty piece.
    pieces.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// Uses the Unicode lower-casing, not ToLowerASCII, so "ÄNNE" equals "änne".
bool Cicmp(std::string_view a, std::string_view b) { return ToLowerUnicode(a) == ToLowerUnicode(b); }

std::string NameTrim(std::string_view s) {
  std::string out;
  for (char c : ToLowerUnicode(TrimSpace(s))) {
    // A dot is not among the dropped characters, so "ann.lee" and "annlee" remain different names.
    if (c == '\'' || c == '+' || c == '-' || c == '_' || IsSpace(c)) continue;
    out += c;
  }
  return out;
}

bool NameCmp(std::string_view a, std::string_view b) { return NameTrim(a) == NameTrim(b); }

std::string WhitespaceNormalize(std::string_view s) {
  // The token iterator keeps pointing into this copy, which must therefore outlive the loop.
  const std::string text(s);
  std::string out;
  // -1 selects the stretches between the matches, that is the words rather than the white space.
  std::sregex_token_iterator it(text.begin(), text.end(), wsRE(), -1);
  for (const std::sregex_token_iterator end; it != end; ++it) {
    if (it->length() == 0) continue;  // only before the first and after the last run
    if (!out.empty()) out += ' ';
    out += it->str();
  }
  return out;
}

namespace {

// Explicit ranges keep the answer independent of the locale and refuse every non-ASCII byte.
bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Checked by hand rather than with the label pattern: the standard regex
// recurses per character and overflows the stack on a long label.
bool IsValidHostnameLabel(std::string_view label) {
  // In a label of one character that character is both front and back, so "a" passes.
  if (label.empty() || !IsAsciiAlnum(label.front()) || !IsAsciiAlnum(label.back())) return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return IsAsciiAlnum(c) || c == '-'; });
}

}  // namespace

bool IsValidHostname(std::string_view s) {
  const std::vector<std::string_view> labels = SplitString(s, '.');
  if (labels.size() < 2) return false;
  // Empty labels fail here, which rules out "a..io", ".io" and the closing dot of "a.io.".
  if (!std::all_of(labels.begin(), labels.end(), IsValidHostnameLabel)) return false;
  return labels.back().size() >= 2;
}

bool FastByteArrayEq(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // With both ends given, std::equal also returns false for different lengths and does not read
  // past the shorter span.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string PosixLineEndings(std::string_view text) {
  std::string out(text);
  // Removes lone carriage returns too, not just those before a line feed: "a\r\nb\r" becomes
  // "a\nb".
  std::erase(out, '\r');
  return out;
}

// The list is built before the call, so every argument is evaluated even when the first one holds
// an error.
base::Error PickFirstError(std::initializer_list<base::Error> errors) {
  for (const base::Error& e : errors) {
    if (e) return e;
  }
  return {};
}

std::array<uint8_t, 32> MakeByte32(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32) base::Fatal(MakeByteMessage(bytes.size()));
  std::array<uint8_t, 32> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

base::Result<std::array<uint8_t, 32>> MakeByte32Soft(std::span<const uint8_t> bytes) {
  // The result carries the zero array beside the error, so its value can still be read after a
  // failure.
  if (bytes.size() != 32) return base::Result<std::array<uint8_t, 32>>({}, base::NewError(MakeByteMessage(bytes.size())));
  // The length is known to be 32 by now, so the fatal branch of MakeByte32 cannot be reached.
  return MakeByte32(bytes);
}

}  // namespace libob
