/*
 * Exercises a user's life against a fake API server and a local database: building it from JSON,
 * storing it, comparing versions and loading its sig chain. The fixture supplies one signer, whose
 * key appears in the user object and signs the generated links, so the loaded chain and the key
 * family agree. Version tests only fake a chain tail, while the loading tests serve real links and
 * then reuse what the first load left in memory and in the database. Request counts show which
 * source answered.
 */
#include "libob/loaduser/user_standard.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/key_errors.h"
#include "libob/localdb/json_local_db.h"
#include "libob/sigchain/link_cache.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

using testing::BuildLink;
using testing::BuiltLink;
using testing::LinkSpec;
using W = jsonw::Wrapper;

// Bad JSON is recorded as a failure with its text, and an empty wrapper is returned so the test
// can go on.
W Json(const std::string& text) {
  base::Result<W> w = W::Unmarshal(text);
  EXPECT_TRUE(w.ok()) << text;
  return w.ok() ? *w : W();
}

class UserStandardTest : public ::testing::Test {
 protected:
  // sodium_init returns 0 the first time, 1 if already initialised and -1 on failure, so later
  // tests in the same process also pass this check.
  UserStandardTest() { EXPECT_GE(sodium_init(), 0); }

  GlobalContext& g() { return t_.g(); }
  // The UID is derived from the lower-case name while the username is "Alice", which lets the
  // tests tell the stored spelling from the normalised one. With pictures false the section is
  // left out entirely.
  std::string Object(int64_t id_version, bool pictures = true) const {
    return R"({"id":")" + UsernameToUID("alice").String() + R"(","basics":{"username":"Alice","id_version":)" +
           std::to_string(id_version) + R"(},"public_keys":{"all_bundles":[")" + signer_.GetKID().String() + R"("]})" +
           (pictures ? R"(,"pictures":{"primary":"p"})" : "") + "}";
  }
  std::shared_ptr<UserStandard> MakeUser(int64_t id_version, oxbeam1::Seqno seqno = 0) {
    base::Result<std::shared_ptr<UserStandard>> u = UserStandard::NewUserFromServer(&g(), Json(Object(id_version)));
    EXPECT_TRUE(u.ok()) << u.error().Message();
    // Sets just the tail of an otherwise empty chain, enough for the last known seqno to read as
    // the given number without signing any links. With seqno 0 the user has no chain.
    if (seqno > 0) {
      (*u)->sigChainMem = std::make_shared<SigChain>(&g(), (*u)->id, (*u)->GetNormalizedName());
      (*u)->sigChainMem->localChainTail = MerkleTriple{.Seqno = seqno, .LinkID = {}, .SigID = {}};
    }
    return *u;
  }
  std::vector<BuiltLink> Chain(int n) const { return testing::BuildChain(signer_, n); }
  static std::string SigsReply(const std::vector<BuiltLink>& links) {
    return testing::FakeAPIServer::OK(testing::SigsMembers(links));
  }

  NaclSigningKeyPair signer_ = testing::TestSigner(1);
  testing::APITestContext t_{[] { Makers().NewLinkCache = &NewContextLinkCache; }};
};

TEST_F(UserStandardTest, BuildsFromTheServerObject) {
  const std::string uid = UsernameToUID("alice").String();
  struct Case {
    std::string name, json, err;
  };
  const std::vector<Case> cases = {
      {"no id", R"({"basics":{"username":"a"}})", "user object lacks an ID: "},
      {"bad id", R"({"id":"zz","basics":{"username":"a"}})", "user object lacks an ID: "},
      {"no name", R"({"id":")" + uid + R"(","basics":{}})", "user object for " + uid + " lacks a name"},
      {"bad keys", R"({"id":")" + uid + R"(","basics":{"username":"a"},"public_keys":null})", ""},
  };
  // Only the start of each message is compared, since ID errors end in a detail from the parser.
  // For "bad keys" the expected prefix is empty, so that case requires just that building fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::shared_ptr<UserStandard>> u = UserStandard::NewUser(&g(), Json(c.json));
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().Message().substr(0, c.err.size()), c.err);
  }

  base::Result<std::shared_ptr<UserStandard>> stored = UserStandard::NewUserFromLocalStorage(&g(), Json(Object(5)));
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE((*stored)->dirty);
  EXPECT_EQ((*stored)->GetName(), "Alice");
  EXPECT_EQ((*stored)->GetNormalizedName().String(), "alice");
  EXPECT_EQ(*(*stored)->GetIDVersion(), 5);
  EXPECT_TRUE((*stored)->GetKeyFamily()->AllKIDs.contains(signer_.GetKID()));
  EXPECT_TRUE(MakeUser(5)->dirty);
}

TEST_F(UserStandardTest, StoresTheRecordUnderItsUIDAndCasedName) {
  // Built without pictures, to check below that the stored record still has the key, holding nil.
  base::Result<std::shared_ptr<UserStandard>> u = UserStandard::NewUserFromServer(&g(), Json(Object(5, false)));
  ASSERT_TRUE(u.ok());
  ASSERT_FALSE((*u)->Store(base::Context::Background()));
  EXPECT_FALSE((*u)->dirty);

  JSONLocalDb& db = *g().GetLocalDb();
  base::Result<std::optional<W>> by_uid = db.Get(DbKey{.Typ = kDBUser, .Key = (*u)->id.String()});
  ASSERT_TRUE(by_uid.ok() && by_uid->has_value());
  EXPECT_TRUE((**by_uid).AtKey("pictures").IsNil());
  EXPECT_EQ(*(**by_uid).Keys(), (std::vector<std::string>{"basics", "id", "pictures", "public_keys"}));
  base::Result<std::optional<W>> by_name = db.Lookup(DbKey{.Typ = kDBUser, .Key = "Alice"});
  ASSERT_TRUE(by_name.ok() && by_name->has_value());
  EXPECT_FALSE(db.Lookup(DbKey{.Typ = kDBUser, .Key = "alice"})->has_value());

  // Read back, the record is the same user and clean; storing it writes nothing.
  base::Result<std::shared_ptr<UserStandard>> back = UserStandard::NewUserFromLocalStorage(&g(), **by_uid);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE((*back)->Equal(**u));
  // Deleting the record first makes a write visible: if storing the clean user wrote anything, the
  // lookup after it would find the record again.
  ASSERT_FALSE(db.Delete(DbKey{.Typ = kDBUser, .Key = (*u)->id.String()}));
  ASSERT_FALSE((*back)->Store(base::Context::Background()));
  EXPECT_FALSE(db.Get(DbKey{.Typ = kDBUser, .Key = (*u)->id.String()})->has_value());
}

TEST_F(UserStandardTest, VersionsAndFreshness) {
  struct Newer {
    int64_t v1, s1, v2, s2;
    bool newer;
  };
  // The rows cover a newer version, a newer seqno, an exact tie, and mixed evidence: version 6
  // beats 5, but seqno 9 is behind 10, so the answer is false.
  for (const Newer& c : std::vector<Newer>{{5, 10, 4, 10, true}, {5, 10, 5, 9, true}, {5, 10, 5, 10, false},
                                           {6, 9, 5, 10, false}}) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int64_t>{c.v1, c.s1, c.v2, c.s2}));
    EXPECT_EQ(*MakeUser(c.v1, c.s1)->IsNewerThan(*MakeUser(c.v2, c.s2)), c.newer);
  }
  EXPECT_TRUE(*MakeUser(7)->CheckBasicsFreshness(7));
  EXPECT_FALSE(*MakeUser(6)->CheckBasicsFreshness(7));

  // The basics carry no id_version, so both comparisons must return an error, not a false that
  // could pass for an answer.
  base::Result<std::shared_ptr<UserStandard>> bare = UserStandard::NewUser(
      &g(), Json(R"({"id":")" + UsernameToUID("bob").String() + R"(","basics":{"username":"bob"},"public_keys":{"all_bundles":[]}})"));
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE((*bare)->CheckBasicsFreshness(1).ok());
  EXPECT_FALSE((*bare)->IsNewerThan(*MakeUser(1)).ok());

  // Without sig hints the record's version can never match.
  oxbeam1::UserPlusKeys upk;
  upk.Uvv.Id = 5;
  upk.Uvv.SigHints = 0;
  upk.Uvv.SigChain = 3;
  // Id 5 and chain seqno 3 both match this user, leaving the zero SigHints as the reason for the
  // refusal.
  EXPECT_FALSE(MakeUser(5, 3)->IsCachedIdentifyFresh(upk));
}

TEST_F(UserStandardTest, LoadsTheChainOnceAndThenFromMemory) {
  std::vector<BuiltLink> links = Chain(5);
  t_.server().Reply("sig/get", SigsReply(links));
  std::shared_ptr<UserStandard> u = MakeUser(5);
  MerkleUserLeaf leaf;
  // The leaf names the fifth and last link as the tail, so the load has to reach exactly that
  // link.
  leaf.public_ = MerkleTriple{.Seqno = 5, .LinkID = links[4].id, .SigID = links[4].sig_id};
  leaf.eldest = signer_.GetKID();
  leaf.uid = u->id;
  leaf.username = "alice";

  ASSERT_FALSE(u->LoadSigChains(base::Context::Background(), leaf, false));
  ASSERT_NE(u->sigChainMem, nullptr);
  EXPECT_EQ(u->sigChainMem->Len(), 5);
  EXPECT_TRUE(u->sigChainMem->loadedFromLinkOne);
  std::vector<testing::APICall> calls = t_.server().Calls("sig/get");
  ASSERT_EQ(calls.size(), 1u);
  // A low of 0 shows that the first load asked for the chain from its start.
  EXPECT_EQ(calls[0].args["low"], "0");
  base::Result<std::optional<W>> tail =
      g().GetLocalDb()->Get(DbKey{.Typ = kPublicChainDbType, .Key = u->id.String()});
  // The test calls no Store, so this tail record was written by the load itself; the fresh user
  // further down depends on it.
  ASSERT_TRUE(tail.ok() && tail->has_value());
  EXPECT_EQ((**tail).AtKey("seqno").GetInt().value_or(0), 5);
  EXPECT_EQ((**tail).AtKey("id").GetString().value_or(""), links[4].id.String());
  const ComputedKeyFamily* ckf = u->GetComputedKeyFamily();
  ASSERT_NE(ckf, nullptr);
  EXPECT_EQ(ckf->GetKeyRole(signer_.GetKID()), KeyRole::kSibkey);
  EXPECT_EQ(u->GetSigChainLastKnownSeqno(), 5);
  EXPECT_EQ(u->GetCurrentEldestSeqno(), 1);

  // Loaded again with the chain in memory: nothing fetched, nothing verified.
  ASSERT_FALSE(u->LoadSigChains(base::Context::Background(), leaf, false));
  EXPECT_TRUE(u->sigChainMem->wasFullyCached);
  EXPECT_EQ(t_.server().Count("sig/get"), 1u);

  // A fresh user finds the chain in the local database.
  std::shared_ptr<UserStandard> again = MakeUser(5);
  ASSERT_FALSE(again->LoadSigChains(base::Context::Background(), leaf, false));
  EXPECT_EQ(again->sigChainMem->Len(), 5);
  // The count is still one, so all five links came from the database and not from the server.
  EXPECT_EQ(t_.server().Count("sig/get"), 1u);

  // The identity table of the loaded chain holds the self-signatures.
  again->leaf = leaf;
  // Works because the leaf was assigned just above; its eldest key is required.
  ASSERT_FALSE(again->MakeIDTable());
  EXPECT_EQ(again->IDTable()->Len(), 5);
  EXPECT_TRUE(again->HasActiveKey());
  // VerifySelfSig returns an error object that tests true on failure, so false here means the
  // signature was verified.
  EXPECT_FALSE(again->VerifySelfSig());

  // A partial copy answers from its own copy of the family, without a chain.
  std::shared_ptr<UserStandard> copy = again->PartialCopy();
  ASSERT_NE(copy->GetComputedKeyFamily(), nullptr);
  EXPECT_EQ(copy->GetComputedKeyFamily()->GetKeyRole(signer_.GetKID()), KeyRole::kSibkey);
  // The copy has keys but no chain, so its seqno is 0 although the source is at 5.
  EXPECT_EQ(copy->GetSigChainLastKnownSeqno(), 0);
  EXPECT_FALSE(copy->dirty);
}

TEST_F(UserStandardTest, ChainLoadFailuresKeepTheLoadersChain) {
  std::vector<BuiltLink> links = Chain(3);
  // The server stops short of the leaf's tail.
  t_.server().Reply("sig/get", SigsReply({links[0], links[1]}));
  std::shared_ptr<UserStandard> u = MakeUser(5);
  MerkleUserLeaf leaf;
  leaf.public_ = MerkleTriple{.Seqno = 3, .LinkID = links[2].id, .SigID = links[2].sig_id};
  leaf.eldest = signer_.GetKID();
  base::Error err = u->LoadSigChains(base::Context::Background(), leaf, false);
  // Two links arrive while the leaf promises a third, so the message names link 3 and its seqno.
  EXPECT_EQ(err.Message(), "Failed to reach (" + links[2].id.String() + ", 3) in server response");
  // The failed load still leaves a chain object, and it is empty: the two links that did arrive
  // are not kept in it.
  ASSERT_NE(u->sigChainMem, nullptr);
  EXPECT_EQ(u->sigChainMem->Len(), 0);

  // An empty leaf has no eldest key, which is the condition MakeIDTable rejects.
  u->leaf = MerkleUserLeaf();
  base::Error no_key = u->MakeIDTable();
  EXPECT_TRUE(base::isType<NoKeyError>(no_key));
  EXPECT_EQ(no_key.Message(), "Expected a key but didn't find one");
  EXPECT_FALSE(u->HasActiveKey());
  EXPECT_EQ(u->VerifySelfSig().Message(), "Failed to find a self-signature for Alice");
}

}  // namespace
}  // namespace libob
