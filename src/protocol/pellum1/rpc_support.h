// What the generated package registration shares with oxbeam1's.
#pragma once

#include "protocol/oxbeam1/rpc_support.h"

namespace pellum1::internal {
using ::oxbeam1::internal::ArgArray;
// Registers the wire names of the package's secret fields, once.
void RegisterSecrets();
}  // namespace pellum1::internal
