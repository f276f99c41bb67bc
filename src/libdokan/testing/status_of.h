// The Windows status an error carries, for tests of what the drive answers.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "dokan/nt_status.h"

namespace libdokan::testing {

// Zero for success, the status of an NtStatus, and 0xFFFFFFFF for any other
// error.
inline uint32_t StatusOf(const base::Error& err) {
  const auto* s = dynamic_cast<const dokan::NtStatus*>(err.get());
  return s ? s->value() : (err ? 0xFFFFFFFF : 0);
}

}  // namespace libdokan::testing
