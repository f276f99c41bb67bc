// The chat records' exact wire keys, in the codec's byte order, read back by
// an independent MessagePack decoder; what optional fields leave out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/chat1/chat1.h"
#include "protocol/oxbeam1/testing/wire_reader.h"
#include "protocol/oxbeam1/testing/wire_view.h"

namespace chat1 {
namespace {

using Keys = std::vector<std::string>;
using oxbeam1::testing::WireView;
using oxbeam1::wiretest::Decode;
using oxbeam1::wiretest::Encode;

// Each record is encoded with default fields, so a key listed here is written even when its value
// is zero, and an optional field that is absent must not appear at all.
TEST(ChatWireTest, KeysOfASample) {
  struct Case {
    base::Bytes bytes;
    // Expected in byte order, where capitals come before small letters: "Msg" precedes "convID" in
    // the outbox record. A union writes its discriminator plus the case that is set, so a default
    // OutboxState has just "state", and a record without fields gives no keys.
    Keys keys;
  } cases[] = {
      {Encode(Pagination{}), {"last", "next", "num", "previous"}},
      {Encode(RateLimit{}), {"callsRemaining", "maxCalls", "name", "windowReset"}},
      {Encode(ConversationIDTriple{}), {"tlfid", "topicID", "topicType"}},
      {Encode(ConversationMetadata{}),
       {"activeList", "allList", "conversationID", "idTriple", "membersType", "status", "supersededBy",
        "supersedes", "visibility"}},
      {Encode(ConversationAuxiliaryInfo{}), {"conversationCreator", "conversationCtime", "readerCount"}},
      {Encode(MessageClientHeader{}),
       {"conv", "deletes", "messageType", "prev", "sender", "senderDevice", "supersedes", "tlfName", "tlfPublic"}},
      {Encode(MessageClientHeaderVerified{}),
       {"conv", "messageType", "prev", "sender", "senderDevice", "tlfName", "tlfPublic"}},
      {Encode(MessageBoxed{}),
       {"bodyCiphertext", "clientHeader", "headerCiphertext", "keyGeneration", "verifyKey", "version"}},
      {Encode(OutboxRecord{}), {"Msg", "convID", "ctime", "identifyBehavior", "outboxID", "state"}},
      {Encode(MessageJoin{}), {}},
      {Encode(MessageBody{.MessageType__ = MessageType::TEXT, .Text__ = MessageText{}}), {"messageType", "text"}},
      {Encode(MessageBody{.MessageType__ = MessageType::ATTACHMENTUPLOADED,
                          .Attachmentuploaded__ = MessageAttachmentUploaded{}}),
       {"attachmentuploaded", "messageType"}},
      {Encode(OutboxState{}), {"state"}},
      {Encode(ConversationLocal{}),
       {"identifyFailures", "info", "isEmpty", "maxMessages", "readerInfo", "supersededBy", "supersedes"}},
      {Encode(TyperInfo{}), {"deviceID", "deviceName", "deviceType", "uid", "username"}},
      {Encode(ChatActivity{}), {"activityType"}},
      {Encode(Asset{}),
       {"bucket", "encHash", "endpoint", "filename", "key", "metadata", "mimeType", "nonce", "path", "region",
        "size", "tag", "title", "verifyKey"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WireView(c.bytes).Keys(), c.keys);
}

TEST(ChatWireTest, OptionalFieldsWhenPresent) {
  // The three keys missing from the default header in the table above. Presence is what counts: a
  // default MerkleRoot is still written once the optional holds one.
  MessageClientHeader h{.MerkleRoot = MerkleRoot{}, .OutboxID = OutboxID(base::Bytes{1}), .OutboxInfo = OutboxInfo{}};
  WireView w(Encode(h));
  EXPECT_TRUE(w.Has("merkleRoot"));
  EXPECT_TRUE(w.Has("outboxID"));
  EXPECT_TRUE(w.Has("outboxInfo"));
  // An id travels as MessagePack binary, not as a string or an array of numbers.
  EXPECT_TRUE(w["outboxID"].IsBin());
}

TEST(ChatWireTest, BoxedWithoutServerHeaderDecodesWithoutOne) {
  MessageBoxed boxed{.Version = MessageBoxedVersion::V2};
  auto decoded = Decode<MessageBoxed>(Encode(boxed).span());
  ASSERT_TRUE(decoded.ok());
  // The missing key must come back as an absent header, not as a default one, because GetMessageID
  // and Summary tell the two apart.
  EXPECT_FALSE(decoded->ServerHeader.has_value());
  EXPECT_EQ(decoded->Version, MessageBoxedVersion::V2);
}

TEST(ChatWireTest, ValuesTravelAsTheirKinds) {
  // 4000000000 needs the full unsigned 32-bit range, so a signed 32-bit step on the way out or
  // back would change it.
  ConversationReaderInfo info{.Mtime = 1500, .ReadMsgid = 4000000000u, .Status = ConversationMemberStatus::LEFT};
  WireView w(Encode(info));
  EXPECT_EQ(w["mtime"].Int(), 1500);
  EXPECT_EQ(w["readMsgid"].Int(), 4000000000);
  // An enum is written as its number, 2 for LEFT, and not as its name.
  EXPECT_EQ(w["status"].Int(), 2);
  auto back = Decode<ConversationReaderInfo>(Encode(info).span());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, info);
}

}  // namespace
}  // namespace chat1
