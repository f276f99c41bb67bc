// A user ID of the push-notification system: a byte string, shown as hex.
#pragma once

#include "protocol/pellum1/hex_id.h"

namespace pellum1 {

class UID : public HexId<UID> {
 public:
  using HexId::HexId;
};

}  // namespace pellum1
