// How long a test waits for what must happen: long enough that only a
// failure reaches it.
#pragma once

#include "base/duration.h"

namespace base::testing {

inline constexpr Duration kGenerous = kSecond * 60;

}  // namespace base::testing
