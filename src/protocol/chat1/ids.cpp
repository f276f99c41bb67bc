/*
 * Turns hex text into typed identifiers through one shared template, which passes on the decoder's
 * error or moves the decoded bytes into the new ID.
 */
#include "protocol/chat1/ids.h"

#include <utility>

namespace chat1 {
namespace {

template <typename Id>
base::Result<Id> FromHex(std::string_view text) {
  base::Result<base::Bytes> bytes = oxbeam1::HexDecode(text);
  if (!bytes.ok()) return bytes.error();
  return Id(std::move(bytes).value());
}

}  // namespace

base::Result<ConversationID> MakeConvID(std::string_view text) {
  return FromHex<ConversationID>(text);
}

base::Result<TLFID> MakeTLFID(std::string_view text) { return FromHex<TLFID>(text); }

}  // namespace chat1
