// A list of types, for tests that run one check over many record types.
#pragma once

#include "protocol/oxbeam1/type_list.h"

namespace pellum1 {
using ::oxbeam1::TypeList;
}  // namespace pellum1
