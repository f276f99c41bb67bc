// The device and message IDs of the push-notification system.
#pragma once

#include "protocol/pellum1/hex_id.h"

namespace pellum1 {

class DeviceID : public HexId<DeviceID> {
 public:
  using HexId::HexId;
};

class MsgID : public HexId<MsgID> {
 public:
  using HexId::HexId;
};

}  // namespace pellum1
