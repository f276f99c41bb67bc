/*
 * Compares chat records field by field, reads ids and types out of boxed and unboxed messages, and
 * converts between the ciphertext records. The unboxed readers ask State() first and touch a case
 * only after it succeeds; otherwise they return 0, NONE or false. Summary is built on the boxed
 * readers, so its fallbacks are theirs.
 */
#include <algorithm>

#include "protocol/chat1/ops.h"

namespace chat1 {
namespace {

// Compares contents, so null and empty bytes are equal.
bool SameBytes(const base::Bytes& a, const base::Bytes& b) { return std::ranges::equal(a, b); }

}  // namespace

bool Eq(const MessagePreviousPointer& a, const MessagePreviousPointer& b) {
  return a.Id == b.Id && a.Hash.Eq(b.Hash);
}

bool Eq(const Pagination& a, const Pagination& b) {
  return a.Last == b.Last && a.Num == b.Num && SameBytes(a.Next, b.Next) &&
         SameBytes(a.Previous, b.Previous);
}

bool Eq(const std::optional<MerkleRoot>& a, const std::optional<MerkleRoot>& b) {
  // Two absent values are equal and one absent value is not. Past this line both are present,
  // which makes the dereferences below valid.
  if (!a || !b) return !a && !b;
  return a->Seqno == b->Seqno && SameBytes(a->Hash, b->Hash);
}

bool Eq(const std::optional<OutboxInfo>& a, const std::optional<OutboxInfo>& b) {
  if (!a || !b) return !a && !b;
  return a->Prev == b->Prev && a->ComposeTime == b->ComposeTime;
}

bool Eq(const std::optional<OutboxID>& a, const std::optional<OutboxID>& b) {
  if (!a || !b) return !a && !b;
  return a->Eq(*b);
}

MessageID GetMessageID(const MessageUnboxed& m) {
  base::Result<MessageUnboxedState> state = m.State();
  if (!state.ok()) return 0;
  switch (*state) {
    case MessageUnboxedState::VALID:
      return m.Valid().ServerHeader.MessageID;
    case MessageUnboxedState::ERROR:
      return m.Error().MessageID;
    case MessageUnboxedState::PLACEHOLDER:
      return m.Placeholder().MessageID;
    // An outbox message ends up here: it has a type, which GetMessageType reports, but no id.
    default:
      return 0;
  }
}

MessageType GetMessageType(const MessageUnboxed& m) {
  base::Result<MessageUnboxedState> state = m.State();
  if (!state.ok()) return MessageType::NONE;
  switch (*state) {
    case MessageUnboxedState::VALID:
      // The direct dereferences in this switch depend on the check above, since State() reports an
      // error when the selected case is empty.
      return m.Valid__->ClientHeader.MessageType;
    case MessageUnboxedState::ERROR:
      return m.Error__->MessageType;
    case MessageUnboxedState::OUTBOX:
      return m.Outbox__->Msg.ClientHeader.MessageType;
    // A placeholder carries an id but no type, so it falls through to NONE.
    default:
      return MessageType::NONE;
  }
}

bool IsValid(const MessageUnboxed& m) {
  base::Result<MessageUnboxedState> state = m.State();
  return state.ok() && *state == MessageUnboxedState::VALID;
}

MessageID GetMessageID(const MessageBoxed& m) {
  // 0 means that there is no server header.
  return m.ServerHeader ? m.ServerHeader->MessageID : 0;
}

MessageType GetMessageType(const MessageBoxed& m) { return m.ClientHeader.MessageType; }

MessageSummary Summary(const MessageBoxed& m) {
  return MessageSummary{.MsgID = GetMessageID(m),
                        .MessageType = GetMessageType(m),
                        .TlfName = m.ClientHeader.TlfName,
                        .TlfPublic = m.ClientHeader.TlfPublic,
                        .Ctime = m.ServerHeader ? m.ServerHeader->Ctime : 0};
}

// These four copy the same three fields, so a round trip through either type keeps the value.
EncryptedData AsEncrypted(const SealedData& d) { return {.V = d.V, .E = d.E, .N = d.N}; }
SignEncryptedData AsSignEncrypted(const SealedData& d) { return {.V = d.V, .E = d.E, .N = d.N}; }
SealedData AsSealed(const EncryptedData& d) { return {.V = d.V, .E = d.E, .N = d.N}; }
SealedData AsSealed(const SignEncryptedData& d) { return {.V = d.V, .E = d.E, .N = d.N}; }

}  // namespace chat1
