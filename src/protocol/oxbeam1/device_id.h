// Device IDs: 16 bytes as 32 hex characters ending in "18".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "protocol/oxbeam1/text_id.h"

namespace oxbeam1 {

class DeviceID : public TextId<DeviceID> {
 public:
  using TextId::TextId;
  using TextId::Eq;

  // Decodes into `out`, which must hold exactly 16 bytes.
  base::Error ToBytes(std::span<uint8_t> out) const;
};

base::Result<DeviceID> DeviceIDFromString(std::string_view text);

}  // namespace oxbeam1
