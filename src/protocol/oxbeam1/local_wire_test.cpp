// The wire form of the local service's records, read back by an independent
// MessagePack decoder: exact keys (with their capitals and underscores), fixed
// byte lengths, and what optional fields leave out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/oxbeam1/oxbeam1.h"
#include "protocol/oxbeam1/testing/wire_reader.h"
#include "protocol/oxbeam1/testing/wire_view.h"

namespace oxbeam1 {
namespace {

using wiretest::Encode;
using testing::WireView;
using Keys = std::vector<std::string>;

TEST(LocalWireTest, UnboxBytes32ArgCarriesItsFixedBins) {
  // The three byte arrays are left unset here, yet they must appear on the wire, since fixed
  // arrays have no absent state.
  UnboxBytes32Arg arg{.SessionID = 1, .Reason = "to use tarn"};
  WireView w(Encode(arg));
  EXPECT_EQ(w.Keys(), (Keys{"encryptedBytes32", "nonce", "peersPublicKey", "reason", "sessionID"}));
  struct Bin {
    const char* key;
    size_t size;
  };
  for (const Bin& b : {Bin{"encryptedBytes32", 48}, Bin{"nonce", 24}, Bin{"peersPublicKey", 32}}) {
    SCOPED_TRACE(b.key);
    // The type is asserted first because a size is only meaningful for a bin; an array of numbers
    // would fail here.
    ASSERT_TRUE(w[b.key].IsBin());
    EXPECT_EQ(w[b.key].BinSize(), b.size);
  }
}

TEST(LocalWireTest, SetValueArgWithOnlyAString) {
  // Only S is set, but isNull is not optional and is therefore written as false next to it. The
  // other value members leave no key.
  SetValueArg arg{.Path = "a.b", .Value = ConfigValue{.S = "x"}};
  WireView w(Encode(arg));
  EXPECT_EQ(w.Keys(), (Keys{"path", "value"}));
  EXPECT_EQ(w["value"].Keys(), (Keys{"isNull", "s"}));
  EXPECT_FALSE(w["value"]["isNull"].IsTrue());
  EXPECT_EQ(w["value"]["s"].Str(), "x");
}

TEST(LocalWireTest, SetNotificationsCarriesEveryChannel) {
  SetNotificationsArg arg;
  NotificationChannels& c = arg.Channels;
  // Six of the fifteen channels are turned on; the other nine must still be sent, as false.
  c.Session = c.Paperkeys = c.Keyfamily = c.Tarnrequest = c.Reachability = c.Team = true;
  WireView w(Encode(arg));
  EXPECT_EQ(w.Keys(), Keys{"channels"});
  const Keys all = {"app", "badges", "chat", "favorites", "keyfamily", "paperkeys", "pgp", "reachability",
                    "service", "session", "tarn", "tarnrequest", "team", "tracking", "users"};
  EXPECT_EQ(w["channels"].Keys(), all);
  // Collecting the keys that read true ties each member set above to its own key. A swapped pair,
  // such as tarn for tarnrequest, would pass the key list check but fail here.
  Keys set;
  for (const auto& k : all) {
    if (w["channels"][k].IsTrue()) set.push_back(k);
  }
  EXPECT_EQ(set, (Keys{"keyfamily", "paperkeys", "reachability", "session", "tarnrequest", "team"}));
}

TEST(LocalWireTest, KeysWithCapitalsAndUnderscores) {
  GetTLFCryptKeysRes res;
  res.CryptKeys.push_back(CryptKey{.KeyGeneration = 1});
  WireView w(Encode(res));
  // Keys come in byte order, where capitals sort before lowercase letters, so "CryptKeys" precedes
  // "nameIDBreaks".
  EXPECT_EQ(w.Keys(), (Keys{"CryptKeys", "nameIDBreaks"}));
  EXPECT_EQ(w["nameIDBreaks"].Keys(), (Keys{"CanonicalName", "breaks", "tlfID"}));

  EXPECT_EQ(WireView(Encode(CryptKey{})).Keys(), (Keys{"Key", "KeyGeneration"}));
  EXPECT_EQ(WireView(Encode(Path{.PathType__ = PathType::TARN, .Tarn__ = "/x"})).Keys(), (Keys{"PathType", "tarn"}));
  EXPECT_EQ(WireView(Encode(SessionStatus{})).Keys(), (Keys{"Cleared", "Expired", "Loaded", "SaltOnly", "SessionFor"}));
  EXPECT_EQ(WireView(Encode(ProblemTLF{})).Keys(), (Keys{"score", "solution_kids", "tlf"}));
  // Checking the first key is enough to pin the capital spelling: "id" would sort among the
  // lowercase keys instead of leading them.
  EXPECT_EQ(WireView(Encode(LoadTeamArg{})).Keys()[0], "ID");
  EXPECT_EQ(WireView(Encode(ExtendedStatus{})).Keys()[0], "Clients");
  EXPECT_EQ(WireView(Encode(IdentifyKey{})).Keys(), (Keys{"KID", "breaksTracking", "pgpFingerprint"}));
  EXPECT_EQ(WireView(Encode(PerUserKeyBox{})).Keys(), (Keys{"box", "generation", "receiverKID"}));
}

TEST(LocalWireTest, OptionalFieldsAreLeftOutWhenAbsent) {
  struct Case {
    const char* what;
    base::Bytes bytes;
    Keys keys;
  };
  // Presence decides what is written, not the value: the config value row sends b and i although
  // they hold false and 0, and an engaged but default Breaks still yields its key.
  const Case cases[] = {
      {"union with one member", Encode(OpDescription{.AsyncOp__ = AsyncOps::MOVE, .Move__ = MoveArgs{}}),
       {"asyncOp", "move"}},
      {"union case without a value", Encode(TeamInviteType{.C__ = TeamInviteCategory::EMAIL}), {"c"}},
      {"identify failure without breaks", Encode(TLFIdentifyFailure{}), {"user"}},
      {"identify failure with breaks", Encode(TLFIdentifyFailure{.Breaks = IdentifyTrackBreaks{}}), {"breaks", "user"}},
      {"prompt without a previous error", Encode(PromptUsernameArg{}), {"prompt", "sessionID"}},
      {"lite result without breaks", Encode(IdentifyLiteRes{}), {"ul"}},
      {"config value", Encode(ConfigValue{.B = false, .I = 0}), {"b", "i", "isNull"}},
      {"report without a track", Encode(ReportLastTrackArg{.SessionID = 2}), {"sessionID"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lists are compared whole, so a stray key for an absent field fails just as a missing one
    // does.
    EXPECT_EQ(WireView(c.bytes).Keys(), c.keys);
  }

  WireView breaks(Encode(Identify2Res{.TrackBreaks = IdentifyTrackBreaks{}}));
  EXPECT_EQ(breaks["trackBreaks"].Keys(), (Keys{"keys", "proofs"}));
  EXPECT_FALSE(WireView(Encode(TeamSigChainState{})).Has("parentID"));
}

TEST(LocalWireTest, EmptyContainersStillCarryTheirKeys) {
  WireView n(Encode(FSNotification{}));
  ASSERT_TRUE(n.Has("params"));
  // A null map is sent as nil under its key. This differs from an absent optional, whose key is
  // left out.
  EXPECT_TRUE(n["params"].IsNil());
  WireView s(Encode(Status{}));
  EXPECT_EQ(s.Keys(), (Keys{"code", "desc", "fields", "name"}));
}

TEST(LocalWireTest, UserLogIsKeyedByWholeUserVersions) {
  TeamSigChainState s;
  // Indexing creates the list for this user version, and the appended point makes it non-empty.
  s.UserLog[UserVersion{.Uid = UID("00000000000000000000000000000019"), .EldestSeqno = 3}].push_back(UserLogPoint{});
  WireView w(Encode(s));
  // The map key is itself a record, so it is read as a map with its own keys rather than as a
  // string.
  WireView key = w["userLog"].FirstKey();
  EXPECT_EQ(key.Keys(), (Keys{"eldestSeqno", "uid"}));
  EXPECT_EQ(key["eldestSeqno"].Int(), 3);
}

TEST(LocalWireTest, ValuesOutsideTheRowsSurvive) {
  // 7 is cast in to stand for a value without a name. Decoding must keep the number rather than
  // reject it or reset it to zero.
  Folder f{.Name = "x", .FolderType = static_cast<FolderType>(7)};
  base::Result<Folder> back = wiretest::Decode<Folder>(Encode(f).span());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(static_cast<int>(back->FolderType), 7);
  TLFQuery q{.TlfName = "alice", .IdentifyBehavior = static_cast<TLFIdentifyBehavior>(7)};
  base::Result<TLFQuery> q2 = wiretest::Decode<TLFQuery>(Encode(q).span());
  ASSERT_TRUE(q2.ok());
  EXPECT_EQ(*q2, q);
  // The name lookup has nothing for 7 and returns empty text, while the number itself made the
  // round trip intact.
  EXPECT_EQ(String(q.IdentifyBehavior), "");
}

TEST(LocalWireTest, RecordsRoundTrip) {
  ClientDetails d{.Pid = 42, .ClientType = ClientType::TARN, .Argv = {"tarn", "-debug"}, .Version = "1.0"};
  base::Result<ClientDetails> back = wiretest::Decode<ClientDetails>(Encode(d).span());
  ASSERT_TRUE(back.ok());
  // Whole-record equality covers fields that were never set as well, such as Desc, which must come
  // back empty.
  EXPECT_EQ(*back, d);
  EXPECT_TRUE(back->Desc.empty());
}

}  // namespace
}  // namespace oxbeam1

