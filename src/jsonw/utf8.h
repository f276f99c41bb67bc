// The UTF-8 steps that reading and writing JSON texts share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jsonw {

// The length of the valid UTF-8 sequence that starts `s` (not empty), with its
// code point in *rune; 0 when the sequence is invalid (overlong forms and
// surrogates included).
size_t DecodeUtf8(std::string_view s, uint32_t* rune);

void AppendUtf8(std::string& out, uint32_t rune);

}  // namespace jsonw
