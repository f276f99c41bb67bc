// Standard base64 with padding, as the JSON driver writes byte lists.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/nullable.h"

namespace codec {

inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The 6-bit value of a standard-alphabet character, or -1 (also for '=').
int Base64Value(char c);

std::string Base64Encode(std::span<const uint8_t> data);
// Fails with "illegal base64 data at input byte %d" for anything but whole
// padded groups of the standard alphabet.
base::Error Base64Decode(std::string_view text, base::Bytes& out);

}  // namespace codec
