// The generated enumerations' name tables, built as oxbeam1 builds its own.
#pragma once

#include "protocol/oxbeam1/enum_table.h"

namespace pellum1::internal {
using ::oxbeam1::internal::NameOf;
using ::oxbeam1::internal::NameToValue;
using ::oxbeam1::internal::ValueToName;
}  // namespace pellum1::internal
