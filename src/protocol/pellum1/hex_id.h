// The shared shape of the byte-string identifiers of the push and chat
// protocols: the bytes under their own type, shown as lower-case hex.
#pragma once

#include <algorithm>
#include <span>
#include <string>

#include "protocol/oxbeam1/encoding.h"
#include "protocol/oxbeam1/text_id.h"

namespace pellum1 {

template <typename Derived>
class HexId : public oxbeam1::ByteId<Derived> {
 public:
  using oxbeam1::ByteId<Derived>::ByteId;
  // The bytes themselves, not a copy.
  std::span<const uint8_t> Bytes() const { return this->bytes_.span(); }
  std::string String() const { return oxbeam1::HexEncode(this->bytes_.span()); }
  // Byte-wise equality; absent and empty are equal.
  bool Eq(const Derived& other) const {
    return std::ranges::equal(this->bytes_, other.bytes());
  }
};

}  // namespace pellum1
