// The hand-written record operations as tables of inputs and results.
#include "protocol/chat1/ops.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/chat1/testing/verified.h"

namespace chat1 {
namespace {

// Lets the tables below write a byte string as a brace list.
base::Bytes B(std::initializer_list<uint8_t> b) { return base::Bytes(b); }

// EqString compares an id with whatever the other object's String() returns, so a type holding
// bare text is enough to drive it.
struct Named {
  std::string text;
  std::string String() const { return text; }
};

// Hex is read in either case but written in lower case: "0AFF" parses to the bytes 0a ff, which
// print as "0aff".
TEST(ChatOpsTest, Identifiers) {
  EXPECT_EQ(ConversationID(B({0x0a, 0xff})).String(), "0aff");
  EXPECT_EQ(MakeConvID("0AFF")->bytes(), B({0x0a, 0xff}));
  // An odd number of digits, a bad second digit and a bad pair each have to fail rather than yield
  // a shortened id.
  for (const char* bad : {"abc", "0z", "zz"}) {
    base::Result<ConversationID> r = MakeConvID(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
  // 4000000000 lies above the signed 32-bit maximum of 2147483647, so a detour through int32_t
  // would show up here as a negative number.
  EXPECT_EQ(String(MessageID{4000000000u}), "4000000000");
  EXPECT_TRUE(ConversationID().IsNil());
  // Nil means having no bytes; an id made of one zero byte is a real id.
  EXPECT_FALSE(ConversationID(B({0})).IsNil());

  const TLFID tlf(B({0x0a, 0xff}));
  EXPECT_TRUE(tlf.EqString(Named{"0aff"}));
  // The comparison is on the text itself, so upper-case digits do not match even though MakeConvID
  // would read them as the same bytes.
  EXPECT_FALSE(tlf.EqString(Named{"0AFF"}));
  // A default id and one built over an empty byte string count as equal, so callers need not tell
  // null from empty.
  EXPECT_TRUE(TLFID().Eq(TLFID(base::Bytes::Empty())));
  EXPECT_TRUE(Hash(B({1})).Eq(Hash(B({1}))));
  EXPECT_FALSE(Hash(B({1})).Eq(Hash(B({2}))));

  // The order is bytewise from the left. A prefix sorts before its extension (01 before 01 00),
  // the first differing byte outweighs length (01 ff before 02), and equal ids are not less than
  // each other, as a strict ordering needs.
  struct Less {
    base::Bytes a, b;
    bool want;
  } less[] = {{B({1}), B({1, 0}), true}, {B({1, 0}), B({1}), false}, {B({1, 0xff}), B({2}), true},
              {B({2}), B({1, 0xff}), false}, {B({1}), B({1}), false}};
  for (const Less& c : less) EXPECT_EQ(ConversationID(c.a).Less(ConversationID(c.b)), c.want);

  const ConversationID long_id(B({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // The short form is the first ten of the twelve bytes.
  EXPECT_EQ(long_id.DbShortForm().size(), 10u);
  // Equal data pointers show that the short form shares the id's storage instead of copying it.
  EXPECT_EQ(long_id.DbShortForm().data(), long_id.bytes().data());
  // An id shorter than ten bytes is returned whole, without padding or reading past its end.
  EXPECT_EQ(ConversationID(B({1, 2})).DbShortForm().size(), 2u);
}

TEST(ChatOpsTest, ConversationIDsFromTriples) {
  const ConversationIDTriple t{.Tlfid = TLFID(B({1, 2})), .TopicType = TopicType::CHAT, .TopicID = TopicID(B({3}))};
  // SHA-256 of 01 02 03 31.
  EXPECT_EQ(oxbeam1::HexEncode(ToHash(t)), "49b906cabb26985d7afcfcf322ad8e538bcf9159716bf56e06774e979bc7dc26");
  const ConversationID zero = ToConversationID(t, {0, 0});
  const ConversationID other = ToConversationID(t, {0x12, 0x34});
  ASSERT_EQ(zero.bytes().size(), 32u);
  EXPECT_EQ(other.bytes()[0], 0x12);
  EXPECT_EQ(other.bytes()[1], 0x34);
  // The shard replaces the first two bytes of the hash, so the remaining 30 must agree whichever
  // shard was chosen.
  EXPECT_TRUE(std::equal(zero.bytes().begin() + 2, zero.bytes().end(), other.bytes().begin() + 2));
  EXPECT_TRUE(Derivable(t, zero));
  // Derivable skips the two shard bytes, so an id matches its triple under any shard.
  EXPECT_TRUE(Derivable(t, other));
  // Cutting the id to 31 bytes leaves a tail of 29 against the hash's 30; a matching prefix is not
  // enough.
  EXPECT_FALSE(Derivable(t, ConversationID(base::Bytes(zero.bytes().data(), 31))));
  // Two bytes are all shard and no tail, which the length check turns away before anything is
  // compared.
  EXPECT_FALSE(Derivable(t, ConversationID(B({1, 2}))));
  EXPECT_TRUE(Eq(t, ConversationIDTriple{.Tlfid = TLFID(B({1, 2})), .TopicType = TopicType::CHAT,
                                         .TopicID = TopicID(B({3}))}));
  // Leaving out TopicType gives its default, which differs from CHAT, so the type alone makes the
  // triples unequal.
  EXPECT_FALSE(Eq(t, ConversationIDTriple{.Tlfid = TLFID(B({1, 2})), .TopicID = TopicID(B({3}))}));
  // Both ids are empty and add nothing to the hash, which leaves the type's text alone. The value
  // -1 pins the signed conversion: an unsigned one would hash "4294967295".
  const ConversationIDTriple negative{.TopicType = static_cast<TopicType>(-1)};
  EXPECT_EQ(oxbeam1::HexEncode(ToHash(negative)),
            "1bad6b8cf97131fceab8543e81f7757195fbb1d36b376ee994ad1cf17699c464");  // SHA-256 of "-1"
}

TEST(ChatOpsTest, RecordEquality) {
  EXPECT_TRUE(Eq(std::optional<MerkleRoot>(), std::optional<MerkleRoot>()));
  // An absent record differs from a present one whose fields are all default; the same holds for
  // the outbox id below.
  EXPECT_FALSE(Eq(std::optional<MerkleRoot>(), std::optional<MerkleRoot>(MerkleRoot{})));
  EXPECT_TRUE(Eq(std::optional<MerkleRoot>(MerkleRoot{.Seqno = 1, .Hash = B({1})}),
                 std::optional<MerkleRoot>(MerkleRoot{.Seqno = 1, .Hash = B({1})})));
  EXPECT_FALSE(Eq(std::optional<OutboxInfo>(OutboxInfo{.Prev = 1}), std::optional<OutboxInfo>(OutboxInfo{})));
  EXPECT_TRUE(Eq(std::optional<OutboxID>(OutboxID(B({1}))), std::optional<OutboxID>(OutboxID(B({1})))));
  EXPECT_FALSE(Eq(std::optional<OutboxID>(), std::optional<OutboxID>(OutboxID())));
  // Null and empty bytes compare equal inside records too.
  EXPECT_TRUE(Eq(Pagination{.Next = base::Bytes::Empty()}, Pagination{}));
  EXPECT_FALSE(Eq(Pagination{.Num = 1}, Pagination{}));
  EXPECT_TRUE(Eq(MessagePreviousPointer{.Id = 1, .Hash = Hash(B({2}))},
                 MessagePreviousPointer{.Id = 1, .Hash = Hash(B({2}))}));
}

// Sets the discriminator and the matching case together. With State__ alone, State() reports an
// error and the helpers under test fall back to 0 and NONE.
MessageUnboxed Valid(MessageID id, MessageType type) {
  MessageUnboxedValid v;
  v.ServerHeader.MessageID = id;
  v.ClientHeader.MessageType = type;
  return {.State__ = MessageUnboxedState::VALID, .Valid__ = v};
}

TEST(ChatOpsTest, UnboxedMessages) {
  MessagePlaintext plain;
  plain.ClientHeader.MessageType = MessageType::EDIT;
  // One message and what the three helpers must say of it. An outbox record has a type but no id
  // yet, and a placeholder an id but no type. The last three rows (VALID without its record, a
  // default message, the unknown state 42) must give 0, NONE and false instead of reaching into an
  // empty case.
  struct Case {
    MessageUnboxed m;
    MessageID id;
    MessageType type;
    bool valid;
  } cases[] = {
      {Valid(7, MessageType::TEXT), 7, MessageType::TEXT, true},
      {{.State__ = MessageUnboxedState::ERROR,
        .Error__ = MessageUnboxedError{.MessageID = 8, .MessageType = MessageType::DELETE}},
       8, MessageType::DELETE, false},
      {{.State__ = MessageUnboxedState::OUTBOX, .Outbox__ = OutboxRecord{.Msg = plain}}, 0, MessageType::EDIT, false},
      {{.State__ = MessageUnboxedState::PLACEHOLDER, .Placeholder__ = MessageUnboxedPlaceholder{.MessageID = 9}},
       9, MessageType::NONE, false},
      {{.State__ = MessageUnboxedState::VALID}, 0, MessageType::NONE, false},
      {{}, 0, MessageType::NONE, false},
      {{.State__ = static_cast<MessageUnboxedState>(42)}, 0, MessageType::NONE, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetMessageID(c.m), c.id) << static_cast<int>(c.m.State__);
    EXPECT_EQ(GetMessageType(c.m), c.type) << static_cast<int>(c.m.State__);
    EXPECT_EQ(IsValid(c.m), c.valid) << static_cast<int>(c.m.State__);
  }
}

TEST(ChatOpsTest, BoxedMessages) {
  MessageBoxed boxed;
  boxed.ClientHeader = {.TlfName = "a,b", .TlfPublic = true, .MessageType = MessageType::TEXT};
  // Without a server header there is no id to report, and 0 stands for that.
  EXPECT_EQ(GetMessageID(boxed), 0u);
  EXPECT_EQ(Summary(boxed), (MessageSummary{.MessageType = MessageType::TEXT, .TlfName = "a,b", .TlfPublic = true}));
  // The server header supplies just MsgID and Ctime; the other summary fields come from the client
  // header and stay as they were.
  boxed.ServerHeader = MessageServerHeader{.MessageID = 5, .Ctime = 99};
  EXPECT_EQ(Summary(boxed), (MessageSummary{.MsgID = 5, .MessageType = MessageType::TEXT, .TlfName = "a,b",
                                            .TlfPublic = true, .Ctime = 99}));
}

TEST(ChatOpsTest, Conversations) {
  Conversation c;
  c.Metadata.ConversationID = ConversationID(B({1}));
  c.Metadata.IdTriple.TopicType = TopicType::DEV;
  c.Metadata.ActiveList = {UID(B({1}))};
  // User 2 is listed in AllList but not in ActiveList, so the Includes checks below show that
  // membership goes by the active list.
  c.Metadata.AllList = {UID(B({2}))};
  // Two summaries of the same type: the lookup returns the first match, id 1, and does not search
  // for the highest id.
  c.MaxMsgSummaries = {MessageSummary{.MsgID = 1, .MessageType = MessageType::TEXT},
                       MessageSummary{.MsgID = 2, .MessageType = MessageType::TEXT}};
  // Missing reader info reads as time 0, not as an error.
  EXPECT_EQ(GetMtime(c), 0);
  c.ReaderInfo = ConversationReaderInfo{.Mtime = 3};
  EXPECT_EQ(GetMtime(c), 3);
  EXPECT_EQ(GetTopicType(c), TopicType::DEV);
  EXPECT_TRUE(Includes(c, UID(B({1}))));
  EXPECT_FALSE(Includes(c, UID(B({2}))));
  EXPECT_EQ(GetMaxMessage(c, MessageType::TEXT)->MsgID, 1u);
  base::Result<MessageSummary> missing = GetMaxMessage(c, MessageType::EDIT);
  EXPECT_EQ(missing.error().Message(), "max message not found: EDIT");
  // A failed lookup still carries a zero summary, so reading the value next to the error is
  // defined.
  EXPECT_EQ(*missing, MessageSummary{});
  // The error text gives HEADLINE as UNKNOWN, unlike EDIT above, and this pins that wording.
  EXPECT_EQ(GetMaxMessage(c, MessageType::HEADLINE).error().Message(), "max message not found: UNKNOWN");

  ConversationLocal local;
  local.Info.Id = ConversationID(B({4}));
  // Here the type comes from the unboxed messages themselves. The EDIT in front must be skipped,
  // which makes the answer id 2.
  local.MaxMessages = {Valid(1, MessageType::EDIT), Valid(2, MessageType::TEXT)};
  EXPECT_EQ(GetConvID(local).bytes(), B({4}));
  EXPECT_EQ(GetMessageID(*GetMaxMessage(local, MessageType::TEXT)), 2u);
  EXPECT_TRUE(GetMaxMessage(local, MessageType::DELETE).error());
}

TEST(ChatOpsTest, FolderNamesAfterAReset) {
  const ConversationFinalizeInfo info{.ResetUser = "bob", .ResetDate = "May 1", .ResetFull = "(bob account reset May 1)"};
  const std::string expanded = "a,bob (bob account reset May 1)";
  // ResetFull is appended after a space. A name that already ends in it stays as it is, so
  // expanding twice is harmless; without ResetFull, or without any finalize info, the name is
  // unchanged.
  struct Case {
    std::string name;
    std::optional<ConversationFinalizeInfo> info;
    std::string want;
  } cases[] = {
      {"a,bob", info, expanded},
      {expanded, info, expanded},
      {"a,bob", ConversationFinalizeInfo{.ResetUser = "bob"}, "a,bob"},
      {"a,bob", std::nullopt, "a,bob"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandTLFName(c.name, c.info), c.want) << c.name;

  // ResetFull is left empty here. The summary form then builds its own suffix from ResetUser and
  // ResetDate, while TLFNameExpanded has nothing to append and returns the plain name.
  ConversationInfoLocal local{.TlfName = "a,bob", .FinalizeInfo = ConversationFinalizeInfo{.ResetUser = "bob",
                                                                                            .ResetDate = "May 1"}};
  EXPECT_EQ(TLFNameExpandedSummary(local), "a,bob (before bob account reset May 1)");
  EXPECT_EQ(TLFNameExpanded(local), "a,bob");
  EXPECT_EQ(TLFNameExpandedSummary(ConversationInfoLocal{.TlfName = "x"}), "x");
  EXPECT_EQ(TLFNameExpanded(MessageSummary{.TlfName = "a,bob"}, info), expanded);
}

TEST(ChatOpsTest, CiphertextsTypersAndVerifiedHeaders) {
  const SealedData sealed{.V = 2, .E = B({1}), .N = B({2})};
  // Both ciphertext types hold the same three fields as SealedData, so converting there and back
  // must lose nothing.
  EXPECT_EQ(AsSealed(AsEncrypted(sealed)), sealed);
  EXPECT_EQ(AsSealed(AsSignEncrypted(sealed)), sealed);
  EXPECT_EQ(String(TyperInfo{.Username = "alice", .DeviceName = "phone"}), "typer(u:alice d:phone)");

  // MerkleRoot is set on purpose, so that its absence from the verified header shows it was
  // dropped and not merely never there.
  MessageClientHeader h{.TlfName = "t", .Supersedes = 4, .MerkleRoot = MerkleRoot{.Seqno = 1},
                        .OutboxID = OutboxID(B({1}))};
  MessageClientHeaderVerified v = testing::ToVerifiedForTesting(h);
  EXPECT_EQ(v.TlfName, "t");
  EXPECT_FALSE(v.MerkleRoot.has_value());
  EXPECT_TRUE(v.OutboxID.has_value());
}

TEST(ChatUnionTest, DiscriminatorAndCaseAccessors) {
  // The discriminator says TEXT but Text__ is empty. MessageType() then returns an error along
  // with NONE, while Text() yields an empty record instead of aborting.
  MessageBody text{.MessageType__ = MessageType::TEXT};
  base::Result<MessageType> t = text.MessageType();
  EXPECT_EQ(t.value(), MessageType::NONE);
  EXPECT_EQ(t.error().Message(), "unexpected nil value for Text__");
  EXPECT_EQ(text.Text().Body, "");
  // TLFNAME has no record of its own, so there is nothing that could be missing and the
  // discriminator alone is valid.
  MessageBody tlfname{.MessageType__ = MessageType::TLFNAME};
  EXPECT_EQ(tlfname.MessageType().value(), MessageType::TLFNAME);
  EXPECT_FALSE(tlfname.MessageType().error());
  EXPECT_EQ(MessageBody{.MessageType__ = MessageType::ATTACHMENTUPLOADED}.MessageType().error().Message(),
            "unexpected nil value for Attachmentuploaded__");

  OutboxState sending{.State__ = OutboxStateType::SENDING};
  EXPECT_EQ(sending.State().error().Message(), "unexpected nil value for Sending__");
  // A case holding a plain number reads as 0 when it is empty.
  EXPECT_EQ(sending.Sending(), 0);
  EXPECT_EQ(MessageUnboxed{.State__ = MessageUnboxedState::PLACEHOLDER}.State().error().Message(),
            "unexpected nil value for Placeholder__");
  EXPECT_FALSE(MessageUnboxed{}.State().error());
  const AssetMetadata video{.AssetType__ = AssetMetadataType::VIDEO, .Video__ = AssetMetadataVideo{.Width = 3}};
  EXPECT_EQ(video.Video().Width, 3);
}

TEST(ChatUnionDeathTest, WrongCaseIsAProgrammingError) {
  // Text__ is filled, so the abort can come only from asking for a case the discriminator does not
  // select. That is stricter than the selected but empty case, which reads as a default.
  MessageBody text{.MessageType__ = MessageType::TEXT, .Text__ = MessageText{}};
  EXPECT_DEATH(text.Edit(), "wrong case accessed");
}

TEST(ChatDeepCopyTest, EmptiesAndIndependence) {
  // A deep copy turns an empty list or byte string into null, so null and empty are not kept apart
  // across a copy.
  Conversation c{.MaxMsgs = base::List<MessageBoxed>::Empty()};
  EXPECT_TRUE(DeepCopy(c).MaxMsgs.is_null());
  Pagination p{.Next = base::Bytes::Empty()};
  EXPECT_TRUE(DeepCopy(p).Next.is_null());
  ConversationNotificationInfo n;
  // Settings goes the other way: it is not null in the copy, even of a default record.
  EXPECT_FALSE(DeepCopy(n).Settings.is_null());

  ConversationMetadata md{.ConversationID = ConversationID(B({1})),
                          .Supersedes = {ConversationMetadata{.ConversationID = ConversationID(B({2}))}}};
  ConversationMetadata copy = DeepCopy(md);
  EXPECT_EQ(copy, md);
  // Equal contents at different addresses show that the copy owns its bytes. The next check
  // repeats this one level down, where a shallow copy of the Supersedes list would still share
  // them.
  EXPECT_NE(copy.ConversationID.bytes().data(), md.ConversationID.bytes().data());
  EXPECT_NE(copy.Supersedes[0].ConversationID.bytes().data(), md.Supersedes[0].ConversationID.bytes().data());

  ConversationAuxiliaryInfo aux{.HeadlineMessageID = 3};
  EXPECT_EQ(DeepCopy(aux).HeadlineMessageID, 3u);
  // Cases that the discriminator does not select are copied too.
  MessageBody body{.MessageType__ = MessageType::TEXT, .Edit__ = MessageEdit{.Body = "e"}};
  EXPECT_EQ(DeepCopy(body).Edit__->Body, "e");
}

}  // namespace
}  // namespace chat1
