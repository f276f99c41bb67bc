// UTF-8 steps shared by the packages that read and write text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Decodes the UTF-8 sequence that starts `s`; gives -1 and length 1 for an
// invalid byte (overlong forms, surrogates and values past U+10FFFF included)
// and for an empty text.
int32_t DecodeRune(std::string_view s, size_t* len);

// Appends the rune as UTF-8; surrogates and values past U+10FFFF as U+FFFD.
void AppendRune(std::string& out, uint32_t r);

}  // namespace base
