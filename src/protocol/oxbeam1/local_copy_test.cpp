// Deep copies and trace texts of the local service's records: which empty
// states a copy keeps, that nothing is shared, and that secrets never print.
#include <gtest/gtest.h>

#include "base/format.h"
#include "protocol/oxbeam1/oxbeam1.h"

namespace oxbeam1 {
namespace {

// The source value is false, so a copy that tested the value rather than its presence would lose
// it.
TEST(LocalCopyTest, OptionalScalarsStayPresentWhenZero) {
  ConfigValue v{.B = false};
  ConfigValue c = DeepCopy(v);
  ASSERT_TRUE(c.B.has_value());
  EXPECT_FALSE(*c.B);
  // Both optionals are engaged by now, so the dereferences are valid; differing addresses mean the
  // copy holds its own bool.
  EXPECT_NE(&*c.B, &*v.B);
  EXPECT_FALSE(c.I.has_value());
}

TEST(LocalCopyTest, EmptyListsBecomeAbsentAbsentOptionalsStayAbsent) {
  ExtendedStatus s;
  // Empty() gives a list that is present but has no elements, a state the copy does not keep: it
  // comes back null.
  s.ProvisionedUsernames = base::List<std::string>::Empty();
  ExtendedStatus c = DeepCopy(s);
  EXPECT_TRUE(c.ProvisionedUsernames.is_null());
  EXPECT_FALSE(c.Device.has_value());
}

TEST(LocalCopyTest, ByteStringsAreNotShared) {
  SignED25519Arg arg;
  // Null and present-but-empty byte strings both copy to null, so code after a copy cannot tell
  // them apart.
  EXPECT_TRUE(DeepCopy(arg).Msg.is_null());
  arg.Msg = base::Bytes::Empty();
  EXPECT_TRUE(DeepCopy(arg).Msg.is_null());
  arg.Msg = base::Bytes::FromString("abc");
  SignED25519Arg c = DeepCopy(arg);
  EXPECT_EQ(c.Msg, arg.Msg);
  // With a shared buffer this write would also turn arg.Msg into "xbc".
  c.Msg[0] = 'x';
  EXPECT_EQ(arg.Msg.str(), "abc");
}

TEST(LocalCopyTest, ListsAreRebuilt) {
  ClientDetails d{.Argv = {"a", "b", "c"}};
  ClientDetails c = DeepCopy(d);
  c.Argv.push_back("d");
  EXPECT_EQ(d.Argv.size(), 3u);
  EXPECT_EQ(c.Argv.size(), 4u);
}

TEST(LocalCopyTest, AbsentMapsBecomePresentAndEmpty) {
  BadgeConversationInfo b;
  // Without a null source the checks below would prove nothing. Maps go the opposite way from
  // lists and byte strings: null becomes present.
  ASSERT_TRUE(b.BadgeCounts.is_null());
  BadgeConversationInfo c = DeepCopy(b);
  EXPECT_FALSE(c.BadgeCounts.is_null());
  EXPECT_TRUE(c.BadgeCounts.empty());
}

TEST(LocalCopyTest, NestedMapsAndListsOfTeamRecords) {
  TeamData d;
  d.ReaderKeyMasks[TeamApplication::TARN];  // an absent inner map
  d.ReaderKeyMasks[TeamApplication::CHAT][1] = MaskB64(base::Bytes::Empty());
  // The copy rules hold at depth: the null inner map comes back present, while the empty bytes
  // inside the mask come back null.
  TeamData c = DeepCopy(d);
  EXPECT_FALSE(c.ReaderKeyMasks.at(TeamApplication::TARN).is_null());
  EXPECT_TRUE(c.ReaderKeyMasks.at(TeamApplication::CHAT).at(1).bytes().is_null());

  TeamSigChainState s;
  UserVersion uv{.Uid = UID("00000000000000000000000000000019"), .EldestSeqno = 1};
  // The key must survive the copy even though its empty list turns null; dropping the entry would
  // lose the user from the log.
  s.UserLog[uv] = base::List<UserLogPoint>::Empty();
  TeamSigChainState cs = DeepCopy(s);
  ASSERT_EQ(cs.UserLog.count(uv), 1u);
  EXPECT_TRUE(cs.UserLog.at(uv).is_null());
  EXPECT_FALSE(cs.ParentID.has_value());
}

TEST(LocalCopyTest, UnionCopiesEveryCaseField) {
  // Write__ is set although the discriminator says READ. The copy follows the presence of each
  // member, not the selected case.
  OpDescription d{.AsyncOp__ = AsyncOps::READ, .Read__ = ReadArgs{.Offset = 5}, .Write__ = WriteArgs{}};
  OpDescription c = DeepCopy(d);
  EXPECT_EQ(c.AsyncOp__, AsyncOps::READ);
  ASSERT_TRUE(c.Read__.has_value());
  EXPECT_EQ(c.Read__->Offset, 5);
  EXPECT_TRUE(c.Write__.has_value());
  EXPECT_FALSE(c.List__.has_value());
}

TEST(LocalCopyTest, PastIncarnationsAreNotShared) {
  UserPlusKeysV2AllIncarnations u;
  UserPlusKeysV2 past;
  KID kid("0120aa0a");
  past.DeviceKeys[kid].DeviceDescription = "old";
  u.PastIncarnations.push_back(past);
  UserPlusKeysV2AllIncarnations c = DeepCopy(u);
  // The write goes through a list, a record and a map, so sharing at any of these levels would
  // change "old" in the source.
  c.PastIncarnations[0].DeviceKeys[kid].DeviceDescription = "new";
  EXPECT_EQ(u.PastIncarnations[0].DeviceKeys.at(kid).DeviceDescription, "old");
}

TEST(LocalTraceTest, SecretsPrintRedacted) {
  struct Case {
    std::string text;
    const char* secret;
  };
  // Every byte is 0x5a, so a hex dump of any two neighbouring bytes would contain "5a5a".
  Bytes32 key{};
  key.fill(0x5a);
  const Case cases[] = {
      {base::Format("%v", Session{.Username = "alice", .Token = "sekrit-token"}), "sekrit-token"},
      {base::Format("%v", CryptKey{.KeyGeneration = 1, .Key = key}), "5a5a"},
      {base::Format("%v", TeamApplicationKey{.Key = key}), "5a5a"},
      {base::Format("%v", UnboxAnyRes{.Plaintext = key}), "5a5a"},
      {base::Format("%v", FileContent{.Data = base::Bytes::FromString("file body")}), "file body"},
      {base::Format("%v", ZevedaDUWriteArg{.Content = base::Bytes::FromString("file body")}), "file body"},
      {base::Format("%v", GetPassphraseRes{.Passphrase = "hunter2"}), "hunter2"},
      {base::Format("%v", SecretResponse{.Secret = base::Bytes::FromString("s3"), .Phrase = "paper words"}),
       "paper words"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text.find(c.secret), std::string::npos) << c.text;
    // Absence of the secret alone would also hold if the field were not printed at all, so the
    // marker is required too.
    EXPECT_NE(c.text.find("[REDACTED]"), std::string::npos) << c.text;
  }
}

}  // namespace
}  // namespace oxbeam1
