/*
 * Tests how a SigChain checks its links, splits them into subchains, replays them into key state,
 * compares itself with a Merkle leaf, loads from a fake server and takes local delegations. The
 * fixture turns a list of Step values into signed server records, imports them as links and puts
 * them into chain_. Records are joined by the ID of the link before, so a test gets a broken chain
 * by leaving records out or by mixing two lists. Replay tests also build a key family and a
 * ComputedKeyFamilyStandard, which receives the resulting keys.
 */
#include "libob/sigchain/sig_chain.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyfamily/computed_key_family.h"
#include "libob/sigchain/link_cache.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

using testing::BuildLink;
using testing::BuiltLink;
using testing::LinkSpec;
using W = jsonw::Wrapper;

// One link to build: its type, its signer, and more payload.
struct Step {
  // An empty step, written {} in the tests, is thus a web_service_binding signed by a_.
  std::string type = "web_service_binding";
  const NaclSigningKeyPair* signer = nullptr;  // null: the first key
  std::vector<std::pair<std::string, W>> extra = {};
  const NaclSigningKeyPair* delegate = nullptr;  // a sibkey with its reverse signature
};

// Holds one chain for alice, three signing keys and the test context. gtest builds a new fixture
// for each test, so links and key state do not carry over from one test to the next.
class SigChainTest : public ::testing::Test {
 protected:
  // sodium_init returns 1 when the library is already initialised, as it is from the second test
  // in a process on, so the check is for 0 or more.
  SigChainTest() { EXPECT_GE(sodium_init(), 0); }

  GlobalContext& g() { return t_.g(); }

  // Server records of a chain made of `steps`, seqnos from 1.
  std::vector<BuiltLink> Records(const std::vector<Step>& steps) {
    std::vector<BuiltLink> out;
    LinkID prev;
    // Follows the latest "eldest" step, so links after a reset name the new eldest key. With steps
    // eldest by a_, {}, eldest by b_, {} the first two links name a_ and the last two name b_.
    const NaclSigningKeyPair* eldest = &a_;
    for (size_t i = 0; i < steps.size(); i++) {
      const Step& s = steps[i];
      const NaclSigningKeyPair& signer = s.signer != nullptr ? *s.signer : a_;
      if (s.type == "eldest") eldest = &signer;
      LinkSpec spec;
      spec.type = s.type;
      spec.seqno = static_cast<oxbeam1::Seqno>(i + 1);
      spec.prev = prev;
      spec.ctime = 1257894000 + static_cast<int64_t>(i);
      spec.extra = {{"body.key.eldest_kid", W::NewString(eldest->GetKID().String())}};
      // A delegating step names the new key in the payload and has that same key make the reverse
      // signature, which proves that the new key agrees to be added.
      if (s.delegate != nullptr) {
        spec.extra.push_back({"body.sibkey.kid", W::NewString(s.delegate->GetKID().String())});
        spec.reverse_signer = *s.delegate;
        spec.reverse_sig_path = "body.sibkey.reverse_sig";
      }
      // Extra payload goes in after the standard fields. ReplayFailures depends on this order to
      // give body.sibkey.kid another value than the delegate's own KID.
      spec.extra.insert(spec.extra.end(), s.extra.begin(), s.extra.end());
      out.push_back(BuildLink(signer, spec));
      prev = out.back().id;
    }
    return out;
  }
  std::shared_ptr<ChainLink> Import(const BuiltLink& b) {
    base::Result<std::shared_ptr<ChainLink>> link = ImportLinkFromServer(g(), &chain_, b.record, oxbeam1::UID());
    EXPECT_TRUE(link.ok()) << link.error().Message();
    return *link;
  }
  // Appends to chain_ without clearing it, so a test that loads several chains in a loop must
  // clear chainLinks first.
  void Load(const std::vector<Step>& steps) {
    for (const BuiltLink& b : Records(steps)) chain_.chainLinks.push_back(Import(b));
  }
  // Builds the family through the parser, from the JSON form a server would send: a dictionary
  // whose all_bundles array holds one KID string per key.
  std::shared_ptr<KeyFamily> Family(const std::vector<const NaclSigningKeyPair*>& keys) {
    W bundles = W::NewArray(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
      // SetIndex returns an error that tests false on success, hence EXPECT_FALSE.
      EXPECT_FALSE(bundles.SetIndex(static_cast<int>(i), W::NewString(keys[i]->GetKID().String())));
    }
    W w = W::NewDictionary();
    EXPECT_FALSE(w.SetKey("all_bundles", bundles));
    return *ParseKeyFamily(g(), w);
  }
  // The caller gives the seqno because it is not read from the record; in a list made by Records,
  // the element at index i has seqno i + 1.
  static MerkleTriple TripleOf(const BuiltLink& b, oxbeam1::Seqno seqno) {
    return MerkleTriple{.Seqno = seqno, .LinkID = b.id, .SigID = b.sig_id};
  }

  NaclSigningKeyPair a_ = testing::TestSigner(1);
  NaclSigningKeyPair b_ = testing::TestSigner(2);
  NaclSigningKeyPair c_ = testing::TestSigner(3);
  testing::APITestContext t_{[] { Makers().NewLinkCache = &NewContextLinkCache; }};
  // Declared after t_ because it keeps a pointer to the context in t_: members are built in this
  // order and destroyed in reverse.
  SigChain chain_{&t_.g(), UsernameToUID("alice"), NewNormalizedUsername("alice")};
};

TEST_F(SigChainTest, VerifyChainChecksOrderAndStopsAtCheckedLinks) {
  std::vector<BuiltLink> r = Records({{"eldest"}, {}, {}, {}});
  // Link 2 of another chain: its prev names an ID that link 1 does not have.
  std::vector<BuiltLink> other = Records({{"eldest", &b_}, {}});
  struct Case {
    std::string name;
    // Points into the record lists above, which must stay unchanged while the cases are in use.
    std::vector<const BuiltLink*> links;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"in order", {&r[0], &r[1], &r[2]}, ""},
      {"prev mismatch", {&r[0], &other[1]}, "Chain link prev hash mismatch error: Chain mismatch at seqno=2"},
      {"seqno gap", {&r[1], &r[3]}, "Chain link prev hash mismatch error: Chain mismatch at seqno=4"},
      {"from seqno 2", {&r[1], &r[2]}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain_.chainLinks.clear();
    for (const BuiltLink* b : c.links) chain_.chainLinks.push_back(Import(*b));
    // VerifyChain compares neighbours and does not ask for a start at seqno 1, which is why links
    // 2 and 3 alone pass. In the gap case link 4 names link 3 as its prev, so the hash test fails
    // before the seqno test is reached.
    base::Error err = chain_.VerifyChain(base::Context::Background());
    EXPECT_EQ(err ? err.Message() : "", c.err);
  }

  // A link whose prev matches but whose seqno skips: only the seqno test fails.
  chain_.chainLinks.clear();
  // Built by hand, since Records cannot skip a seqno: prev is the true ID of link 2, but the seqno
  // is 4 where 2 + 1 = 3 is wanted.
  LinkSpec skip;
  skip.type = "web_service_binding";
  skip.seqno = 4;
  skip.prev = r[1].id;
  chain_.chainLinks = {Import(r[0]), Import(r[1]), Import(BuildLink(a_, skip))};
  base::Error err = chain_.VerifyChain(base::Context::Background());
  EXPECT_TRUE(base::isType<ChainLinkWrongSeqnoError>(err));
  EXPECT_EQ(err.Message(), "Chain link wrong seqno error: Chain seqno mismatch at seqno=4 (previous=2)");

  // Checked links are not checked again.
  chain_.chainLinks = {Import(r[0]), Import(r[1]), Import(r[2])};
  ASSERT_FALSE(chain_.VerifyChain(base::Context::Background()));
  chain_.chainLinks.push_back(Import(r[3]));
  // Drops the lines of the first call, so that the short-circuit found below must come from the
  // second. Links at index 0 to 2 are marked by then; the walk checks index 3 and stops at index
  // 2.
  t_.log().Clear();
  ASSERT_FALSE(chain_.VerifyChain(base::Context::Background()));
  EXPECT_TRUE(t_.log().Has("| short-circuit at link 2"));
}

// The chain has a reset at seqno 3, so the subchain for b_ is links 3 and 4.
TEST_F(SigChainTest, SubchainsSplitAtResets) {
  Load({{"eldest"}, {}, {"eldest", &b_}, {"web_service_binding", &b_}});
  base::Result<ChainLinks> current = chain_.GetCurrentSubchain(b_.GetKID());
  ASSERT_TRUE(current.ok());
  ASSERT_EQ(current->size(), 2u);
  EXPECT_EQ(current->front()->GetSeqno(), 3);
  // The newest link names another eldest key: no current subchain.
  EXPECT_TRUE(chain_.GetCurrentSubchain(a_.GetKID())->empty());

  // Leaves just the link with seqno 2. It still names a_ as eldest, but neither a subchain start
  // nor seqno 1 can be found, which is an error and not an empty result.
  chain_.chainLinks.erase(chain_.chainLinks.begin());
  chain_.chainLinks.pop_back();
  chain_.chainLinks.pop_back();
  base::Result<ChainLinks> broken = chain_.GetCurrentSubchain(a_.GetKID());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Message(), "chain ended unexpectedly before seqno 1 in GetCurrentSubchain");
}

TEST_F(SigChainTest, ReplayDelegatesKeysAndCachesTheKeyState) {
  // The third link is signed by b_, so the replay can succeed only if the second link has
  // delegated b_ by then.
  Load({{"eldest"}, {"sibkey", nullptr, {}, &b_}, {"web_service_binding", &b_}});
  ComputedKeyFamilyStandard ckf(&g(), Family({&a_, &b_}), nullptr);
  base::Result<bool> cached = chain_.VerifySigsAndComputeKeys(base::Context::Background(), a_.GetKID(), ckf);
  ASSERT_TRUE(cached.ok()) << cached.error().Message();
  EXPECT_FALSE(*cached);
  EXPECT_EQ(ckf.GetKeyRole(a_.GetKID()), KeyRole::kSibkey);
  EXPECT_EQ(ckf.GetKeyRole(b_.GetKID()), KeyRole::kSibkey);
  EXPECT_EQ(chain_.EldestSeqno(), 1);
  EXPECT_TRUE(chain_.GetLastLink()->sigVerified);
  EXPECT_NE(chain_.GetComputedKeyInfos(), nullptr);

  // A new key family object gets its state from the last link, where the first replay stored it,
  // so the call reports a cached result.
  ComputedKeyFamilyStandard again(&g(), Family({&a_, &b_}), nullptr);
  cached = chain_.VerifySigsAndComputeKeys(base::Context::Background(), a_.GetKID(), again);
  ASSERT_TRUE(cached.ok());
  EXPECT_TRUE(*cached);

  // Stale key state is replayed again.
  chain_.GetLastLink()->cki->Version = 0;
  EXPECT_EQ(chain_.GetComputedKeyInfosWithVersionBust(), nullptr);
  cached = chain_.VerifySigsAndComputeKeys(base::Context::Background(), a_.GetKID(), again);
  ASSERT_TRUE(cached.ok());
  EXPECT_FALSE(*cached);
  EXPECT_TRUE(t_.log().Has("Ignoring cached CKI, since the version is old (0 < 1)"));
}

TEST_F(SigChainTest, ReplayFailures) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    // The second case leaves out c_, which signed the last link. A replay checks the signature of
    // the last link even if that link changes no keys, so it must fail.
    std::vector<const NaclSigningKeyPair*> family;
    std::string err_prefix;
  };
  const std::vector<Case> cases = {
      // The sibkey's reverse signature is made by another key than the one delegated.
      {"reverse signature by another key",
       {{"eldest"}, {"sibkey", nullptr, {{"body.sibkey.kid", W::NewString(c_.GetKID().String())}}, &b_}},
       {&a_, &b_, &c_},
       "Error in reverse signature: "},
      {"signer not in the family", {{"eldest"}, {"web_service_binding", &c_}}, {&a_}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain_.chainLinks.clear();
    Load(c.steps);
    ComputedKeyFamilyStandard ckf(&g(), Family(c.family), nullptr);
    base::Result<bool> got = chain_.VerifySigsAndComputeKeys(base::Context::Background(), a_.GetKID(), ckf);
    ASSERT_FALSE(got.ok());
    // Compares just the length of the prefix, since the rest of the message comes from the
    // signature check.
    EXPECT_EQ(got.error().Message().substr(0, c.err_prefix.size()), c.err_prefix);
  }
}

TEST_F(SigChainTest, ResetLeavesEarlierSubchains) {
  Load({{"eldest"}, {}, {"eldest", &b_}, {"web_service_binding", &b_}});
  ComputedKeyFamilyStandard ckf(&g(), Family({&a_, &b_}), nullptr);
  // Replays links 3 and 4 as the current subchain and then links 1 and 2 as an earlier one, which
  // ends up in prevSubchains.
  base::Result<bool> cached = chain_.VerifySigsAndComputeKeys(base::Context::Background(), b_.GetKID(), ckf);
  ASSERT_TRUE(cached.ok()) << cached.error().Message();
  EXPECT_EQ(chain_.EldestSeqno(), 3);
  ASSERT_EQ(chain_.prevSubchains.size(), 1u);
  EXPECT_EQ(chain_.prevSubchains[0].size(), 2u);
  // The family lists a_ too, but a key gets a role from the current subchain alone, and a_ was
  // delegated before the reset.
  EXPECT_EQ(ckf.GetKeyRole(a_.GetKID()), KeyRole::kNone);
  EXPECT_EQ(ckf.GetKeyRole(b_.GetKID()), KeyRole::kSibkey);

  // A chain that does not start at seqno 1 is refused.
  chain_.chainLinks.erase(chain_.chainLinks.begin());
  chain_.chainLinks.front()->chainVerified = false;
  // Links 2 to 4 fit together, so VerifyChain passes; the refusal comes from the test of the first
  // seqno that follows it.
  base::Result<bool> partial = chain_.VerifySigsAndComputeKeys(base::Context::Background(), b_.GetKID(), ckf);
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error().Message(), "Chain link wrong seqno error: Wanted a chain from seqno=1, but got seqno=2");
}

TEST_F(SigChainTest, FreshnessAgainstTheMerkleTail) {
  std::vector<BuiltLink> r = Records({{"eldest"}, {}, {}});
  std::vector<BuiltLink> other = Records({{"eldest", &b_}, {}, {}});
  struct Case {
    std::string name;
    int local;  // links loaded
    // No value stands for a server tree without this user. That is fine for an empty chain but an
    // error once links are held locally.
    std::optional<MerkleTriple> srv;
    // Read only when err is empty, so its value in the error rows has no effect. False without an
    // error means that there may be links to fetch, as with 2 local links against 3 on the server.
    bool current;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"both empty", 0, std::nullopt, false, ""},
      {"server lost the user", 3, std::nullopt, false,
       "Server claimed not to have this user in its tree (we had v=3)"},
      {"rollback", 3, TripleOf(r[1], 2), false, "Server version-rollback suspected: Local 3 > 2"},
      {"up to date", 3, TripleOf(r[2], 3), true, ""},
      {"wrong tail", 3, TripleOf(other[2], 3), true, "The server returned the wrong sigchain tail"},
      {"behind", 2, TripleOf(r[2], 3), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain_.chainLinks.clear();
    for (int i = 0; i < c.local; i++) chain_.chainLinks.push_back(Import(r[i]));
    base::Result<bool> got = chain_.CheckFreshness(c.srv);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.current);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(base::isType<ServerChainError>(got.error()));
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }

  // A tail bumped locally counts for a minute.
  chain_.chainLinks = {Import(r[0]), Import(r[1]), Import(r[2])};
  // The last known seqno becomes 4, one past the 3 links held, and not the 99 given here.
  chain_.Bump(MerkleTriple{.Seqno = 99, .LinkID = r[2].id, .SigID = {}});
  EXPECT_EQ(chain_.GetLastKnownSeqno(), 4);
  t_.clock().Advance(10 * base::kSecond);
  // After 10 seconds the bumped seqno 4 is ahead of the server's 3. The chain then counts as not
  // current, but this is not reported as a rollback.
  EXPECT_FALSE(*chain_.CheckFreshness(TripleOf(r[2], 3)));
  // Now 61 seconds have passed since the bump, so the tail is again link 3, which matches the
  // server.
  t_.clock().Advance(51 * base::kSecond);
  EXPECT_TRUE(*chain_.CheckFreshness(TripleOf(r[2], 3)));
}

TEST_F(SigChainTest, LoadFromServerAppendsNewLinks) {
  std::vector<BuiltLink> r = Records({{"eldest"}, {}, {}, {}});
  // Writes the records from index `from` onwards as one JSON array, in chain order.
  auto reply = [&](size_t from) {
    std::string sigs;
    for (size_t i = from; i < r.size(); i++) sigs += (sigs.empty() ? "" : ",") + *r[i].record.Marshal();
    return testing::FakeAPIServer::OK("\"sigs\":[" + sigs + "]");
  };
  chain_.chainLinks = {Import(r[0])};
  // The server repeats link 1; it is skipped.
  t_.server().Reply("sig/get", reply(0));
  base::Result<std::optional<MerkleTriple>> tail =
      chain_.LoadFromServer(base::Context::Background(), TripleOf(r[3], 4), oxbeam1::UID());
  ASSERT_TRUE(tail.ok()) << tail.error().Message();
  ASSERT_TRUE(tail->has_value());
  EXPECT_EQ((*tail)->Seqno, 4);
  // One link held plus three new ones: the repeated link 1 would have made it 5.
  EXPECT_EQ(chain_.Len(), 4);
  EXPECT_FALSE(chain_.loadedFromLinkOne);
  std::vector<testing::APICall> calls = t_.server().Calls("sig/get");
  ASSERT_EQ(calls.size(), 1u);
  // The request names the last seqno already held, so the server may answer with later links only.
  // This is also why loadedFromLinkOne stays false.
  EXPECT_EQ(calls[0].args["low"], "1");
  EXPECT_EQ(calls[0].args["uid"], chain_.GetUID().String());
  EXPECT_EQ(calls[0].args["v2_compressed"], "1");
  EXPECT_EQ(calls[0].args["self"], "0");
  EXPECT_TRUE(calls[0].session.empty());

  // A reply that stops short of the leaf's tail.
  chain_.chainLinks = {Import(r[0])};
  // Sends link 2 alone, so the chain ends at seqno 2 while the Merkle leaf promises 4.
  t_.server().Reply("sig/get", testing::FakeAPIServer::OK("\"sigs\":[" + *r[1].record.Marshal() + "]"));
  tail = chain_.LoadFromServer(base::Context::Background(), TripleOf(r[3], 4), oxbeam1::UID());
  ASSERT_FALSE(tail.ok());
  EXPECT_EQ(tail.error().Message(), "Failed to reach (" + r[3].id.String() + ", 4) in server response");
}

TEST_F(SigChainTest, LocalDelegationsAndLookups) {
  // Without a signature ID no delegation is recorded. The call still creates localCki with the
  // signing key a_ as eldest, so b_ is missing from the single entry checked below.
  ASSERT_FALSE(chain_.LocalDelegate(nullptr, b_, oxbeam1::SigID(), a_.GetKID(), true, {}, 0));
  ASSERT_NE(chain_.localCki, nullptr);
  EXPECT_EQ(chain_.localCki->Infos.size(), 1u);
  EXPECT_TRUE(chain_.localCki->Infos.contains(a_.GetKID()));

  // A second chain is needed, since chain_ has key state from the call above and would not fail.
  SigChain empty(&g(), UsernameToUID("bob"), NewNormalizedUsername("bob"));
  EXPECT_EQ(empty.LocalDelegatePerUserKey(oxbeam1::PerUserKey{}).Message(),
            "LocalDelegatePerUserKey: no computed key info");

  Load({{"eldest"}, {}});
  const std::string sig = chain_.chainLinks[1]->GetSigID().String();
  EXPECT_EQ(chain_.GetLinkFromSeqno(2), chain_.chainLinks[1]);
  EXPECT_EQ(chain_.GetLinkFromSeqno(3), nullptr);
  EXPECT_EQ(chain_.GetLinkFromSigID(chain_.chainLinks[1]->GetSigID()), chain_.chainLinks[1]);
  // Ten characters in upper case show that a query may be a prefix of the signature ID and that
  // its case does not matter.
  std::string upper = sig.substr(0, 10);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(chain_.GetLinkFromSigIDQuery(upper), chain_.chainLinks[1]);
  EXPECT_EQ(chain_.GetLinkFromSigIDQuery(""), chain_.chainLinks[0]);
}

}  // namespace
}  // namespace libob
