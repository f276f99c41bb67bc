/*
 * Checks the link payloads in two ways: by reading their JSON fields, and by signing them and
 * importing the result as if a server had sent it. The fixture supplies a signing user alice, a
 * plain user bob and one key, and can also load a user with a three-link chain from a fake API
 * server. The later tests cover the tracking statement with a full chain, with neither key nor
 * chain, and with the signing key taken from the keyrings.
 */
#include "libob/obsig/link_builders.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

#include "libob/apiengine/testing/api_context.h"
#include "libob/identify/identify_outcome.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/loaduser/user_standard.h"
#include "libob/obsig/proof_metadata.h"
#include "libob/obsig/tracking_statement.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/link_cache.h"
#include "libob/sigchain/remote_proof_links.h"
#include "libob/sigchain/sig_chain.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/sigchain/typed_chain_link.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

using W = jsonw::Wrapper;

class LinkBuildersTest : public ::testing::Test {
 protected:
  // sodium_init gives 1 when the library is already set up, as for the second test in a process,
  // so any value from 0 up is fine.
  LinkBuildersTest() { EXPECT_GE(sodium_init(), 0); }

  // `basics` is raw JSON text placed right after the username, so it has to begin with a comma, as
  // in `,"id_version":4`. Without a `signer` the user's only public key is `key_`.
  std::shared_ptr<UserStandard> User(const std::string& name, const std::string& basics = "",
                                     const NaclSigningKeyPair* signer = nullptr) {
    const oxbeam1::KID kid = signer != nullptr ? signer->GetKID() : key_->GetKID();
    // The id is derived from the name, so both agree in the user that NewUser builds.
    base::Result<W> json = W::Unmarshal(R"({"id":")" + UsernameToUID(name).String() +
                                        R"(","basics":{"username":")" + name + R"(")" + basics +
                                        R"(},"public_keys":{"all_bundles":[")" + kid.String() + R"("]}})");
    EXPECT_TRUE(json.ok());
    base::Result<std::shared_ptr<UserStandard>> u = UserStandard::NewUser(&t_.g(), *json);
    EXPECT_TRUE(u.ok()) << u.error().Message();
    return *u;
  }

  // The payload signed with our key and read back as a typed link.
  std::shared_ptr<TypedChainLink> ReadBack(const W& payload) {
    // The signature is made over the same payload whose text is stored below, so hash, text and
    // signature in the record belong together.
    SignedJSON signed_json = SignJSON(payload, *key_).value();
    // Has the shape of one link in a server's reply, which is what ImportLinkFromServer takes.
    W record = W::NewDictionary();
    EXPECT_FALSE(record.SetKey("payload_hash", W::NewString(signed_json.linkID.String())));
    EXPECT_FALSE(record.SetKey("payload_json", W::NewString(payload.Marshal().value())));
    EXPECT_FALSE(record.SetKey("sig", W::NewString(signed_json.sig)));
    EXPECT_FALSE(record.SetKey("sig_id", W::NewString(signed_json.id.String())));
    base::Result<std::shared_ptr<ChainLink>> link = ImportLinkFromServer(t_.g(), &chain_, record, oxbeam1::UID());
    EXPECT_TRUE(link.ok()) << link.error().Message();
    if (!link.ok()) return nullptr;
    // NewTypedChainLink is handed the link by reference, so the fixture keeps the link alive for
    // as long as a test may use the typed one.
    links_.push_back(*link);
    // False means no error: the link's own checks accept what was built.
    EXPECT_FALSE((*link)->VerifyLink());
    return NewTypedChainLink(**link).first;
  }

  // `name` with a loaded chain of three links by `signer`, its eldest key.
  std::shared_ptr<UserStandard> LoadedUser(const std::string& name, const NaclSigningKeyPair& signer,
                                           const std::vector<testing::BuiltLink>& links) {
    // The reply has to be in place before LoadSigChains asks for the chain. `links` needs at least
    // three entries, since the leaf below uses links[2].
    t_.server().Reply("sig/get", testing::FakeAPIServer::OK(testing::SigsMembers(links)));
    std::shared_ptr<UserStandard> u = User(name, R"(,"id_version":4,"last_id_change":1500000000)", &signer);
    MerkleUserLeaf leaf;
    // The leaf names the last link as the chain's tail. The third link sits at index 2 and has
    // seqno 3, which the tracking statement later repeats in "seq_tail".
    leaf.public_ = MerkleTriple{.Seqno = 3, .LinkID = links[2].id, .SigID = links[2].sig_id};
    leaf.eldest = signer.GetKID();
    leaf.uid = u->id;
    leaf.username = name;
    u->leaf = leaf;
    EXPECT_FALSE(u->LoadSigChains(base::Context::Background(), leaf, false));
    return u;
  }

  // The order of the members matters: User(), which sets `me_` and `bob_`, already uses `t_` and
  // `key_`, so these two must stay above them.
  testing::APITestContext t_{[] { Makers().NewLinkCache = &NewContextLinkCache; }};
  std::shared_ptr<NaclSigningKeyPair> key_ = std::make_shared<NaclSigningKeyPair>(testing::TestSigner(3));
  std::shared_ptr<UserStandard> me_ = User("alice");
  std::shared_ptr<UserStandard> bob_ = User("bob");
  // The chain ReadBack imports into. It is alice's, because she signs the payloads that are read
  // back.
  SigChain chain_{&t_.g(), UsernameToUID("alice"), NewNormalizedUsername("alice")};
  std::vector<std::shared_ptr<ChainLink>> links_;
};

TEST_F(LinkBuildersTest, EachBuilderWritesItsTypeAndSection) {
  const oxbeam1::SigID sig_id("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0f");
  const oxbeam1::KID pdpka_kid = testing::TestSigner(4).GetKID();
  struct Case {
    std::string type;
    std::function<base::Result<W>()> build;
    // Paths are dotted and start at "body"; a number picks an array element, so "revoke.kids.0" is
    // the first key id.
    std::vector<std::pair<std::string, std::string>> strings;  // body path, value
    std::vector<std::pair<std::string, int64_t>> ints;
  };
  const Case cases[] = {
      {"untrack",
       [&] { return UntrackingProofFor(*me_, key_, *bob_); },
       {{"untrack.basics.username", "bob"}, {"untrack.id", UsernameToUID("bob").String()}},
       {}},
      {"revoke",
       [&] { return RevokeSigsProof(*me_, key_, {sig_id}, nullptr); },
       {{"revoke.sig_ids.0", sig_id.String()}},
       {}},
      {"revoke",
       [&] { return RevokeKeysProof(*me_, key_, {pdpka_kid}, oxbeam1::DeviceID(), nullptr); },
       {{"revoke.kids.0", pdpka_kid.String()}},
       {}},
      {"cryptocurrency",
       [&] {
         // `sig_id` is passed as the signature to revoke, so this row expects a "revoke" section
         // beside the cryptocurrency one.
         return CryptocurrencySig(*me_, key_, "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2",
                                  CryptocurrencyType::CryptocurrencyTypeBTC, sig_id, nullptr);
       },
       {{"cryptocurrency.address", "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"},
        {"cryptocurrency.type", "bitcoin"},
        {"revoke.sig_id", sig_id.String()}},
       {}},
      {"update_passphrase_hash",
       [&] { return UpdatePassphraseProof(*me_, key_, "pwh", 7, pdpka_kid); },
       {{"update_passphrase_hash.hash", "pwh"}, {"update_passphrase_hash.pdpka5_kid", pdpka_kid.String()}},
       {{"update_passphrase_hash.version", 3}, {"update_passphrase_hash.passphrase_generation", 7}}},
      {"update_settings",
       [&] { return UpdateEmailProof(*me_, key_, "a@example.org"); },
       {{"update_settings.email", "a@example.org"}},
       {}},
      {"auth",
       [&] { return AuthenticationProof(*me_, key_, "session-1", 3600); },
       {{"auth.session", "session-1"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    base::Result<W> payload = c.build();
    // An ASSERT, because the checks that follow read the payload and mean nothing without it.
    ASSERT_TRUE(payload.ok()) << payload.error().Message();
    W body = payload->AtKey("body");
    EXPECT_EQ(body.AtKey("type").GetString().value(), c.type);
    EXPECT_EQ(body.AtPath("key.username").GetString().value(), "alice");
    EXPECT_EQ(body.AtPath("key.uid").GetString().value(), UsernameToUID("alice").String());
    EXPECT_EQ(payload->AtKey("seqno").GetInt64().value(), 1) << "a user without a chain starts one";
    // A missing path yields "?", or -1 for numbers, so it shows as an ordinary mismatch with its
    // path and the remaining checks still run.
    for (const auto& [path, want] : c.strings) EXPECT_EQ(body.AtPath(path).GetString().value_or("?"), want) << path;
    for (const auto& [path, want] : c.ints) EXPECT_EQ(body.AtPath(path).GetInt64().value_or(-1), want) << path;
    // Each payload has to survive signing, import and verification, not only hold the right
    // fields.
    std::shared_ptr<TypedChainLink> typed = ReadBack(*payload);
    ASSERT_TRUE(typed);
    // The type of the typed link is compared only for untrack and revoke; for the other rows it is
    // enough that a typed link comes back.
    if (c.type == "untrack" || c.type == "revoke") {
      EXPECT_EQ(typed->Type(), c.type);
    }
  }
}

TEST_F(LinkBuildersTest, AuthenticationCarriesAFreshNonceAndItsExpiry) {
  W first = AuthenticationProof(*me_, key_, "s", 120).value();
  W second = AuthenticationProof(*me_, key_, "s", 120).value();
  const std::string nonce = first.AtPath("body.auth.nonce").GetString().value();
  // 16 random bytes in hex, two digits each.
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Both calls had the same arguments, so the difference can only come from the random source.
  EXPECT_NE(nonce, second.AtPath("body.auth.nonce").GetString().value());
  // Read from the top level of the payload, where the envelope puts it, and not from "body".
  EXPECT_EQ(first.AtKey("expire_in").GetInt64().value(), 120);
}

TEST_F(LinkBuildersTest, RevokingAnUnknownDeviceGivesNoPayload) {
  // An empty key list is accepted by the builder, so the failed device lookup is what stops this
  // one.
  base::Result<W> payload = RevokeKeysProof(*me_, key_, {}, oxbeam1::DeviceID("0123456789abcdef0123456789abcd18"), nullptr);
  EXPECT_FALSE(payload.ok());
}

TEST_F(LinkBuildersTest, TrackingProofCarriesTheTrackedUsersStatement) {
  const NaclSigningKeyPair bob_signer = testing::TestSigner(5);
  // Three links signed by bob's own key. LoadedUser serves them as his chain, so the tail values
  // expected below come from links[2].
  const std::vector<testing::BuiltLink> links = testing::BuildChain(bob_signer, 3, "bob");
  std::shared_ptr<UserStandard> bob = LoadedUser("bob", bob_signer, links);
  // The statement has a "key" part only for a user with an active key, so this has to hold before
  // that part is checked.
  ASSERT_TRUE(bob->HasActiveKey());
  // The identify found bob's proof on a service.
  testing::LinkSpec spec;
  spec.username = "bob";
  // The proof follows on from the third link but is not part of the chain that was loaded, so
  // "seq_tail" still has to say 3.
  spec.seqno = 4;
  spec.prev = links[2].id;
  spec.type = "web_service_binding";
  spec.extra = {{"body.service", W::Unmarshal(R"({"name":"github","username":"bob"})").value()}};
  const testing::BuiltLink proof_link = testing::BuildLink(bob_signer, spec);
  SigChain bob_chain(&t_.g(), bob->id, bob->GetNormalizedName());
  std::shared_ptr<ChainLink> proof = ImportLinkFromServer(t_.g(), &bob_chain, proof_link.record, {}).value();
  // The import gives a general link. The cast checks that a service binding becomes a remote proof
  // link, which is what LinkCheckResult takes.
  auto social = std::dynamic_pointer_cast<RemoteProofChainLink>(NewTypedChainLink(*proof).first);
  ASSERT_TRUE(social);
  IdentifyOutcome outcome;
  // One check in the outcome becomes one entry in "remote_proofs".
  outcome.ProofChecks.push_back(std::make_shared<LinkCheckResult>(LinkCheckResult{.link = social}));

  base::Result<W> payload = TrackingProofFor(*me_, key_, *bob, outcome.TrackingStatement());
  ASSERT_TRUE(payload.ok()) << payload.error().Message();
  W track = payload->AtPath("body.track");
  EXPECT_EQ(payload->AtPath("body.type").GetString().value(), "track");
  EXPECT_EQ(track.AtPath("key.kid").GetString().value(), bob_signer.GetKID().String());
  EXPECT_TRUE(track.AtPath("key.key_fingerprint").IsNil()) << "a NaCl eldest key has no fingerprint";
  EXPECT_TRUE(track.AtKey("pgp_keys").IsNil()) << "no PGP keys, no list";
  EXPECT_EQ(track.AtPath("seq_tail.seqno").GetInt64().value(), 3);
  // The payload hash of the tail is the link id, so hash and signature id both have to match
  // links[2].
  EXPECT_EQ(track.AtPath("seq_tail.payload_hash").GetString().value(), links[2].id.String());
  EXPECT_EQ(track.AtPath("seq_tail.sig_id").GetString().value(), links[2].sig_id.String());
  EXPECT_EQ(track.AtPath("basics.username").GetString().value(), "bob");
  EXPECT_EQ(track.AtPath("basics.id_version").GetInt64().value(), 4);
  EXPECT_EQ(track.AtPath("basics.last_id_change").GetInt64().value(), 1500000000);
  EXPECT_EQ(track.AtKey("id").GetString().value(), UsernameToUID("bob").String());
  // "curr" is the id of the proof's own link and not that of bob's tail.
  EXPECT_EQ(track.AtPath("remote_proofs.0.curr").GetString().value(), proof_link.id.String());
  EXPECT_EQ(track.AtPath("remote_proofs.0.remote_key_proof.check_data_json.name").GetString().value(), "github");
  EXPECT_EQ(track.AtPath("remote_proofs.0.sig_type").GetInt64().value(), 2);
  // Only one proof was put into the outcome, so there must be no second entry.
  EXPECT_TRUE(track.AtPath("remote_proofs.1").IsNil());

  // Import and verification also have to accept the nested statement.
  std::shared_ptr<TypedChainLink> typed = ReadBack(*payload);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->Type(), "track");
}

// Keyrings that hold one device signing key.
class OneKeyKeyrings : public Keyrings {
 public:
  // The one key is wrapped in a fake SKB. GetSecretKeyLocked hands it out for any request, while
  // the other lookups fail with the error from none().
  explicit OneKeyKeyrings(std::shared_ptr<GenericKey> key) : skb_(std::make_shared<testing::FakeSKB>()) {
    skb_->key = std::move(key);
  }
  base::Result<std::shared_ptr<SKB>> GetSecretKeyLocked(LoginContext*, const SecretKeyArg&) override {
    return std::shared_ptr<SKB>(skb_);
  }
  // Failing here, and in the lookups below, means that code which takes another route to the key
  // shows up as an error.
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithPrompt(const SecretKeyPromptArg&) override { return none(); }
  base::Result<std::pair<std::shared_ptr<GenericKey>, std::shared_ptr<SKB>>> GetSecretKeyAndSKBWithPrompt(
      const SecretKeyPromptArg&) override {
    return none();
  }
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithoutPrompt(LoginContext*, const SecretKeyArg&) override {
    return none();
  }
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithStoredSecret(LoginContext*, const SecretKeyArg&,
                                                                         const User&, SecretRetriever&) override {
    return none();
  }
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithPassphrase(LoginContext*, std::shared_ptr<User>,
                                                                       const std::string&, SecretStorer*) override {
    return none();
  }

 private:
  static base::Error none() { return base::NewError("not in these tests"); }
  std::shared_ptr<testing::FakeSKB> skb_;
};

TEST_F(LinkBuildersTest, TheTrackStatementIsSignedByTheDeviceKey) {
  IdentifyOutcome outcome;
  // No keyrings are configured yet, so the key lookup fails, and its message has to come through
  // unchanged.
  EXPECT_EQ(TrackStatementJSON(*me_, *bob_, outcome).error().Message(), "no keyrings in this program");

  // The maker has to be replaced before ConfigureKeyring, which then sets up the keyrings with
  // `key_`.
  Makers().NewKeyrings = [this](GlobalContext&) { return std::make_shared<OneKeyKeyrings>(key_); };
  ASSERT_FALSE(t_.g().ConfigureKeyring());
  base::Result<std::string> text = TrackStatementJSON(*me_, *bob_, outcome);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  W statement = W::Unmarshal(*text).value();
  EXPECT_EQ(statement.AtPath("body.type").GetString().value(), "track");
  // The test passes no key to TrackStatementJSON, so this id shows that the key was found through
  // the keyrings.
  EXPECT_EQ(statement.AtPath("body.key.kid").GetString().value(), key_->GetKID().String());
  EXPECT_EQ(statement.AtPath("body.track.basics.username").GetString().value(), "bob");
}

TEST_F(LinkBuildersTest, TrackingAUserWithoutAKeyOrChain) {
  // No eldest key in the leaf, no chain, and basics whose versions are not numbers.
  std::shared_ptr<UserStandard> carol = User("carol", R"(,"id_version":"four")");
  // Makes sure that carol really is the case without a key, or the Nil checks below would prove
  // nothing.
  ASSERT_FALSE(carol->HasActiveKey());

  // The missing key does not fail the statement: the parts that cannot be made are left out and
  // the rest is still written.
  base::Result<W> payload = TrackingProofFor(*me_, key_, *carol, IdentifyOutcome().TrackingStatement());
  ASSERT_TRUE(payload.ok()) << payload.error().Message();
  W track = payload->AtPath("body.track");
  EXPECT_TRUE(track.AtKey("key").IsNil()) << "no active key, no key part";
  EXPECT_TRUE(track.AtKey("seq_tail").IsNil());
  EXPECT_EQ(track.AtKey("id").GetString().value(), UsernameToUID("carol").String());
  // The list is present but empty, unlike "key" and "seq_tail", which are left out.
  EXPECT_EQ(track.AtKey("remote_proofs").Marshal().value(), "[]") << "no proofs found, an empty list";

  // Called on their own, the helpers behind the statement show what it passes over: the key helper
  // reports an error where TrackingProofFor succeeded.
  base::Error err;
  (void)ToTrackingStatementKey(*carol, &err);
  EXPECT_EQ(err.Message(), "User carol doesn't have an active key");
  EXPECT_TRUE(ToTrackingStatementSeqTail(*carol).IsNil());
  // The name is still written although the versions cannot be read.
  W basics = ToTrackingStatementBasics(*carol, &err);
  EXPECT_EQ(basics.AtKey("username").GetString().value(), "carol");
  // "four" is text and not a number, so the field is dropped and not copied. "last_id_change" was
  // never given and is absent as well.
  EXPECT_TRUE(basics.AtKey("id_version").IsNil());
  EXPECT_TRUE(basics.AtKey("last_id_change").IsNil());
  // Without PGP keys there is no value at all, which differs from an empty list.
  EXPECT_FALSE(ToTrackingStatementPGPKeys(*carol, &err).has_value());
}

}  // namespace
}  // namespace libob
