// A list of types, for tests that run one check over many record types.
#pragma once

#include "protocol/oxbeam1/type_list.h"

namespace chat1 {
using ::oxbeam1::TypeList;
}  // namespace chat1
