// This process's command-line arguments, as the kernel keeps them.
#pragma once

#include <string>
#include <vector>

namespace libob {

// None when the kernel will not say.
std::vector<std::string> ProcessArgs();

}  // namespace libob
