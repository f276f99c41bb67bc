// Reading a boolean setting, such as an environment variable.
#pragma once

#include <string_view>

namespace libtarn {

// False for "", "0", "false" and "no" once white space is trimmed from both
// ends (compared exactly, so "False" is true); true for anything else.
bool BoolForString(std::string_view s);

}  // namespace libtarn
