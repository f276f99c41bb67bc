// The chat protocol's identifiers: byte strings shown as lower-case hex.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/oxbeam1/encoding.h"
#include "protocol/oxbeam1/text_id.h"

namespace chat1 {

template <typename Derived>
class HexId : public oxbeam1::ByteId<Derived> {
 public:
  using oxbeam1::ByteId<Derived>::ByteId;
  std::string String() const { return oxbeam1::HexEncode(this->bytes_.span()); }
};

class ConversationID : public HexId<ConversationID> {
 public:
  using HexId::HexId;
};

// A folder ID as the chat protocol carries it.
class TLFID : public HexId<TLFID> {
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
