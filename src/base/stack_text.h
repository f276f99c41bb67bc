// The caller's own stack, symbolised one frame per line as StackText gives
// an error's: for debug dumps of where a call came from.
#pragma once

#include <string>

namespace base {

std::string CurrentStackText();

}  // namespace base
