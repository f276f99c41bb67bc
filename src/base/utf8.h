// UTF-8 sequences, one character (rune) at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Decodes the sequence at the start of `s` and sets `*len` to its length;
// gives -1 and length 1 for an invalid, overlong or cut-off sequence, a
// surrogate or a value past U+10FFFF (and for an empty `s`).
int32_t DecodeRune(std::string_view s, size_t* len);

// Appends `r` in UTF-8; a value that is not a character becomes U+FFFD.
void AppendRune(std::string& out, uint32_t r);

}  // namespace base
