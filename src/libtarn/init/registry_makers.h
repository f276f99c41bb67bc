// The standard constructors of the components the registry makes itself.
#pragma once

namespace libtarn {

// Sets every registry maker whose component is built; the rest stay unset
// and the registry carries on without them. A maker already set (a test's
// recording one) stays. Idempotent.
void InstallRegistryMakers();

}  // namespace libtarn
