/*
 * Pins the texts and protocol statuses of the stream, chat and rekey errors in one table, and
 * checks separately how two chat errors answer IsImmediateFail(). The constants above the tests
 * feed the rows: two raw bytes become every binary ID used, and one rate limit is expected back as
 * JSON. Rows go to testing::ExpectRows in a single call, while the second test compares results
 * directly.
 */
#include <gtest/gtest.h>

#include "libob/errors/chat_errors.h"
#include "libob/errors/rekey_errors.h"
#include "libob/errors/stream_errors.h"
#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using oxbeam1::StatusCode;
using testing::ErrorRow;
using testing::S;

// Chosen so that the hex form shows its edge cases: 0x0a must keep its leading zero and 0xff must
// come out as two lowercase digits, giving "0aff".
const uint8_t kRaw[] = {0x0a, 0xff};
// The bytes carry no terminator, so the length is passed along; sizeof gives 2 here because kRaw
// is an array of single bytes, and would give the size of a pointer if it became one. It also has
// to follow kRaw, which it reads.
const base::Bytes kBytes(kRaw, sizeof(kRaw));
// CallsRemaining is 0 on purpose: the expected JSON still lists "callsRemaining":0, so a zero must
// be written out and not dropped.
const chat1::RateLimit kLimit{
    .Name = "send", .CallsRemaining = 0, .WindowReset = 30, .MaxCalls = 100};

// All three groups of errors export a status, so every row has its third element, in contrast to
// tables that also hold errors with text only.
TEST(StreamChatRekeyErrorsTest, Table) {
  // IDs appear twice in many rows, in the text and as a status field, and the forms can differ:
  // ChatNotInConvError says "uid: 0aff" but its UID field is the bare "0aff". The second rate
  // limit row passes an empty text and a default limit, and still expects a RateLimit field with
  // an empty name and zeros. The rekey rows pass "bob,alice" as the folder name and expect it in
  // neither the message nor the status.
  const ErrorRow rows[] = {
      {StreamExistsError(), "stream already exists",
       S(StatusCode::SCStreamExists, "STREAM_EXISTS")},
      {StreamNotFoundError(), "stream wasn't found",
       S(StatusCode::SCStreamNotFound, "SC_STREAM_NOT_FOUND")},
      {StreamWrongKindError(), "found a stream but not of right kind",
       S(StatusCode::SCStreamWrongKind, "STREAM_WRONG_KIND")},
      // Chat.
      {ChatInternalError(), "chat internal error",
       S(StatusCode::SCChatInternal, "SC_CHAT_INTERNAL", "chat internal error")},
      {ChatRateLimitError("slow down", kLimit), "slow down",
       S(StatusCode::SCChatRateLimit, "SC_CHAT_RATELIMIT", "slow down",
         {{"RateLimit", R"({"name":"send","callsRemaining":0,"windowReset":30,"maxCalls":100})"}})},
      {ChatRateLimitError("", {}), "",
       S(StatusCode::SCChatRateLimit, "SC_CHAT_RATELIMIT", "",
         {{"RateLimit", R"({"name":"","callsRemaining":0,"windowReset":0,"maxCalls":0})"}})},
      {ChatConvExistsError(chat1::ConversationID(kBytes)), "conversation already exists: 0aff",
       S(StatusCode::SCChatConvExists, "SC_CHAT_CONVEXISTS", "conversation already exists: 0aff",
         {{"ConvID", "0aff"}})},
      {ChatUnknownTLFIDError(chat1::TLFID(kBytes)), "unknown TLF ID: 0aff",
       S(StatusCode::SCChatUnknownTLFID, "SC_CHAT_UNKNOWN_TLFID", "unknown TLF ID: 0aff",
         {{"TlfID", "0aff"}})},
      {ChatNotInConvError(pellum1::UID(kBytes)), "user is not in conversation: uid: 0aff",
       S(StatusCode::SCChatNotInConv, "SC_CHAT_NOT_IN_CONV",
         "user is not in conversation: uid: 0aff", {{"UID", "0aff"}})},
      {ChatBadMsgError("bad"), "bad", S(StatusCode::SCChatBadMsg, "SC_CHAT_BADMSG", "bad")},
      {ChatBroadcastError("no @channel"), "no @channel",
       S(StatusCode::SCChatBroadcast, "SC_CHAT_BROADCAST", "no @channel")},
      {ChatAlreadySupersededError("edited"), "edited",
       S(StatusCode::SCChatAlreadySuperseded, "SC_CHAT_ALREADY_SUPERSEDED", "edited")},
      {ChatAlreadyDeletedError("deleted"), "deleted",
       S(StatusCode::SCChatAlreadyDeleted, "SC_CHAT_ALREADY_DELETED", "deleted")},
      {ChatTLFFinalizedError(chat1::TLFID(kBytes)),
       "unable to create conversation on finalized TLF: 0aff",
       S(StatusCode::SCChatTLFFinalized, "SC_CHAT_TLF_FINALIZED",
         "unable to create conversation on finalized TLF: 0aff", {{"TlfID", "0aff"}})},
      {ChatCollisionError(), "conversation id collision",
       S(StatusCode::SCChatCollision, "SC_CHAT_COLLISION", "conversation id collision")},
      {ChatMessageCollisionError("h1"), "a message with that hash already exists: h1",
       S(StatusCode::SCChatMessageCollision, "SC_CHAT_MESSAGE_COLLISION",
         "a message with that hash already exists: h1", {{"HeaderHash", "h1"}})},
      {ChatDuplicateMessageError(chat1::OutboxID(kBytes)), "duplicate message send: outboxID: 0aff",
       S(StatusCode::SCChatDuplicateMessage, "SC_CHAT_DUPLICATE_MESSAGE",
         "duplicate message send: outboxID: 0aff", {{"OutboxID", "0aff"}})},
      {ChatClientError("x"), "error communicating with chat server: x",
       S(StatusCode::SCChatClientError, "SC_CHAT_CLIENT_ERROR",
         "error communicating with chat server: x")},
      {ChatNotInTeamError(pellum1::UID(kBytes)), "user is not in team: uid: 0aff",
       S(StatusCode::SCChatNotInTeam, "SC_CHAT_NOT_IN_TEAM", "user is not in team: uid: 0aff",
         {{"UID", "0aff"}})},
      {ChatStalePreviousStateError(), "stale previous state error",
       S(StatusCode::SCChatStalePreviousState, "SC_CHAT_STALE_PREVIOUS_STATE",
         "stale previous state error")},
      // Rekey.
      {NeedSelfRekeyError("bob,alice", "rekey needed"), "rekey needed",
       S(StatusCode::SCNeedSelfRekey, "SC_NEED_SELF_REKEY", "rekey needed")},
      {NeedOtherRekeyError("bob,alice", "other device"), "other device",
       S(StatusCode::SCNeedOtherRekey, "SC_NEED_OTHER_REKEY", "other device")},
  };
  testing::ExpectRows(rows);
}

// Covers the pair that IsImmediateFail() returns, which the table does not look at.
TEST(StreamChatRekeyErrorsTest, NotInConvAndNotInTeamFailAtOnce) {
  // Both halves are compared, so the test fails if either the error type or the flag changes;
  // make_pair deduces the enum and bool that the result is compared with.
  const auto want = std::make_pair(chat1::OutboxErrorType::MISC, true);
  // The errors are built without a UID, which shows that the answer does not depend on one being
  // set.
  EXPECT_EQ(ChatNotInConvError().IsImmediateFail(), want);
  EXPECT_EQ(ChatNotInTeamError().IsImmediateFail(), want);
}

}  // namespace
}  // namespace libob
