// Host names as assertions and proof services accept them.
#pragma once

#include <string_view>

namespace libob {

// Two or more labels split at "."; each a letter or digit, or several that
// begin and end with one and hold only letters, digits and "-"; the last label
// at least two long. Checked in one pass, so any length of input is safe.
bool HostnameIsValid(std::string_view s);

}  // namespace libob
