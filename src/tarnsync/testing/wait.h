// Helpers for tests that wait on the primitives.
#pragma once

#include <chrono>

#include "base/context.h"

namespace tarnsync::testing {

// Only a broken primitive makes a test wait this long.
inline constexpr auto kGenerous = std::chrono::seconds(30);

// A context that has already ended.
inline base::Context CanceledContext() {
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  cancel();
  return ctx;
}

}  // namespace tarnsync::testing
