// A chat conversation ID: bytes, hex as text.
#pragma once

#include <string>

#include "protocol/oxbeam1/encoding.h"
#include "protocol/oxbeam1/text_id.h"

namespace oxbeam1 {

class ChatConversationID : public ByteId<ChatConversationID> {
 public:
  using ByteId::ByteId;
  std::string String() const { return HexEncode(bytes_.span()); }
};

}  // namespace oxbeam1
