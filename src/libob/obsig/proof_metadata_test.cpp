/*
 * Checks payload building, key sections and signing, first field by field and then as a round
 * trip. The fixture's Meta describes a first link by alice under key_, and Serve signs a payload
 * and imports it as a server record into her chain. Tests adjust the metadata or the body before
 * signing, because the signature fixes the text.
 */
#include "libob/obsig/proof_metadata.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/sig_chain.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/sigchain/typed_chain_link.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

using W = jsonw::Wrapper;

class ProofMetadataTest : public ::testing::Test {
 protected:
  // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The
  // fixture is constructed anew for each test, so both 0 and 1 have to pass.
  ProofMetadataTest() { EXPECT_GE(sodium_init(), 0); }

  // Me stays null, so the signer comes from SigningUser and no loaded sig chain is consulted.
  // Seqno 1 lets ToJSON succeed without a prev.
  ProofMetadata Meta(std::string type) {
    return ProofMetadata{.SigningUser = UserBasic{.uid = UsernameToUID("alice"), .username = "alice"},
                         .Seqno = 1,
                         .LinkType = std::move(type),
                         .SigningKey = key_};
  }

  // The payload signed and served back as a link of alice's chain.
  std::shared_ptr<ChainLink> Serve(const W& payload) {
    base::Result<SignedJSON> signed_json = SignJSON(payload, *key_);
    EXPECT_TRUE(signed_json.ok()) << signed_json.error().Message();
    W record = W::NewDictionary();
    EXPECT_FALSE(record.SetKey("payload_hash", W::NewString(signed_json->linkID.String())));
    // Marshals the unchanged payload again, which has to give the very text SignJSON hashed and
    // signed; otherwise payload_hash and sig would not belong to it.
    EXPECT_FALSE(record.SetKey("payload_json", W::NewString(*payload.Marshal())));
    EXPECT_FALSE(record.SetKey("sig", W::NewString(signed_json->sig)));
    EXPECT_FALSE(record.SetKey("sig_id", W::NewString(signed_json->id.String())));
    base::Result<std::shared_ptr<ChainLink>> link = ImportLinkFromServer(t_.g(), &chain_, record, oxbeam1::UID());
    EXPECT_TRUE(link.ok()) << link.error().Message();
    // EXPECT_TRUE does not stop the test, so a failed import returns null and the caller has to
    // assert on the pointer.
    return link.ok() ? *link : nullptr;
  }

  std::shared_ptr<NaclSigningKeyPair> key_ = std::make_shared<NaclSigningKeyPair>(testing::TestSigner(1));
  // Declared before chain_, which takes the address of this context's globals: members are built
  // in declaration order and destroyed in reverse, so the context outlives the chain.
  testing::APITestContext t_;
  SigChain chain_{&t_.g(), UsernameToUID("alice"), NewNormalizedUsername("alice")};
};

// Runs the position rules through a table, then the missing-prev error, then explicit values that
// replace the defaults.
TEST_F(ProofMetadataTest, EnvelopeDefaultsAndPositions) {
  LinkID prev = ComputeLinkID(base::AsBytes(std::string("earlier")));
  struct Case {
    const char* name;
    oxbeam1::Seqno seqno;
    LinkID prev;
    oxbeam1::Seqno want_seqno;
    bool want_prev;
  };
  // Columns are name, seqno and prev as given, then the seqno wanted and whether prev is written.
  // The second row passes a real ID at seqno 1 and still wants null. The last uses seqno 0 with no
  // user, so there is no chain to continue and it becomes 1.
  const Case cases[] = {
      {"first link", 1, LinkID(), 1, false},
      {"first link ignores a prev", 1, prev, 1, false},
      {"later link", 3, prev, 3, true},
      {"unset without a user starts the chain", 0, LinkID(), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProofMetadata meta = Meta("eldest");
    meta.Seqno = c.seqno;
    meta.PrevLinkID = c.prev;
    base::Result<W> payload = meta.ToJSON(t_.g());
    ASSERT_TRUE(payload.ok()) << payload.error().Message();
    EXPECT_EQ(payload->AtKey("seqno").GetInt64().value(), c.want_seqno);
    if (c.want_prev) {
      EXPECT_EQ(payload->AtKey("prev").GetString().value(), prev.String());
    } else {
      EXPECT_TRUE(payload->AtKey("prev").IsNil());
    }
    EXPECT_EQ(payload->AtKey("tag").GetString().value(), "signature");
    // CreationTime is 0 in Meta, so ctime comes from the context's clock.
    EXPECT_EQ(payload->AtKey("ctime").GetInt64().value(), t_.clock().Now().Unix());
    EXPECT_EQ(payload->AtKey("expire_in").GetInt64().value(), kDefaultExpireIn);
    EXPECT_EQ(payload->AtPath("client.version").GetString().value(), "1.0.27");
    EXPECT_EQ(payload->AtPath("body.version").GetInt64().value(), 1);
    EXPECT_EQ(payload->AtPath("body.type").GetString().value(), "eldest");
    EXPECT_EQ(payload->AtPath("body.key.kid").GetString().value(), key_->GetKID().String());
    EXPECT_EQ(payload->AtPath("body.key.username").GetString().value(), "alice");
    // AtKey reads an absent field as nil; SeqType 0 is not written.
    EXPECT_TRUE(payload->AtKey("seq_type").IsNil());
  }

  ProofMetadata late = Meta("eldest");
  // Seqno 2 with the default, nil PrevLinkID must fail instead of producing a link that names no
  // predecessor.
  late.Seqno = 2;
  base::Result<W> failed = late.ToJSON(t_.g());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "can't have a seqno > 1 without a prev value");

  ProofMetadata set = Meta("eldest");
  set.CreationTime = 1500000000;
  set.ExpireIn = 60;
  set.SigVersion = 2;
  // Any value but 0 and 1 makes the field appear.
  set.SeqType = 3;
  W explicit_payload = set.ToJSON(t_.g()).value();
  EXPECT_EQ(explicit_payload.AtKey("ctime").GetInt64().value(), 1500000000);
  EXPECT_EQ(explicit_payload.AtKey("expire_in").GetInt64().value(), 60);
  EXPECT_EQ(explicit_payload.AtPath("body.version").GetInt64().value(), 2);
  EXPECT_EQ(explicit_payload.AtKey("seq_type").GetInt64().value(), 3);
}

TEST_F(ProofMetadataTest, KeySectionWritesOnlyWhatIsSet) {
  std::shared_ptr<NaclSigningKeyPair> parent = std::make_shared<NaclSigningKeyPair>(testing::TestSigner(2));
  KeySection bare{.Key = key_};
  W obj = bare.ToJSON().value();
  // Comparing the whole text proves that no other field slipped in, which checks on single keys
  // could not show.
  EXPECT_EQ(obj.Marshal().value(), "{\"kid\":\"" + key_->GetKID().String() + "\"}");

  KeySection full{.Key = key_,
                  .EldestKID = parent->GetKID(),
                  .ParentKID = parent->GetKID(),
                  .HasRevSig = true,
                  .SigningUser = UserBasic{.uid = UsernameToUID("bob"), .username = "bob"},
                  .PerUserKeyGeneration = 4};
  obj = full.ToJSON().value();
  EXPECT_EQ(obj.AtKey("eldest_kid").GetString().value(), parent->GetKID().String());
  EXPECT_EQ(obj.AtKey("parent_kid").GetString().value(), parent->GetKID().String());
  // HasRevSig is true while RevSig is still empty, so the field holds null until the signature is
  // set below.
  EXPECT_TRUE(obj.AtKey("reverse_sig").IsNil());
  EXPECT_EQ(obj.AtKey("host").GetString().value(), "oxbeam.io");
  EXPECT_EQ(obj.AtKey("uid").GetString().value(), UsernameToUID("bob").String());
  EXPECT_EQ(obj.AtKey("generation").GetInt64().value(), 4);
  // key_ is a NaCl pair, not a PGP bundle, so no fingerprint is written.
  EXPECT_TRUE(obj.AtKey("fingerprint").IsNil());

  full.RevSig = "reverse";
  EXPECT_EQ(full.ToJSON().value().AtKey("reverse_sig").GetString().value(), "reverse");
  // A section without a key returns an error before the key is dereferenced.
  EXPECT_FALSE(KeySection{}.ToJSON().ok());
}

// Each payload goes through signing, import, verification and typed parsing, so a field the parser
// needs but the builder misses shows up here.
TEST_F(ProofMetadataTest, SignedPayloadsParseBackAsTheirLinkType) {
  struct Case {
    std::string type;
    // Dotted paths inside the body with the values to store there, which are the parts ToJSON does
    // not write itself.
    std::vector<std::pair<std::string, W>> section;
    std::string want_type;
  };
  const Case cases[] = {
      {"eldest", {}, "eldest"},
      {"revoke", {{"revoke.sig_ids", W::NewArray(0)}}, "revoke"},
      {"untrack",
       {{"untrack.basics.username", W::NewString("bob")}, {"untrack.id", W::NewString(UsernameToUID("bob").String())}},
       "untrack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    W payload = Meta(c.type).ToJSON(t_.g()).value();
    // The body is taken out, extended and set back, so the additions reach the payload whether or
    // not AtKey shares storage with it. This has to happen before Serve signs.
    W body = payload.AtKey("body");
    for (const auto& [path, value] : c.section) ASSERT_FALSE(body.SetValueAtPath(path, value));
    ASSERT_FALSE(payload.SetKey("body", body));
    std::shared_ptr<ChainLink> link = Serve(payload);
    ASSERT_TRUE(link);
    // VerifyLink returns an error object, so false means success.
    EXPECT_FALSE(link->VerifyLink()) << "the signature checks with our own key";
    EXPECT_EQ(link->GetSeqno(), 1);
    EXPECT_EQ(link->GetKID().String(), key_->GetKID().String());
    auto [typed, warning] = NewTypedChainLink(*link);
    EXPECT_FALSE(warning);
    EXPECT_EQ(typed->Type(), c.want_type);
  }
}

TEST_F(ProofMetadataTest, SignJSONCoversTheCompactEscapedText) {
  W payload = W::NewDictionary();
  // Set in the order b, a, so the expected text also shows that marshalling sorts the keys.
  ASSERT_FALSE(payload.SetKey("b", W::NewString("<a&b>")));
  ASSERT_FALSE(payload.SetKey("a", W::NewInt64(1)));
  const std::string text = R"({"a":1,"b":"\u003ca\u0026b\u003e"})";
  ASSERT_EQ(payload.Marshal().value(), text);
  SignedJSON signed_json = SignJSON(payload, *key_).value();
  EXPECT_EQ(signed_json.linkID, ComputeLinkID(base::AsBytes(text)));
  // Verification recomputes the signature ID, which has to equal the one signing returned.
  base::Result<oxbeam1::SigID> verified = key_->VerifyString(base::Context::Background(), signed_json.sig, base::AsBytes(text));
  ASSERT_TRUE(verified.ok()) << verified.error().Message();
  EXPECT_EQ(verified->String(), signed_json.id.String());
}

}  // namespace
}  // namespace libob
