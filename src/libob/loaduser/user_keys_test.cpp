// The questions asked of a loaded user about its PGP keys, its signatures,
// its temporary tracks and its secret keys.
#include <gtest/gtest.h>
#include <sodium.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/keyfamily/testing/fakes.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/loaduser/load_user.h"
#include "libob/localdb/json_local_db.h"
#include "libob/sigchain/link_cache.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/skb/testing/logged_in.h"
#include "libob/tracking/local_track.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

constexpr int64_t kFarFuture = 4102444800;  // 2100
const std::string kSib = "0101aa", kSub = "0101bb", kNacl = "0120cc";
const std::string kUIDText = UsernameToUID("alice").String();
constexpr char kDevice[] = "0123456789abcdef0123456789abcd18";

// Builds Alice straight from JSON, with no load: she has no sig chain, no identity table and no
// computed key family. Tests use her as she is for the answers given when those are absent, or add
// keys with GiveKeys.
std::shared_ptr<UserStandard> NewAlice(GlobalContext& g) {
  base::Result<jsonw::Wrapper> json = jsonw::Wrapper::Unmarshal(
      R"({"id":")" + kUIDText + R"(","basics":{"username":"alice","id_version":1},"public_keys":{"all_bundles":[]}})");
  EXPECT_TRUE(json.ok());
  base::Result<std::shared_ptr<UserStandard>> user = UserStandard::NewUser(&g, *json);
  EXPECT_TRUE(user.ok());
  return *user;
}

// Gives the user a family of two PGP keys (a sibkey and a subkey) and a NaCl
// sibkey, all active.
void GiveKeys(GlobalContext& g, UserStandard& user) {
  auto kf = std::make_shared<KeyFamily>(&g);
  auto cki = std::make_shared<ComputedKeyInfos>(&g);
  for (const auto& [kid, fp] : std::vector<std::pair<std::string, uint8_t>>{{kSib, 0xa1}, {kSub, 0xb2}}) {
    // Each key has to be entered in both halves: the family holds the key itself, and the computed
    // infos hold its state, such as whether it is a sibkey.
    auto set = std::make_shared<PGPKeySet>(&g);
    // The fake's fingerprint is the given byte repeated, so 0xb2 reads as "b2" twenty times over.
    // The queries in the PGPKeys test rely on this.
    set->PermissivelyMergedKey = testing::FakePGPKey(kid, fp, "h-" + kid);
    kf->PGPKeySets[oxbeam1::KID(kid)] = set;
    kf->AllKIDs.insert(oxbeam1::KID(kid));
    cki->Insert(NewEldestInfo(oxbeam1::KID(kid), 1, kFarFuture));
  }
  // NewEldestInfo makes a sibkey, so the subkey is turned into one only after its info has been
  // inserted.
  cki->Infos.at(oxbeam1::KID(kSub))->Sibkey = false;
  kf->SingleKeys[oxbeam1::KID(kNacl)] = std::make_shared<testing::FakeKey>(oxbeam1::KID(kNacl));
  cki->Insert(NewEldestInfo(oxbeam1::KID(kNacl), 1, kFarFuture));
  // Setting the family on the user directly lets the key questions be answered without loading a
  // chain.
  user.ckfShallowCopy = std::make_shared<ComputedKeyFamilyStandard>(&g, kf, cki);
}

// Turns keys into their KID strings, in the same order, so that lists compare by identity and not
// by pointer, and a failure prints readable text.
std::vector<std::string> KIDs(const std::vector<std::shared_ptr<GenericKey>>& keys) {
  std::vector<std::string> out;
  for (const auto& key : keys) out.push_back(key->GetKID().String());
  return out;
}

class UserKeysTest : public ::testing::Test {
 protected:
  // sodium_init gives 0 the first time and 1 when the library is already set up, so a later test
  // in the same process still passes; only a negative result is a failure.
  UserKeysTest() { EXPECT_GE(sodium_init(), 0); }
  testing::APITestContext t_{[] { Makers().NewLinkCache = &NewContextLinkCache; }};
};

// Asks first with no key family, where the lists are empty and the proof set holds only the name
// and the UID, and then again after GiveKeys has added one.
TEST_F(UserKeysTest, PGPKeys) {
  std::shared_ptr<UserStandard> alice = NewAlice(t_.g());
  EXPECT_TRUE(alice->GetActivePGPKeys(false).empty());
  EXPECT_TRUE(alice->FilterActivePGPKeys(false, "").empty());
  EXPECT_TRUE(alice->BaseProofSet().Get({"pgp"}).empty());
  EXPECT_EQ(alice->BaseProofSet().Get({"oxbeam", "uid"}).size(), 2u);

  GiveKeys(t_.g(), *alice);
  EXPECT_EQ(KIDs(alice->GetActivePGPKeys(false)), (std::vector<std::string>{kSib, kSub}));
  EXPECT_EQ(KIDs(alice->GetActivePGPKeys(true)), (std::vector<std::string>{kSib}));
  struct Case {
    std::string query;
    bool sibkeys_only;
    std::vector<std::string> want;
  };
  // An empty query matches each key, and a key can be found by KID or by fingerprint. The
  // restriction to sibkeys applies before the query, so the subkey's own KID finds nothing when
  // only sibkeys are wanted. "a1a1a1a1" shows that part of a fingerprint is enough; since the byte
  // repeats, it does not show which end is matched.
  const std::vector<Case> cases = {
      {"", false, {kSib, kSub}},
      {kSub, false, {kSub}},
      {kSub, true, {}},
      {"b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2", false, {kSub}},
      {"a1a1a1a1", false, {kSib}},
      {"nothing", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(KIDs(alice->FilterActivePGPKeys(c.sibkeys_only, c.query)), c.want);
  }
  const std::vector<PGPFingerprint> fps = alice->GetActivePGPFingerprints(false);
  // An ASSERT, because the next line indexes the second element.
  ASSERT_EQ(fps.size(), 2u);
  EXPECT_EQ(fps[1].String(), "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2");
  EXPECT_EQ(alice->GetActivePGPKIDs(false), (std::vector<oxbeam1::KID>{oxbeam1::KID(kSib), oxbeam1::KID(kSub)}));
  // The proof set names the sibkey alone.
  const std::vector<Proof> pgp = alice->BaseProofSet().Get({"pgp"});
  ASSERT_EQ(pgp.size(), 1u);
  EXPECT_EQ(pgp[0].Value, "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1");
}

// Alice loaded from the server with a chain of three links.
class UserChainTest : public UserKeysTest {
 protected:
  // Both replies must be scripted before LoadUser runs, since the load fetches from them. The
  // checks are EXPECTs because the ASSERT macros return from the function and cannot be used in a
  // constructor; a test therefore has to check alice_ for null itself.
  UserChainTest() {
    links_ = testing::BuildChain(signer_, 3);
    t_.server().Reply("sig/get", testing::FakeAPIServer::OK(testing::SigsMembers(links_)));
    t_.server().Reply("user/lookup", testing::FakeAPIServer::OK(
                                         R"("them":{"id":")" + kUIDText +
                                         R"(","basics":{"username":"alice","id_version":1},"public_keys":{"all_bundles":[")" +
                                         signer_.GetKID().String() + R"("]}})"));
    LoadUserRequest req;
    req.uid = oxbeam1::UID(kUIDText);
    MerkleUserLeaf leaf;
    // The leaf must name the seqno and IDs of the last link that the server hands out, or the
    // loaded chain would not agree with it.
    leaf.public_ = MerkleTriple{.Seqno = 3, .LinkID = links_[2].id, .SigID = links_[2].sig_id};
    leaf.eldest = signer_.GetKID();
    leaf.uid = req.uid;
    leaf.username = "alice";
    leaf.idVersion = 1;
    req.MerkleLeaf = leaf;
    auto [user, err] = LoadUser(t_.g(), req);
    EXPECT_FALSE(err) << err.Message();
    alice_ = user;
  }

  // Made after the base fixture has run sodium_init and before the constructor body, which signs
  // the links with it. The same key is the eldest in the leaf and the only bundle in the lookup
  // reply.
  NaclSigningKeyPair signer_ = testing::TestSigner(1);
  std::vector<testing::BuiltLink> links_;
  std::shared_ptr<UserStandard> alice_;
};

TEST_F(UserChainTest, Signatures) {
  ASSERT_NE(alice_, nullptr);
  // The middle link, so that neither the first link nor the tail is the one being found.
  const oxbeam1::SigID second = links_[1].sig_id;
  ASSERT_TRUE(alice_->IsSigIDActive(second).ok());
  EXPECT_TRUE(*alice_->IsSigIDActive(second));
  // The first 12 hex digits are enough to find the link, and the answer is the full ID.
  base::Result<oxbeam1::SigID> found = alice_->SigIDSearch(second.String().substr(0, 12));
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(*found, second);

  // The chain hands out its own link, so setting the flag here is seen by the later queries. It
  // has to follow the checks above, which need the signature to be active.
  alice_->LinkFromSigID(second)->revoked = true;
  struct Case {
    std::string name;
    base::Error got;
    std::string want;
  };
  // Sixty-four f digits and the ending 0f make an ID that parses but belongs to no link, so the
  // error comes from the lookup and not from the parser.
  const std::string missing(64, 'f');
  base::Result<oxbeam1::SigID> missing_sig = oxbeam1::SigIDFromString(missing + "0f", true);
  ASSERT_TRUE(missing_sig.ok());
  // The calls run while this vector is being built, after the link was revoked; the loop below
  // only compares texts. The last query contains a double quote to show that the message escapes
  // it.
  const std::vector<Case> cases = {
      {"revoked", alice_->IsSigIDActive(second).error(), "Signature ID '" + second.String() + "' is already revoked."},
      {"revoked, found by a query: the full ID", alice_->SigIDSearch(second.String().substr(0, 12)).error(),
       "Signature ID '" + second.String() + "' is already revoked."},
      {"no such link", alice_->IsSigIDActive(*missing_sig).error(),
       "Signature with ID '" + missing_sig->String() + "' does not exist."},
      {"nothing matches", alice_->SigIDSearch("ab\"c").error(), "Signature matching query \"ab\\\"c\" does not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.Message(), c.want);
  }

  // Without a chain the two queries give an error, and the missing chain is reported even for an
  // empty search text. LinkFromSigID has no error to give and returns null.
  std::shared_ptr<UserStandard> unchained = NewAlice(t_.g());
  EXPECT_EQ(unchained->IsSigIDActive(second).error().Message(), "User's sig chain is nil.");
  EXPECT_EQ(unchained->SigIDSearch("").error().Message(), "User's sig chain is nil.");
  EXPECT_EQ(unchained->LinkFromSigID(second), nullptr);
}


TEST_F(UserKeysTest, TemporaryTracks) {
  std::shared_ptr<UserStandard> alice = NewAlice(t_.g());
  const oxbeam1::UID bob = UsernameToUID("bob");
  base::Result<std::shared_ptr<TrackChainLink>> none = alice->TmpTrackChainLinkFor(NewNormalizedUsername("bob"), bob);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  // No stored track is a success that holds null, not an error.
  EXPECT_EQ(*none, nullptr);

  // The track is dated now by the test's clock and has an expire_in of 1000, so it has not run out
  // when it is read below.
  const std::string statement = base::Format(
      R"({"body":{"key":{"uid":%q,"username":"alice"},"type":"track","track":{"basics":{"username":"bob"},)"
      R"("id":%q,"remote_proofs":[]}},"ctime":%d,"seqno":4,"prev":null,"expire_in":1000})",
      kUIDText, bob, t_.clock().Now().Unix());
  // The last argument of the key selects the temporary track; the next test passes false for the
  // lasting one. The two are stored apart.
  ASSERT_FALSE(t_.g().GetLocalDb()->Put(LocalTrackDBKey(alice->GetUID(), bob, true), {},
                                        *jsonw::Wrapper::Unmarshal(statement)));
  // The name is not read: any name finds the track of the UID.
  for (const std::string name : {"bob", "someone else"}) {
    SCOPED_TRACE(name);
    base::Result<std::shared_ptr<TrackChainLink>> link = alice->TmpTrackChainLinkFor(NewNormalizedUsername(name), bob);
    ASSERT_TRUE(link.ok()) << link.error().Message();
    ASSERT_NE(*link, nullptr);
    EXPECT_EQ((*link)->whomUID, bob);
  }
  // One lookup before the track was stored and two in the loop.
  EXPECT_EQ(t_.log().Count("+ TmpTrackChainLinkFor for " + bob.String()), 3u);
}

// The track of bob in alice's chain and the one kept on this machine: the
// newer wins, a tie goes to the local one, and one side's error is dropped
// when the other answered.
TEST_F(UserKeysTest, TrackStatementsFromTheChainAndFromThisMachine) {
  const oxbeam1::UID alice = UsernameToUID("alice"), bob = UsernameToUID("bob");
  const int64_t now = t_.clock().Now().Unix();
  const base::Context ctx_ = base::Context::Background();
  // Only the creation time varies between statements, since that is what the choice between the
  // two tracks depends on.
  auto statement = [&](int64_t ctime) {
    return *jsonw::Wrapper::Unmarshal(base::Format(
        R"({"body":{"key":{"uid":%q,"username":"alice"},"type":"track","track":{"basics":{"username":"bob"},)"
        R"("id":%q,"remote_proofs":[]}},"ctime":%d,"seqno":4,"prev":null,"expire_in":100000})",
        kUIDText, bob, ctime));
  };
  // A track in alice's chain, made at `ctime`; read here through a stored
  // temporary track, then marked as the chain's.
  auto remote = [&](int64_t ctime) {
    // The temporary key serves as a detour: the statement is stored, parsed into a link and
    // deleted again, so the link outlives its record and the key under test, local_key, is never
    // touched.
    EXPECT_FALSE(t_.g().GetLocalDb()->Put(LocalTrackDBKey(alice, bob, true), {}, statement(ctime)));
    std::shared_ptr<TrackChainLink> link = LocalTmpTrackChainLinkFor(alice, bob, ctx_, t_.g()).value();
    EXPECT_FALSE(t_.g().GetLocalDb()->Delete(LocalTrackDBKey(alice, bob, true)));
    // IsRemote goes by this flag, and the checks below use it to tell which of the two links came
    // back.
    link->local = false;
    return link;
  };
  const DbKey local_key = LocalTrackDBKey(alice, bob, false);
  struct Case {
    std::string name;
    // An unset time means that this side has no track.
    std::optional<int64_t> remote_ctime, local_ctime;
    bool remote_err = false, local_err = false;
    std::string want;  // "remote", "local", "none" or an error's text
  };
  const Case cases[] = {
      {"neither", {}, {}, false, false, "none"},
      {"only the chain's", now - 10, {}, false, false, "remote"},
      {"only the local one", {}, now - 10, false, false, "local"},
      {"the chain's is newer", now - 5, now - 10, false, false, "remote"},
      {"the same time", now - 10, now - 10, false, false, "local"},
      {"the local one is newer", now - 10, now - 5, false, false, "local"},
      {"the chain failed, the local one answered", {}, now - 10, true, false, "local"},
      {"the local one failed, the chain answered", now - 10, {}, false, true, "remote"},
      {"both failed", {}, {}, true, true, "chain failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t_.log().Clear();
    // The local record is deleted in each round, because the one from the case before would
    // otherwise count as this case's local track.
    std::shared_ptr<TrackChainLink> chain = c.remote_ctime ? remote(*c.remote_ctime) : nullptr;
    ASSERT_FALSE(t_.g().GetLocalDb()->Delete(local_key));
    if (c.local_ctime) {
      ASSERT_FALSE(t_.g().GetLocalDb()->Put(local_key, {}, statement(*c.local_ctime)));
    }
    if (c.local_err) {
      // A bare string is no track statement, so reading it fails. This stands in for a local
      // error; the chain's error is simply passed in as an argument.
      ASSERT_FALSE(t_.g().GetLocalDb()->Put(local_key, {}, jsonw::Wrapper::NewString("garbage")));
    }
    const base::Error chain_err = c.remote_err ? base::NewError("chain failed") : base::Error();
    base::Result<std::shared_ptr<TrackChainLink>> got = TrackChainLinkFor(ctx_, alice, bob, chain, chain_err, t_.g());
    // Any other text is the expected error. There is no link to look at then, so the remaining
    // checks are skipped.
    if (c.want != "none" && c.want != "remote" && c.want != "local") {
      EXPECT_EQ(got.error().Message(), c.want);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    if (c.want == "none") {
      EXPECT_EQ(*got, nullptr);
    } else {
      ASSERT_NE(*got, nullptr);
      EXPECT_EQ((*got)->IsRemote(), c.want == "remote");
    }
    EXPECT_TRUE(t_.log().Has(base::Format("| Load remote -> %v", chain != nullptr)));
    // The line is logged only when both tracks exist and the chain's is strictly newer. A chain
    // track that wins because it is the only one returns without it, so exactly one case has the
    // line.
    EXPECT_EQ(t_.log().Has("| Returning newer remote"), c.name == "the chain's is newer");
    if (c.name == "only the local one") {
      // This track was stored under the lasting key, so its temporary expiry is zero and the line
      // says true, although the statement itself carries an expire_in.
      EXPECT_EQ(t_.log().Count("local expire true: "), 1u);
    }
  }

  // Through the user: no identity table gives no chain link.
  ASSERT_FALSE(t_.g().GetLocalDb()->Put(local_key, {}, statement(now)));
  t_.log().Clear();
  std::shared_ptr<UserStandard> user = NewAlice(t_.g());
  base::Result<std::shared_ptr<TrackChainLink>> mine = user->TrackChainLinkFor(NewNormalizedUsername("bob"), bob);
  ASSERT_TRUE(mine.ok()) << mine.error().Message();
  // The link can only be the local one, as NewAlice gives the user no identity table to find a
  // chain track in.
  ASSERT_NE(*mine, nullptr);
  EXPECT_FALSE((*mine)->IsRemote());
  EXPECT_TRUE(t_.log().Has("+ TrackChainLinkFor for " + bob.String()));
  EXPECT_TRUE(t_.log().Has("- TrackChainLinkFor for " + bob.String()));
}

// Keyrings that give a fixed bundle and record what they were asked.
class RecordingKeyrings : public Keyrings {
 public:
  base::Result<std::shared_ptr<SKB>> GetSecretKeyLocked(LoginContext* lctx, const SecretKeyArg& ska) override {
    // Recorded before the error is checked, so a request that fails is counted too.
    asked.push_back(ska);
    with_context = lctx != nullptr;
    if (err) return err;
    return std::shared_ptr<SKB>(bundle);
  }
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithPrompt(const SecretKeyPromptArg&) override { return no(); }
  base::Result<std::pair<std::shared_ptr<GenericKey>, std::shared_ptr<SKB>>> GetSecretKeyAndSKBWithPrompt(
      const SecretKeyPromptArg&) override {
    return no();
  }
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithoutPrompt(LoginContext*, const SecretKeyArg&) override {
    return no();
  }
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithStoredSecret(LoginContext*, const SecretKeyArg&,
                                                                         const User&, SecretRetriever&) override {
    return no();
  }
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithPassphrase(LoginContext*, std::shared_ptr<User>,
                                                                       const std::string&, SecretStorer*) override {
    return no();
  }

  std::shared_ptr<testing::FakeSKB> bundle = std::make_shared<testing::FakeSKB>("device");
  base::Error err;
  std::vector<SecretKeyArg> asked;
  // Starts as true so that false after a call proves that a null login context was passed.
  bool with_context = true;

 private:
  static base::Error no() { return base::NewError("not asked for here"); }
};

TEST_F(UserKeysTest, SigningKeyPub) {
  auto keyrings = std::make_shared<RecordingKeyrings>();
  keyrings->bundle->key = std::make_shared<testing::FakeKey>(oxbeam1::KID(kNacl));
  // The maker hands out the test's own object, so the test can read what was asked and change the
  // answers later. It must be set before ConfigureKeyring, which builds the keyrings through it.
  Makers().NewKeyrings = [keyrings](GlobalContext&) -> std::shared_ptr<Keyrings> { return keyrings; };
  ASSERT_FALSE(t_.g().ConfigureKeyring());
  std::shared_ptr<UserStandard> alice = NewAlice(t_.g());
  base::Result<std::shared_ptr<GenericKey>> pub = alice->SigningKeyPub();
  ASSERT_TRUE(pub.ok()) << pub.error().Message();
  EXPECT_EQ((*pub)->GetKID(), oxbeam1::KID(kNacl));
  // Exactly one request, for the device signing key of this very user, with no query and no login
  // context.
  ASSERT_EQ(keyrings->asked.size(), 1u);
  EXPECT_EQ(keyrings->asked[0].KeyType, SecretKeyType::kDeviceSigningKey);
  EXPECT_EQ(keyrings->asked[0].Me.get(), alice.get());
  EXPECT_TRUE(keyrings->asked[0].KeyQuery.empty());
  EXPECT_FALSE(keyrings->with_context);

  // Either error comes back as it is.
  keyrings->bundle->key = nullptr;
  EXPECT_EQ(alice->SigningKeyPub().error().Message(), "no key");
  // The bundle still has no key, so getting this text shows that an error from the keyrings ends
  // the call before the bundle is asked for its public key.
  keyrings->err = base::NewError("no secret key");
  EXPECT_EQ(alice->SigningKeyPub().error().Message(), "no secret key");
}

// Alice logged in, with the server holding a PGP secret key of her sibkey.
class UserSyncedKeysTest : public ::testing::Test {
 protected:
  UserSyncedKeysTest() {
    EXPECT_GE(sodium_init(), 0);
    testing::LogIn(t_, "alice", kUIDText, kDevice);
    testing::InstallFakeKeyrings(keyrings_);
    // The server's reply names its bundle "bundle-sib", and the fake keyrings turn that text into
    // the SKB called "sib". The two strings must stay the same for the key to be found.
    keyrings_->bundles["bundle-sib"] = std::make_shared<testing::FakeSKB>("sib");
    t_.server().Reply("key/fetch_private",
                      testing::FakeAPIServer::OK(R"("version":1,"private_keys":{)"
                                                 R"("a":{"kid":")" + kSib + R"(","key_type":2,"bundle":"bundle-sib"}})"));
    alice_ = NewAlice(t_.g());
    // The served key has kSib as its KID, which is one of the active sibkeys given here. Without
    // the family no key would be returned, as the last test shows.
    GiveKeys(t_.g(), *alice_);
  }
  // Pairs with InstallFakeKeyrings in the constructor, so the fakes do not stay installed after
  // the test.
  ~UserSyncedKeysTest() override { testing::UninstallFakeKeyrings(); }

  // An error and a null key both give the empty string, which matches no expected name. The cast
  // holds because the SKBs in this fixture come from the fake bundles.
  static std::string Name(const base::Result<std::shared_ptr<SKB>>& skb) {
    if (!skb.ok() || *skb == nullptr) return "";
    return static_cast<const testing::FakeSKB&>(**skb).name;
  }
  // Runs fn with a login context. The returned error tells whether the account could be reached;
  // whatever fn learns has to leave through captured variables.
  base::Error InAccount(const std::function<void(LoginContext&)>& fn) {
    return t_.g().GetLoginState()->Account(fn, "test - keys");
  }

  // Must be declared before t_, whose initializer uses it: members are initialized in the order of
  // their declaration.
  std::shared_ptr<testing::FakeActiveDevice> device_ = std::make_shared<testing::FakeActiveDevice>();
  testing::APITestContext t_{testing::KeyringTestMakers(device_)};
  std::shared_ptr<testing::FakeKeyrings> keyrings_ = std::make_shared<testing::FakeKeyrings>();
  std::shared_ptr<UserStandard> alice_;
};

TEST_F(UserSyncedKeysTest, FoundThroughTheLoginStateOrAGivenContext) {
  // Without a context the key is looked up through the login state; passing null to
  // SyncedSecretKey takes the same way. Inside the account the given context is used, and the
  // different log line further down shows it.
  EXPECT_EQ(Name(alice_->GetSyncedSecretKey()), "sib");
  EXPECT_EQ(Name(alice_->SyncedSecretKey(nullptr)), "sib");
  EXPECT_TRUE(t_.log().Has("- User#GetSyncedSecretKey() -> ok"));
  base::Result<std::vector<std::shared_ptr<SKB>>> all = alice_->AllSyncedSecretKeys(nullptr);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  EXPECT_EQ(all->size(), 1u);

  std::string in_context;
  size_t all_in_context = 0;
  ASSERT_FALSE(InAccount([&](LoginContext& a) {
    in_context = Name(alice_->SyncedSecretKey(&a));
    base::Result<std::vector<std::shared_ptr<SKB>>> keys = alice_->AllSyncedSecretKeys(&a);
    // 99 stands for a failure, so that an error cannot pass for a count of keys.
    all_in_context = keys.ok() ? keys->size() : 99;
  }));
  EXPECT_EQ(in_context, "sib");
  EXPECT_EQ(all_in_context, 1u);
  EXPECT_TRUE(t_.log().Has("- User#GetSyncedSecretKeyLogin() -> ok"));
  EXPECT_GE(t_.server().Count("key/fetch_private"), 1u);
}

TEST_F(UserSyncedKeysTest, WithoutAKeyFamilyNoKeyAndNoError) {
  // A second Alice in the same logged-in context, but without GiveKeys, so only the key family is
  // missing.
  std::shared_ptr<UserStandard> bare = NewAlice(t_.g());
  base::Result<std::shared_ptr<SKB>> key = bare->GetSyncedSecretKey();
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_EQ(*key, nullptr);
  base::Result<std::vector<std::shared_ptr<SKB>>> all = bare->AllSyncedSecretKeys(nullptr);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
  EXPECT_TRUE(t_.log().Has("| short-circuit; no Computed key family"));
  // The store was synced all the same.
  EXPECT_GE(t_.server().Count("key/fetch_private"), 1u);
  EXPECT_FALSE(bare->HasEncryptionSubkey());
  EXPECT_EQ(bare->DeviceNames().error().Message(), "no computed key family");
}

}  // namespace
}  // namespace libob
