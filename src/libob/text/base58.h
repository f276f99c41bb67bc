// Base-58 in the alphabet without 0, O, I and l, as cryptocurrency addresses use it.
#pragma once

#include <string_view>

#include "base/nullable.h"
#include "base/result.h"

namespace libob {

// Each leading "1" is one zero byte; the rest is a big-endian number in base
// 58. A bad character is reported at its position counted from the end.
base::Result<base::Bytes> Decode58(std::string_view text);

}  // namespace libob
