// The open flags are bits; the protocol's enumeration names each one.
#pragma once

#include "protocol/oxbeam1/enums.h"

namespace zevedadu {

inline bool hasFlag(oxbeam1::OpenFlags flags, oxbeam1::OpenFlags bit) {
  return (static_cast<int32_t>(flags) & static_cast<int32_t>(bit)) != 0;
}

inline oxbeam1::OpenFlags withFlag(oxbeam1::OpenFlags flags, oxbeam1::OpenFlags bit) {
  return static_cast<oxbeam1::OpenFlags>(static_cast<int32_t>(flags) | static_cast<int32_t>(bit));
}

}  // namespace zevedadu
