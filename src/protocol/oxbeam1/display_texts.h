// Enumerations whose text form is a display text or a number rather than the
// row's name. Their String operations are declared with the enumerations.
#pragma once

#include <cstdint>

#include "protocol/oxbeam1/enums.h"

namespace oxbeam1 {

inline int32_t Number(MerkleTreeID id) { return static_cast<int32_t>(id); }

}  // namespace oxbeam1
