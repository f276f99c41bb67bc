// What the generated notification stubs share with oxbeam1's.
#pragma once

#include "protocol/oxbeam1/rpc_support.h"

namespace chat1::internal {
using ::oxbeam1::internal::ArgArray;
// Registers the wire names of the package's secret fields, once.
void RegisterSecrets();
}  // namespace chat1::internal
