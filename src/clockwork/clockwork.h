// The clock that components hold: base's Clock (Now, Since, After, AfterTime,
// Sleep, AfterFunc), the system clock, and the fake clock for tests.
#pragma once

#include "base/clock.h"

namespace clockwork {

using Clock = base::Clock;
using FakeClock = base::FakeClock;

// The real clock over the system time.
inline Clock& NewRealClock() { return base::SystemClock(); }

}  // namespace clockwork
