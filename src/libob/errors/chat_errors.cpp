/*
 * Turns chat errors into messages for people and statuses for the protocol. ToStatus passes
 * MakeStatus a code, a fixed name and the message, and adds named fields when the error carries
 * data besides its text. Classes that store their text send Msg, while the others build theirs in
 * Message(). Whoever rebuilds an error from a status depends on these codes and field names, so a
 * change here has to be matched there.
 */
#include "libob/errors/chat_errors.h"

#include "base/format.h"
#include "protocol/chat1/rate_limit.h"

namespace libob {

using oxbeam1::StatusCode;

std::string ChatInternalError::Message() const { return "chat internal error"; }

oxbeam1::Status ChatInternalError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatInternal, "SC_CHAT_INTERNAL", Message());
}

oxbeam1::Status ChatRateLimitError::ToStatus() const {
  // The rate limit is a structure, so it travels as JSON text inside a single field.
  return MakeStatus(StatusCode::SCChatRateLimit, "SC_CHAT_RATELIMIT", Msg,
                    {{"RateLimit", chat1::MarshalJSON(RateLimit)}});
}

std::string ChatConvExistsError::Message() const {
  return base::Format("conversation already exists: %s", ConvID.String());
}

oxbeam1::Status ChatConvExistsError::ToStatus() const {
  // The ID is in the message too, but the separate field spares a receiver from parsing a sentence
  // that may be reworded.
  return MakeStatus(StatusCode::SCChatConvExists, "SC_CHAT_CONVEXISTS", Message(),
                    {{"ConvID", ConvID.String()}});
}

std::string ChatUnknownTLFIDError::Message() const {
  return base::Format("unknown TLF ID: %s", TlfID.String());
}

oxbeam1::Status ChatUnknownTLFIDError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatUnknownTLFID, "SC_CHAT_UNKNOWN_TLFID", Message(),
                    {{"TlfID", TlfID.String()}});
}

std::string ChatNotInConvError::Message() const {
  // The UID is written in its String() form, the same text that ToStatus puts into the "UID"
  // field.
  return base::Format("user is not in conversation: uid: %s", UID.String());
}

oxbeam1::Status ChatNotInConvError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatNotInConv, "SC_CHAT_NOT_IN_CONV", Message(),
                    {{"UID", UID.String()}});
}

// The answer is constant and does not depend on the UID: type MISC, with true as the
// immediate-fail flag.
std::pair<chat1::OutboxErrorType, bool> ChatNotInConvError::IsImmediateFail() const {
  return {chat1::OutboxErrorType::MISC, true};
}

oxbeam1::Status ChatBadMsgError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatBadMsg, "SC_CHAT_BADMSG", Msg);
}

oxbeam1::Status ChatBroadcastError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatBroadcast, "SC_CHAT_BROADCAST", Msg);
}

oxbeam1::Status ChatAlreadySupersededError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatAlreadySuperseded, "SC_CHAT_ALREADY_SUPERSEDED", Msg);
}

oxbeam1::Status ChatAlreadyDeletedError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatAlreadyDeleted, "SC_CHAT_ALREADY_DELETED", Msg);
}

std::string ChatTLFFinalizedError::Message() const {
  return base::Format("unable to create conversation on finalized TLF: %s", TlfID.String());
}

oxbeam1::Status ChatTLFFinalizedError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatTLFFinalized, "SC_CHAT_TLF_FINALIZED", Message(),
                    {{"TlfID", TlfID.String()}});
}

std::string ChatCollisionError::Message() const { return "conversation id collision"; }

oxbeam1::Status ChatCollisionError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatCollision, "SC_CHAT_COLLISION", Message());
}

std::string ChatMessageCollisionError::Message() const {
  // HeaderHash is already text, so unlike the ID types it goes in without String() and is shown
  // exactly as it was given.
  return base::Format("a message with that hash already exists: %s", HeaderHash);
}

oxbeam1::Status ChatMessageCollisionError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatMessageCollision, "SC_CHAT_MESSAGE_COLLISION", Message(),
                    {{"HeaderHash", HeaderHash}});
}

std::string ChatDuplicateMessageError::Message() const {
  return base::Format("duplicate message send: outboxID: %s", OutboxID.String());
}

oxbeam1::Status ChatDuplicateMessageError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatDuplicateMessage, "SC_CHAT_DUPLICATE_MESSAGE", Message(),
                    {{"OutboxID", OutboxID.String()}});
}

std::string ChatClientError::Message() const {
  return base::Format("error communicating with chat server: %s", Msg);
}

oxbeam1::Status ChatClientError::ToStatus() const {
  // The status carries the prefixed text and not the bare Msg: "timeout" goes out as "error
  // communicating with chat server: timeout".
  return MakeStatus(StatusCode::SCChatClientError, "SC_CHAT_CLIENT_ERROR", Message());
}

std::string ChatNotInTeamError::Message() const {
  return base::Format("user is not in team: uid: %s", UID.String());
}

oxbeam1::Status ChatNotInTeamError::ToStatus() const {
  return MakeStatus(StatusCode::SCChatNotInTeam, "SC_CHAT_NOT_IN_TEAM", Message(),
                    {{"UID", UID.String()}});
}

// Gives the same pair as ChatNotInConvError, so failing to be in a team and in a conversation are
// treated alike by callers of this method.
std::pair<chat1::OutboxErrorType, bool> ChatNotInTeamError::IsImmediateFail() const {
  return {chat1::OutboxErrorType::MISC, true};
}

std::string ChatStalePreviousStateError::Message() const { return "stale previous state error"; }

oxbeam1::Status ChatStalePreviousStateError::ToStatus() const {
  // No fields are added, since the class holds no data; the code and name alone identify the
  // error.
  return MakeStatus(StatusCode::SCChatStalePreviousState, "SC_CHAT_STALE_PREVIOUS_STATE",
                    Message());
}

}  // namespace libob
