// The hand-written operations on the chat records: identifier texts, record
// equality, conversation IDs from triples, messages, conversations and folder
// names after an account reset. Names that would clash with a type name carry
// a `To` prefix (`ToHash`).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/chat1/chat1.h"

namespace chat1 {

// Decimal.
std::string String(MessageID id);

// 7 (HEADLINE) and values outside the table are "UNKNOWN".
std::string String(MessageType t);
std::string String(TopicType t);
inline bool Eq(TLFVisibility a, TLFVisibility b) { return a == b; }

// The lower-case names of ConversationStatus: value to name, and name to value.
const std::map<ConversationStatus, std::string>& ConversationStatusPellumMap();
const std::map<std::string, ConversationStatus, std::less<>>& ConversationStatusPellumRevMap();

// SHA-256 over the folder ID, the topic ID and the topic type in decimal.
std::array<uint8_t, 32> ToHash(const ConversationIDTriple& t);
// The hash with its first two bytes replaced by the shard ID.
ConversationID ToConversationID(const ConversationIDTriple& t, std::array<uint8_t, 2> shard);
// Whether `id` is what ToConversationID gives for some shard ID.
bool Derivable(const ConversationIDTriple& t, const ConversationID& id);
bool Eq(const ConversationIDTriple& a, const ConversationIDTriple& b);

bool Eq(const MessagePreviousPointer& a, const MessagePreviousPointer& b);
bool Eq(const Pagination& a, const Pagination& b);
// Both absent, or both present and equal.
bool Eq(const std::optional<MerkleRoot>& a, const std::optional<MerkleRoot>& b);
bool Eq(const std::optional<OutboxInfo>& a, const std::optional<OutboxInfo>& b);
bool Eq(const std::optional<OutboxID>& a, const std::optional<OutboxID>& b);

// A decrypted message's ID and type by its state; 0 and NONE when the state's
// case is missing or the state has no case.
MessageID GetMessageID(const MessageUnboxed& m);
MessageType GetMessageType(const MessageUnboxed& m);
bool IsValid(const MessageUnboxed& m);

// A boxed message's ID is its server header's: 0 without one.
MessageID GetMessageID(const MessageBoxed& m);
MessageType GetMessageType(const MessageBoxed& m);
MessageSummary Summary(const MessageBoxed& m);
inline MessageID GetMessageID(const MessageSummary& m) { return m.MsgID; }
inline MessageType GetMessageType(const MessageSummary& m) { return m.MessageType; }

// Getters shared by the remote and the local conversation. GetMtime of a
// conversation without reader information is 0.
Time GetMtime(const Conversation& c);
Time GetMtime(const ConversationLocal& c);
const ConversationID& GetConvID(const Conversation& c);
const ConversationID& GetConvID(const ConversationLocal& c);
TopicType GetTopicType(const Conversation& c);
TopicType GetTopicType(const ConversationLocal& c);
ConversationMembersType GetMembersType(const Conversation& c);
ConversationMembersType GetMembersType(const ConversationLocal& c);
const std::optional<ConversationFinalizeInfo>& GetFinalizeInfo(const Conversation& c);
const std::optional<ConversationFinalizeInfo>& GetFinalizeInfo(const ConversationLocal& c);
// The first of the largest messages with type `t`, or an empty record and
// "max message not found: ...".
base::Result<MessageSummary> GetMaxMessage(const Conversation& c, MessageType t);
base::Result<MessageUnboxed> GetMaxMessage(const ConversationLocal& c, MessageType t);
// Whether `uid` is an active member.
bool Includes(const Conversation& c, const UID& uid);

// The folder name with the reset suffix, once.
std::string ExpandTLFName(std::string_view name, const std::optional<ConversationFinalizeInfo>& info);
std::string TLFNameExpanded(const ConversationInfoLocal& info);
std::string TLFNameExpanded(const MessageClientHeader& h, const std::optional<ConversationFinalizeInfo>& info);
std::string TLFNameExpanded(const MessageClientHeaderVerified& h,
                            const std::optional<ConversationFinalizeInfo>& info);
std::string TLFNameExpanded(const MessageSummary& s, const std::optional<ConversationFinalizeInfo>& info);
std::string TLFNameExpandedSummary(const ConversationInfoLocal& info);
// "(before <user> account reset <date>)"
std::string BeforeSummary(const ConversationFinalizeInfo& info);

// The same version, ciphertext and nonce as the other record.
EncryptedData AsEncrypted(const SealedData& d);
SignEncryptedData AsSignEncrypted(const SealedData& d);
SealedData AsSealed(const EncryptedData& d);
SealedData AsSealed(const SignEncryptedData& d);

// "typer(u:<username> d:<device name>)"
std::string String(const TyperInfo& t);

}  // namespace chat1
