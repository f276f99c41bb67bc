// The background context that tests pass where a call takes one and the test
// neither cancels nor times it out.
#pragma once

#include "base/context.h"

namespace base::testing {

inline const Context kCtx = Context::Background();

}  // namespace base::testing
