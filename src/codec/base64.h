// Base64: the standard alphabet with padding, as the JSON driver writes byte
// lists, and the URL-safe alphabet with or without padding, for texts that go
// into names and URLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/nullable.h"

namespace codec {

inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kBase64URLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The 6-bit value of a standard-alphabet character, or -1 (also for '=').
int Base64Value(char c);

std::string Base64Encode(std::span<const uint8_t> data);
// The URL-safe alphabet with "=" padding.
std::string Base64URLEncode(std::span<const uint8_t> data);
// The URL-safe alphabet without padding: 4 characters for every 3 bytes, and
// 2 or 3 for a last group of 1 or 2.
std::string Base64RawURLEncode(std::span<const uint8_t> data);
// As Base64RawURLEncode, into `out`, which holds exactly the encoded length:
// a text of fixed length needs no string of its own.
void Base64RawURLEncodeTo(std::span<const uint8_t> data, std::span<char> out);
inline constexpr size_t Base64RawURLEncodedLen(size_t n) { return n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1); }
// Fails with "illegal base64 data at input byte %d" for anything but whole
// padded groups of the standard alphabet.
base::Error Base64Decode(std::string_view text, base::Bytes& out);

}  // namespace codec
