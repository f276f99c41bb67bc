// A user ID of the push-notification system: a byte string, shown as hex.
#pragma once

#include <span>
#include <string>

#include "protocol/oxbeam1/encoding.h"
#include "protocol/oxbeam1/text_id.h"

namespace pellum1 {

class UID : public oxbeam1::ByteId<UID> {
 public:
  using ByteId::ByteId;
  std::span<const uint8_t> Bytes() const { return bytes_.span(); }
  std::string String() const { return oxbeam1::HexEncode(bytes_.span()); }
};

}  // namespace pellum1
