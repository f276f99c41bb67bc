/*
 * Checks which typed form a chain link's payload gives and what that form answers about keys,
 * devices, revocation and reverse signatures. The fixture signs a record, imports it into one
 * chain and holds on to it, because a typed link only points back at its chain link. Typing goes
 * through NewTypedChainLink, which stores its result on the link, so only the first call for a
 * link can bring a warning. RecordingTable takes the place of the identity table and shows what an
 * insertion adds.
 */
#include "libob/sigchain/typed_chain_link.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>

#include "codec/testing/bytes.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/sig_errors.h"
#include "libob/sigchain/remote_proof_links.h"
#include "libob/sigchain/sig_chain.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/sigchain/typed_link_table.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

using testing::BuildLink;
using testing::LinkSpec;
using W = jsonw::Wrapper;

// Valid base-58 addresses: a bitcoin one and a zcash transparent one.
constexpr char kBitcoin[] = "173LyQTzYp4YaRvxCy7NAKwaeRdcyjnHTG";
// The bytes that pkhash must hold once the bitcoin address above has been parsed.
constexpr char kBitcoinHash[] = "004242424242424242424242424242424242424242";
constexpr char kZcashT[] = "t3QbxuHNa53AXGEgHGVb5imQS3c7RNSREhV";

W Str(const std::string& s) { return W::NewString(s); }
// The result is dereferenced unchecked, so the text must be valid JSON.
W ParseJson(const std::string& text) { return *W::Unmarshal(text); }

// Records what the links do to a table.
class RecordingTable : public TypedLinkTable {
 public:
  void insertLink(const std::shared_ptr<TypedChainLink>& link) override { links.push_back(link); }
  // A proof is recorded in both lists from this one call. Tracks and coins differ: their links
  // reach `links` through a separate insertLink call.
  void insertRemoteProof(const std::shared_ptr<RemoteProofChainLink>& link) override {
    insertLink(link);
    proofs.push_back(link);
  }
  void appendCryptocurrency(const std::shared_ptr<CryptocurrencyChainLink>& link) override { coins.push_back(link); }
  // Keyed by the normalized name, the same key tracksOf looks up, so differences in case do not
  // split a user's tracks.
  void appendTrack(const std::shared_ptr<TrackChainLink>& link) override { tracks[link->whomUsername.String()].push_back(link); }
  const std::vector<std::shared_ptr<TrackChainLink>>* tracksOf(const NormalizedUsername& name) const override {
    auto it = tracks.find(name.String());
    // Null, not an empty list, stands for a user who was never tracked;
    // UntrackChainLink::insertIntoTable tests for exactly that.
    return it == tracks.end() ? nullptr : &it->second;
  }

  std::vector<std::shared_ptr<TypedChainLink>> links;
  std::vector<std::shared_ptr<RemoteProofChainLink>> proofs;
  std::vector<std::shared_ptr<CryptocurrencyChainLink>> coins;
  std::map<std::string, std::vector<std::shared_ptr<TrackChainLink>>> tracks;
};

class TypedChainLinkTest : public ::testing::Test {
 protected:
  // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on failure.
  // The constructor runs once per test, so 1 has to pass too.
  TypedChainLinkTest() { EXPECT_GE(sodium_init(), 0); }

  GlobalContext& g() { return t_.g(); }

  // A chain link of the chain, imported from a server record built from `spec`.
  ChainLink& Link(LinkSpec spec) {
    // The position in links_ decides the seqno and overrides the one in the spec: the first call
    // in a test makes seqno 1, the second 2. The prev is left as the spec has it, which is nil in
    // these tests.
    spec.seqno = static_cast<oxbeam1::Seqno>(links_.size() + 1);
    base::Result<std::shared_ptr<ChainLink>> link =
        ImportLinkFromServer(g(), &chain_, BuildLink(signer_, spec).record, oxbeam1::UID());
    EXPECT_TRUE(link.ok()) << link.error().Message();
    links_.push_back(*link);
    // The reference stays valid when links_ grows, because the vector moves shared pointers and
    // not the links they own.
    return *links_.back();
  }
  static LinkSpec Spec(std::string type, std::vector<std::pair<std::string, W>> extra = {}) {
    LinkSpec spec;
    spec.type = std::move(type);
    spec.extra = std::move(extra);
    return spec;
  }
  // Puts the expected debug text together by hand, so that a change in ToDebugString makes the
  // warning checks fail.
  std::string Debug(const ChainLink& link) const {
    return "uid=" + chain_.GetUID().String() + ", seq=" + std::to_string(link.GetSeqno()) +
           ", link=" + link.GetLinkID().String();
  }

  // Signs all links of the fixture, and so is also the key that BuildLink writes to body.key.kid.
  NaclSigningKeyPair signer_ = testing::TestSigner(1);
  // The key being delegated: it appears inside payloads and makes reverse signatures, but does not
  // sign links.
  NaclSigningKeyPair delegated_ = testing::TestSigner(2);
  testing::APITestContext t_;
  // Declaration order matters here. chain_ points into t_ and the links are imported with a
  // pointer to chain_, so links_ is declared last and destroyed first.
  SigChain chain_{&t_.g(), UsernameToUID("alice"), NewNormalizedUsername("alice")};
  std::vector<std::shared_ptr<ChainLink>> links_;
};

TEST_F(TypedChainLinkTest, DispatchesByBodyTypeAndFallsBackToGeneric) {
  const std::string kid = delegated_.GetKID().String();
  const std::string parent = signer_.GetKID().String();
  // Two different IDs of 66 hex digits, 64 repeated ones and a two-digit ending. The revoke case
  // expects them in payload order with a comma between.
  const std::string sig_a = std::string(64, 'a') + "0f", sig_b = std::string(64, 'b') + "0f";
  // The warning is split in two because the link's debug text, which sits in the middle, is known
  // only after the link has been built.
  struct Case {
    std::string name;
    LinkSpec spec;
    std::string type, display;
    // Empty: no warning; else the warning's text after "@<debug>".
    std::string warning_before, warning_after;
  };
  // Some rows look alike but differ on purpose. A device link has its own class yet reports
  // "generic", and it is told apart from a fallback by the missing warning. The same body type
  // gives "self" without body.service and "proof" with it. "Sibkey" shows that type names are
  // case-sensitive, while "Bob" is displayed as "bob" because usernames are normalized. The
  // unknown protocol's warning prints hostname before protocol, although the input has them the
  // other way round.
  const std::vector<Case> cases = {
      {"eldest", Spec("eldest"), "eldest", parent, "", ""},
      {"subkey", Spec("subkey", {{"body.subkey.kid", Str(kid)}, {"body.subkey.parent_kid", Str(parent)}}),
       "subkey", kid, "", ""},
      {"subkey without parent", Spec("subkey", {{"body.subkey.kid", Str(kid)}}), "generic", "unknown",
       "Error in parsing chain Link: Can't get parent_kid for subkey @", ": "},
      {"sibkey without reverse sig", Spec("sibkey", {{"body.sibkey.kid", Str(kid)}}), "generic", "unknown",
       "Error in parsing chain Link: Missing reverse_sig in sibkey delegation: @", ": "},
      {"capital type", Spec("Sibkey"), "generic", "unknown", "Unknown signature type Sibkey @", ""},
      {"empty type", Spec(""), "generic", "unknown", "No type in signature @", ""},
      {"pgp update", Spec("pgp_update", {{"body.pgp_update.kid", Str(kid)}, {"body.pgp_update.full_hash", Str("fh")}}),
       "pgp_update", kid, "", ""},
      {"pgp update without full hash", Spec("pgp_update", {{"body.pgp_update.kid", Str(kid)}}), "generic", "unknown",
       "Error in parsing chain Link: Missing full_hash @", ""},
      {"pgp update without section", Spec("pgp_update"), "generic", "unknown",
       "Error in parsing chain Link: missing pgp_update section @", ""},
      {"per-user key",
       Spec("per_user_key", {{"body.per_user_key", ParseJson(R"({"signing_kid":"01aa","encryption_kid":"01bb",)"
                                                        R"("generation":3,"reverse_sig":"x"})")}}),
       "per_user_key", "01aa + 01bb", "", ""},
      {"per-user key without generation",
       Spec("per_user_key", {{"body.per_user_key", ParseJson(R"({"signing_kid":"01aa","encryption_kid":"01bb"})")}}),
       "generic", "unknown", "Error in parsing chain Link: Can't get generation for per_user_secret @", ": "},
      {"device", Spec("device"), "generic", "unknown", "", ""},
      {"revoke of two", Spec("revoke", {{"body.revoke.sig_ids", ParseJson("[\"" + sig_a + "\",\"" + sig_b + "\"]")}}),
       "revoke", sig_a + "," + sig_b, "", ""},
      {"bitcoin", Spec("cryptocurrency", {{"body.cryptocurrency", ParseJson(R"({"type":"bitcoin","address":")" +
                                                                        std::string(kBitcoin) + "\"}")}}),
       "cryptocurrency", kBitcoin, "", ""},
      {"bitcoin type on a zcash address",
       Spec("cryptocurrency", {{"body.cryptocurrency", ParseJson(R"({"type":"bitcoin","address":")" +
                                                            std::string(kZcashT) + "\"}")}}),
       "generic", "unknown", "Got \"bitcoin\" type but wanted \"zcash.t\" at: ", ""},
      {"track", Spec("track", {{"body.track", ParseJson(R"({"basics":{"username":"Bob"},"id":")" +
                                                   UsernameToUID("bob").String() + "\"}")}}),
       "track", "bob", "", ""},
      {"untrack without uid", Spec("untrack", {{"body.untrack.basics.username", Str("bob")}}), "generic", "unknown",
       "Bad track statement @", ": "},
      {"self signature", Spec("web_service_binding"), "self", "alice", "", ""},
      {"web proof", Spec("web_service_binding", {{"body.service", ParseJson(R"({"protocol":"https:","hostname":"A.org"})")}}),
       "proof", "https://A.org", "", ""},
      {"unknown web protocol",
       Spec("web_service_binding", {{"body.service", ParseJson(R"({"protocol":"ftp:","hostname":"a.org"})")}}), "generic",
       "unknown", R"(Unrecognized Web proof @{"hostname":"a.org","protocol":"ftp:"} @)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one chain, so each gets the next seqno and its own debug text.
    ChainLink& link = Link(c.spec);
    auto [typed, warning] = NewTypedChainLink(link);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->Type(), c.type);
    EXPECT_EQ(typed->ToDisplayString(), c.display);
    if (c.warning_before.empty()) {
      // The streamed text is evaluated only when the expectation fails, which means only when the
      // warning is not null, so the dereference is never reached on a null pointer.
      EXPECT_EQ(warning, nullptr) << warning->Text();
    } else {
      ASSERT_NE(warning, nullptr);
      const std::string prefix = c.warning_before + Debug(link) + c.warning_after;
      // Compares the start only, since the text after it may be a lower-level error whose wording
      // is not fixed here. substr stops at the end of a shorter text, which then fails the
      // comparison without throwing.
      EXPECT_EQ(warning->Text().substr(0, prefix.size()), prefix);
    }
    // Typed once: the second call gives the stored form and no warning.
    auto [again, second_warning] = NewTypedChainLink(link);
    // Compares pointers: the stored object itself must come back, not an equal one.
    EXPECT_EQ(again, typed);
    EXPECT_EQ(second_warning, nullptr);
  }
}

TEST_F(TypedChainLinkTest, KeyKindsAnswerTheVerifiersQuestions) {
  const std::string kid = delegated_.GetKID().String();
  // The order of these four calls sets the seqnos: eldest 1, subkey 2, per-user key 3, PGP update
  // 4.
  ChainLink& eldest = Link(Spec("eldest", {{"body.key.full_hash", Str("eh")}}));
  ChainLink& sub = Link(Spec("subkey", {{"body.subkey.kid", Str(kid)}, {"body.subkey.parent_kid", Str("01ff")}}));
  ChainLink& puk = Link(Spec("per_user_key", {{"body.per_user_key", ParseJson(R"({"signing_kid":"01aa","encryption_kid":)"
                                                                     R"("01bb","generation":3,"reverse_sig":"x"})")}}));
  ChainLink& pgp =
      Link(Spec("pgp_update", {{"body.pgp_update.kid", Str(kid)}, {"body.pgp_update.full_hash", Str("ph")}}));

  auto e = NewTypedChainLink(eldest).first;
  EXPECT_EQ(e->GetRole(), KeyRole::kSibkey);
  // An eldest link delegates the key that signed it, so the delegated KID is the signer's and not
  // that of delegated_.
  EXPECT_EQ(e->GetDelegatedKid().String(), signer_.GetKID().String());
  EXPECT_EQ(e->GetPGPFullHash(), "eh");
  EXPECT_FALSE(e->GetDevice().has_value());
  EXPECT_TRUE(e->IsInCurrentFamily(signer_.GetKID()));
  // An empty KID is what a user without a named eldest key would pass, and it must match nothing.
  EXPECT_FALSE(e->IsInCurrentFamily(oxbeam1::KID()));

  auto s = NewTypedChainLink(sub).first;
  EXPECT_EQ(s->GetRole(), KeyRole::kSubkey);
  EXPECT_EQ(s->GetParentKid().String(), "01ff");

  // The cast is needed because ToPerUserKey is not part of the base interface; a null result would
  // mean the link had fallen back to generic.
  auto p = std::dynamic_pointer_cast<PerUserKeyChainLink>(NewTypedChainLink(puk).first);
  ASSERT_NE(p, nullptr);
  // The per-user key class overrides neither GetRole nor GetDelegatedKid, so it answers as a link
  // that delegates nothing, although it carries two KIDs.
  EXPECT_EQ(p->GetRole(), KeyRole::kNone);
  EXPECT_FALSE(p->GetDelegatedKid().Exists());
  oxbeam1::PerUserKey record = p->ToPerUserKey();
  EXPECT_EQ(record.Gen, 3);
  // This 3 is the link's place in the chain, as the third link built above. The 3 in Gen comes
  // from the payload's generation, so adding a link before it would change this value and not that
  // one.
  EXPECT_EQ(record.Seqno, 3);
  EXPECT_EQ(record.SigKID.String(), "01aa");
  EXPECT_EQ(record.SignedByKID.String(), signer_.GetKID().String());

  auto u = NewTypedChainLink(pgp).first;
  EXPECT_EQ(u->GetPGPFullHash(), "ph");
  // The update has a full hash but no role: it refreshes a key and does not delegate one.
  EXPECT_EQ(u->GetRole(), KeyRole::kNone);
}

TEST_F(TypedChainLinkTest, DeviceRecords) {
  ChainLink& device = Link(Spec("device"));
  // An eldest link despite the variable's name. It has a device with all three fields, to contrast
  // with the two links that have none.
  ChainLink& sibkey = Link(Spec("eldest", {{"body.device", ParseJson(R"({"id":"aa","name":"laptop","type":"desktop"})")}}));
  ChainLink& revoke = Link(Spec("revoke"));

  // A device link without a device holds the record of JSON null, with the
  // link's times.
  std::optional<Device> d = NewTypedChainLink(device).first->GetDevice();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Description, std::nullopt);
  EXPECT_EQ(d->CTime, device.GetCTime().UnixMilli());
  // Both times are taken from the link, so a new record starts with equal creation and
  // modification times.
  EXPECT_EQ(d->MTime, d->CTime);

  std::optional<Device> named = NewTypedChainLink(sibkey).first->GetDevice();
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->Description, "laptop");
  EXPECT_EQ(named->CTime, sibkey.GetCTime().UnixMilli());
  // A revoke link without a device has none at all, whereas the device link above still holds a
  // record. Callers can therefore take a present device on a revoke link as one the payload named.
  EXPECT_FALSE(NewTypedChainLink(revoke).first->GetDevice().has_value());
}

TEST_F(TypedChainLinkTest, CryptocurrencyJoinsTheTableList) {
  ChainLink& link = Link(Spec("cryptocurrency", {{"body.cryptocurrency", ParseJson(R"({"type":"bitcoin","address":")" +
                                                                              std::string(kBitcoin) + "\"}")}}));
  // Has a type but no address, so parsing fails at the missing field and never reaches the address
  // check.
  ChainLink& bad = Link(Spec("cryptocurrency", {{"body.cryptocurrency.type", Str("bitcoin")}}));
  auto typed = std::dynamic_pointer_cast<CryptocurrencyChainLink>(NewTypedChainLink(link).first);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->typ, CryptocurrencyType::CryptocurrencyTypeBTC);
  EXPECT_EQ(typed->pkhash, codec::testing::FromHex(kBitcoinHash));
  RecordingTable table;
  // One call must reach two lists: the general one, as for other links, and the list of coins.
  typed->insertIntoTable(table);
  ASSERT_EQ(table.links.size(), 1u);
  ASSERT_EQ(table.coins.size(), 1u);
  EXPECT_EQ(table.coins[0], typed);

  // A missing address is the JSON reader's own error, not a chain-link error.
  base::Result<std::shared_ptr<CryptocurrencyChainLink>> parsed = ParseCryptocurrencyChainLink(bad);
  // The parser is called directly because NewTypedChainLink would turn the error into a generic
  // link with a warning, and the error's type could no longer be examined.
  ASSERT_FALSE(parsed.ok());
  EXPECT_FALSE(base::isType<ChainLinkError>(parsed.error()));
}

TEST_F(TypedChainLinkTest, ReverseSignatures) {
  const std::string path = "body.sibkey.reverse_sig";
  LinkSpec good = Spec("sibkey", {{"body.sibkey.kid", Str(delegated_.GetKID().String())}});
  // With these two fields set, BuildLink signs the payload with null at the path and then stores
  // the signature there, which is the form VerifyReverseSig expects.
  good.reverse_signer = delegated_;
  good.reverse_sig_path = path;
  ChainLink& link = Link(good);

  auto sibkey = std::dynamic_pointer_cast<SibkeyChainLink>(NewTypedChainLink(link).first);
  ASSERT_NE(sibkey, nullptr);
  // A base::Error converts to true when it holds an error, so EXPECT_FALSE here means that the
  // signature was accepted.
  EXPECT_FALSE(VerifyReverseSig(g(), delegated_, path, *link.payloadJSON, sibkey->reverseSig));

  // The same statement signed with its keys in another order still matches.
  W reordered = *makeDeepCopy(*link.payloadJSON);
  // The field must be null before signing, because the signed statement cannot contain its own
  // signature.
  ASSERT_FALSE(reordered.SetValueAtPath(path, W::NewNil()));
  std::string text = *reordered.Marshal();
  std::string pretty = reordered.MarshalPretty();
  // Makes sure the two texts really differ. If they were equal, the next check would also pass for
  // a verifier that compares raw bytes, when the point is that the parsed JSON is compared.
  ASSERT_NE(text, pretty);
  std::string resigned = delegated_.SignToString(base::AsBytes(pretty))->sig;
  EXPECT_FALSE(VerifyReverseSig(g(), delegated_, path, *link.payloadJSON, resigned));

  struct Case {
    std::string name, sig, want_prefix;
    const GenericKey* key;
  };
  // Takes the null out again and signs with the right key. The signature itself is then valid, and
  // only the comparison with the payload can reject it.
  ASSERT_FALSE(reordered.SetValueAtPath(path, Str("not null")));
  const std::string not_null = delegated_.SignToString(base::AsBytes(*reordered.Marshal()))->sig;
  // The first row passes signature extraction and fails on content; the other two fail earlier, at
  // extraction, so their messages share a prefix. The key pointers refer to fixture members, which
  // outlive the loop.
  const std::vector<Case> cases = {
      {"reverse field not null", not_null, "Error in reverse signature: JSON mismatch: ", &delegated_},
      {"signed by another key", sibkey->reverseSig, "Error in reverse signature: Failed to verify/extract sig: ",
       &signer_},
      {"not a signature", "garbage", "Error in reverse signature: Failed to verify/extract sig: ", &delegated_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = VerifyReverseSig(g(), *c.key, path, *link.payloadJSON, c.sig);
    // The error's type is checked as well as its text, because callers rely on every failure being
    // a ReverseSigError.
    ASSERT_TRUE(base::isType<ReverseSigError>(err));
    EXPECT_EQ(err.Message().substr(0, c.want_prefix.size()), c.want_prefix);
  }
}

TEST_F(TypedChainLinkTest, RevokedFlagIsTheChainLinks) {
  ChainLink& link = Link(Spec("eldest"));
  ChainLink& by = Link(Spec("revoke"));
  auto typed = NewTypedChainLink(link).first;
  EXPECT_FALSE(typed->IsRevoked());
  // Called by hand, without a table or a matching sig ID, to show that marking alone flips the
  // state.
  typed->markRevoked(*NewTypedChainLink(by).first);
  // Read once on the chain link and once through the typed link, as both must show the same flag.
  EXPECT_TRUE(link.revoked);
  EXPECT_TRUE(typed->IsRevoked());
  // This describes the kind of link and not its effect: it holds even though the payload here
  // names no signature to revoke.
  EXPECT_TRUE(NewTypedChainLink(by).first->IsRevocationIsh());
  // A copy of the chain link does not carry the typed form pointing at the original.
  EXPECT_EQ(link.Copy().typed, nullptr);
}

}  // namespace
}  // namespace libob
