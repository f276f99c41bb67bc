/*
 * Turns bytes into Base64 text and standard Base64 text back into bytes. The string encoders
 * differ only in alphabet and padding: they share Encode, which sizes the string with EncodedLen
 * and has EncodeTo fill it. Base64RawURLEncodeTo runs the same EncodeTo on the caller's buffer.
 * EncodeTo checks no bounds, so it and the length functions must change together.
 */
#include "codec/base64.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/format.h"

namespace codec {
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

namespace {

// Writes the encoding to `out` and gives its end; `out` holds at least
// EncodedLen(data.size(), pad) characters.
char* EncodeTo(std::span<const uint8_t> data, const char* alphabet, bool pad, char* out) {
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, read from the top as four 6-bit indexes: "foo" is 0x666f6f, which
    // gives 25, 38, 61, 47 and so "Zm9v".
    uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) *out++ = alphabet[(v >> shift) & 63];
  }
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t v = uint32_t{data[i]} << 16 | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    *out++ = alphabet[(v >> 18) & 63];
    *out++ = alphabet[(v >> 12) & 63];
    if (rest == 2) *out++ = alphabet[(v >> 6) & 63];
    if (pad) out = std::fill_n(out, 3 - rest, '=');
  }
  return out;
}

// For 4 bytes this gives (4 + 2) / 3 * 4 = 8 with padding and 4 + 2 = 6 without.
size_t EncodedLen(size_t n, bool pad) { return pad ? (n + 2) / 3 * 4 : Base64RawURLEncodedLen(n); }

std::string Encode(std::span<const uint8_t> data, const char* alphabet, bool pad) {
  std::string out(EncodedLen(data.size(), pad), '\0');
  EncodeTo(data, alphabet, pad, out.data());
  return out;
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> data) { return Encode(data, kBase64Alphabet, true); }

std::string Base64URLEncode(std::span<const uint8_t> data) { return Encode(data, kBase64URLAlphabet, true); }

std::string Base64RawURLEncode(std::span<const uint8_t> data) { return Encode(data, kBase64URLAlphabet, false); }

void Base64RawURLEncodeTo(std::span<const uint8_t> data, std::span<char> out) {
  // A buffer that is too long is refused as well, since its tail would stay unwritten.
  if (out.size() != Base64RawURLEncodedLen(data.size())) base::Fatal("Base64RawURLEncodeTo: the output does not fit");
  EncodeTo(data, kBase64URLAlphabet, false, out.data());
}

base::Error Base64Decode(std::string_view text, base::Bytes& out) {
  out.clear();
  // Set before any check, so empty text gives a present, empty list.
  out.SetPresent();
  if (text.size() % 4 != 0) return base::Errorf("illegal base64 data at input byte %d", text.size() / 4 * 4);
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int pad = 0;
    // Only the last group may be padded; an '=' anywhere else gets -1 from Base64Value and fails.
    // "Zg==" has pad 2, so two characters are looked up and one byte, 0x66, is written.
    if (i + 4 == text.size() && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      int v = k < 4 - pad ? Base64Value(text[i + k]) : 0;
      if (v < 0) return base::Errorf("illegal base64 data at input byte %d", i + k);
      bits = bits << 6 | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<uint8_t>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(bits >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(bits));
  }
  return {};
}

}  // namespace codec
