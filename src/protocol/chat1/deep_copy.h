// The generated code's DeepCopy of plain values and containers, shared with oxbeam1.
#pragma once

#include "protocol/oxbeam1/deep_copy.h"
#include "protocol/oxbeam1/text_id.h"

namespace chat1 {
using ::oxbeam1::DeepCopy;
}  // namespace chat1
