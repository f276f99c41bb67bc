// The chat protocol's identifiers: byte strings shown as lower-case hex.
#pragma once

#include <algorithm>
#include <concepts>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/pellum1/hex_id.h"

namespace chat1 {

template <typename Derived>
using HexId = pellum1::HexId<Derived>;

class ConversationID : public HexId<ConversationID> {
 public:
  using HexId::HexId;
  bool IsNil() const { return bytes_.empty(); }
  // Byte-wise lexicographic order; a proper prefix sorts first.
  bool Less(const ConversationID& other) const {
    return std::ranges::lexicographical_compare(bytes_, other.bytes());
  }
  // The first 10 bytes, a view into this ID (all of a shorter one).
  std::span<const uint8_t> DbShortForm() const {
    return bytes_.span().first(std::min<size_t>(bytes_.size(), 10));
  }
};

// A folder ID as the chat protocol carries it.
class TLFID : public HexId<TLFID> {
 public:
  using HexId::HexId;
  // Whether `other`'s text form is exactly this ID's lower-case hex.
  template <typename T>
    requires requires(const T& t) {
      { t.String() } -> std::convertible_to<std::string_view>;
    }
  bool EqString(const T& other) const {
    return std::string_view(other.String()) == String();
  }
};

class TopicID : public HexId<TopicID> {
 public:
  using HexId::HexId;
};

// A digest.
class Hash : public HexId<Hash> {
 public:
  using HexId::HexId;
};

// The ID that a sending client gives a message in its outbox.
class OutboxID : public HexId<OutboxID> {
 public:
  using HexId::HexId;
};

// The bytes that `text` spells in hex.
base::Result<ConversationID> MakeConvID(std::string_view text);
base::Result<TLFID> MakeTLFID(std::string_view text);

}  // namespace chat1
