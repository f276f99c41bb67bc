/*
 * Builds signed links from a LinkSpec, imports them as server records and checks what unpacking,
 * storing, copying and verifying make of them. Each fixture is first checked with libsodium and
 * OpenSSL directly, so that a mistake in the builder can't hide one in the code under test. Table
 * cases then edit the finished record to provoke one particular error. The storage tests go
 * through the context's local database and link cache, and the verification tests pair a link with
 * a small key family made by KeysOf.
 */
#include "libob/sigchain/chain_link.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sodium.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/json_local_db.h"
#include "libob/naclwrap/packet.h"
#include "libob/sigchain/link_cache.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/tables/chain_links.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

using testing::BuildLink;
using testing::BuiltLink;
using testing::LinkSpec;

// Independent oracles: libsodium checks the signature, OpenSSL the link ID.
void CheckFixture(const BuiltLink& link, const NaclSigningKeyPair& signer) {
  base::Result<std::string> sig = link.record.AtKey("sig").GetString();
  ASSERT_TRUE(sig.ok());
  base::Result<OxbeamPacket> packet = DecodeArmoredPacket(*sig);
  ASSERT_TRUE(packet.ok());
  base::Result<NaclSigInfo> info = packet->ToNaclSigInfo();
  ASSERT_TRUE(info.ok());
  const base::Bytes& signed_bytes = link.signed_bytes;
  // The signature is checked over signed_bytes, while the link ID below is a hash of the payload
  // or the outer link. The two inputs differ for a fixture signed with a trailing newline, whose
  // ID still covers the payload without it.
  ASSERT_EQ(crypto_sign_verify_detached(info->Sig.data(), signed_bytes.data(), signed_bytes.size(),
                                        signer.Public.data()),
            0);
  // Format 1 has no outer link, so its ID is the SHA-256 of the payload text; otherwise the outer
  // link is what gets hashed.
  const base::Bytes hashed = link.outer.empty() ? base::Bytes::FromString(link.payload) : link.outer;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(hashed.data(), hashed.size(), digest);
  ASSERT_EQ(link.id, LinkID(base::Bytes(digest, sizeof digest)));
}

class ChainLinkTest : public ::testing::Test {
 protected:
  // sodium_init returns 0 the first time, 1 when the library is already initialized and -1 on
  // failure, so later tests in the same process see 1.
  ChainLinkTest() { EXPECT_GE(sodium_init(), 0); }

  GlobalContext& g() { return t_.g(); }
  // A failed ASSERT inside CheckFixture returns from that helper only. Build still hands back the
  // link, and the test goes on but is marked as failed.
  BuiltLink Build(const LinkSpec& spec) {
    BuiltLink link = BuildLink(signer_, spec);
    CheckFixture(link, signer_);
    return link;
  }
  base::Result<std::shared_ptr<ChainLink>> Import(const jsonw::Wrapper& record) {
    return ImportLinkFromServer(g(), nullptr, record, oxbeam1::UID());
  }
  // A base::Error converts to true when it holds a failure, so ASSERT_FALSE here, and EXPECT_FALSE
  // around the checks further down, mean that the call succeeded.
  static void SetKey(jsonw::Wrapper& w, std::string_view key, const jsonw::Wrapper& v) {
    ASSERT_FALSE(w.SetKey(key, v));
  }

  NaclSigningKeyPair signer_ = testing::TestSigner(1);
  NaclSigningKeyPair other_ = testing::TestSigner(2);
  // The hook makes NewContextLinkCache the maker of the link cache, which the storage tests
  // inspect through GetLinkCache.
  testing::APITestContext t_{[] { Makers().NewLinkCache = &NewContextLinkCache; }};
};

TEST_F(ChainLinkTest, UnpacksBothFormats) {
  const std::string me = signer_.GetKID().String(), them = other_.GetKID().String();
  struct Case {
    std::string name;
    LinkSpec spec;
    std::function<void(jsonw::Wrapper&)> edit;
    std::string err;  // empty: unpacks, with the signer's KID
  };
  auto v2 = [](LinkSpec s) {
    s.sig_version = 2;
    return s;
  };
  // Three sources can name the signing key: the payload, the server's "kid" and the signature. The
  // KID cases set one of them against another and expect the message for that pair. In the short
  // link ID case, 62 hex digits decode to 31 bytes, hence the length in the message.
  const std::vector<Case> cases = {
      {"format 1", LinkSpec{}, nullptr, ""},
      {"format 2", v2(LinkSpec{}), nullptr, ""},
      {"no payload KID, server and signature agree", v2(LinkSpec{.payload_kid = false, .server_kid = me}), nullptr,
       ""},
      {"server KID against payload", LinkSpec{.server_kid = them}, nullptr,
       "Payload KID (" + me + ") doesn't match server KID (" + them + ")."},
      {"server KID against signature", v2(LinkSpec{.payload_kid = false, .server_kid = them}), nullptr,
       "Server KID (" + them + ") doesn't match sig KID (" + me + ")."},
      {"payload KID against signature", v2(LinkSpec{}),
       [&](jsonw::Wrapper& r) {
         // Re-sign nothing: the outer link still names the signer.
         std::string payload = r.AtKey("payload_json").GetString().value();
         // Only the first occurrence of the signer's KID is replaced. The payload then no longer
         // fits its hashes, yet the expected error is about the KIDs, so import has to reach that
         // comparison without rejecting the altered text first.
         payload.replace(payload.find(me), me.size(), them);
         SetKey(r, "payload_json", jsonw::Wrapper::NewString(payload));
       },
       "Payload KID (" + them + ") doesn't match sig KID (" + me + ")."},
      {"short link ID", LinkSpec{},
       [](jsonw::Wrapper& r) { SetKey(r, "payload_hash", jsonw::Wrapper::NewString(std::string(62, 'a'))); },
       "Bad link ID; wrong length: 31"},
      {"bad sig version", LinkSpec{},
       [](jsonw::Wrapper& r) { SetKey(r, "sig_version", jsonw::Wrapper::NewString("two")); }, "*"},
      {"payload without a seqno", LinkSpec{},
       [](jsonw::Wrapper& r) { SetKey(r, "payload_json", jsonw::Wrapper::NewString(R"({"body":{}})")); }, "*"},
      {"no sig", LinkSpec{}, [](jsonw::Wrapper& r) { ASSERT_FALSE(r.DeleteKey("sig")); }, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Build checks the fixture before the edit is applied, so a case that damages its record still
    // starts from a correctly signed link.
    BuiltLink built = Build(c.spec);
    if (c.edit) c.edit(built.record);
    base::Result<std::shared_ptr<ChainLink>> link = Import(built.record);
    if (!c.err.empty()) {
      ASSERT_FALSE(link.ok());
      // A "*" asks for a failure of whatever wording; other texts have to match exactly.
      if (c.err != "*") {
        EXPECT_EQ(link.error().Message(), c.err);
      }
      continue;
    }
    ASSERT_TRUE(link.ok()) << link.error().Message();
    const ChainLink& l = **link;
    EXPECT_EQ(l.GetKID(), signer_.GetKID());
    // Seqno 1 and the user alice are LinkSpec defaults, which none of the succeeding cases
    // override.
    EXPECT_EQ(l.GetSeqno(), 1);
    EXPECT_EQ(l.unpacked->sigVersion, c.spec.sig_version);
    EXPECT_EQ(l.GetUID(), UsernameToUID("alice"));
    EXPECT_EQ(l.GetCTime().Unix(), c.spec.ctime);
    // The spec gives a lifetime, not an end time, so the expected expiry is the sum of ctime and
    // expire_in.
    EXPECT_EQ(l.GetETime().Unix(), c.spec.ctime + c.spec.expire_in);
    EXPECT_TRUE(l.IsEldest());
    EXPECT_TRUE(l.GetPrev().IsNil());
    EXPECT_EQ(l.unpacked->payloadJSONStr, built.payload);
    EXPECT_EQ(l.id, built.id);
    EXPECT_FALSE(l.IsStubbed());
    EXPECT_TRUE(l.NeedsSignature());
  }
}

TEST_F(ChainLinkTest, StubbedLinks) {
  for (const std::string type : {"eldest", "track"}) {
    SCOPED_TRACE(type);
    // Seqno 4 and a real previous ID differ from what an unset field would give, so the checks
    // below can tell a value read from the outer link from a default.
    BuiltLink built = Build(LinkSpec{.seqno = 4, .prev = ComputeLinkID(base::AsBytes("x")), .type = type,
                                     .sig_version = 2});
    base::Result<std::shared_ptr<ChainLink>> link = Import(testing::StubbedRecord(built));
    ASSERT_TRUE(link.ok()) << link.error().Message();
    const ChainLink& l = **link;
    EXPECT_TRUE(l.IsStubbed());
    EXPECT_EQ(l.id, built.id);
    EXPECT_EQ(l.GetSeqno(), 4);
    EXPECT_EQ(l.GetPrev(), ComputeLinkID(base::AsBytes("x")));
    // The creation time and the KID are not available from a stub, so their getters fall back to
    // zero and nil instead of failing.
    EXPECT_TRUE(l.GetCTime().IsZero());
    EXPECT_TRUE(l.GetKID().IsNil());
    EXPECT_TRUE(l.GetRevocations().empty());
    EXPECT_FALSE(l.GetPayloadJSON().has_value());
    // The link type survives stubbing, and it decides the answer: an eldest link needs a signature
    // even as a stub, a track link doesn't.
    EXPECT_EQ(l.NeedsSignature(), type == "eldest");
    EXPECT_FALSE(l.ToMerkleTriple().has_value());
  }
}

// A record without payload_json still imports without error. Success of the import is therefore no
// proof that there is a payload: the seqno reads as 0, and asking for the link type is an error.
TEST_F(ChainLinkTest, RecordWithoutPayload) {
  BuiltLink built = Build(LinkSpec{});
  ASSERT_FALSE(built.record.DeleteKey("payload_json"));
  base::Result<std::shared_ptr<ChainLink>> link = Import(built.record);
  ASSERT_TRUE(link.ok()) << link.error().Message();
  EXPECT_FALSE((*link)->GetPayloadJSON().has_value());
  EXPECT_EQ((*link)->GetSeqno(), 0);
  EXPECT_FALSE((*link)->GetSigchainV2Type().ok());
}

TEST_F(ChainLinkTest, RevocationsAndTypes) {
  const std::string revoked = std::string(64, 'c') + "0f";
  BuiltLink track = Build(LinkSpec{.type = "track", .revoke_sig_id = revoked});
  base::Result<std::shared_ptr<ChainLink>> link = Import(track.record);
  ASSERT_TRUE(link.ok());
  ASSERT_EQ((*link)->GetRevocations().size(), 1u);
  EXPECT_EQ((*link)->GetRevocations()[0].String(), revoked);
  EXPECT_TRUE((*link)->HasRevocations());
  base::Result<SigchainV2Type> type = (*link)->GetSigchainV2Type();
  // The result carries a value and an error together. The type is still reported as track,
  // although the error rejects a revocation on a link of that type.
  EXPECT_EQ(type.value(), SigchainV2TypeTrack);
  EXPECT_EQ(type.error().Message(), "Error in parsing chain Link: invalid chain link of type 3 with a revocation");

  BuiltLink merkle = Build(LinkSpec{.merkle_root_seqno = 77, .merkle_root_hash = "abcd"});
  link = Import(merkle.record);
  ASSERT_TRUE(link.ok());
  EXPECT_EQ((*link)->GetMerkleSeqno(), 77);
  base::Result<std::optional<oxbeam1::HashMeta>> hash = (*link)->GetMerkleHashMeta();
  ASSERT_TRUE(hash.ok());
  ASSERT_TRUE(hash->has_value());
  EXPECT_EQ((*hash)->String(), "abcd");
}

TEST_F(ChainLinkTest, StoreAndReadBack) {
  BuiltLink built = Build(LinkSpec{.sig_version = 2});
  base::Result<std::shared_ptr<ChainLink>> link = Import(built.record);
  ASSERT_TRUE(link.ok());
  // One key is enough to tell restored key infos from empty ones when the link is read back.
  auto infos = std::make_shared<ComputedKeyInfos>();
  infos->InsertLocalEldestKey(signer_.GetKID());
  (*link)->cki = infos;
  (*link)->sigVerified = true;
  base::Result<bool> stored = (*link)->Store(base::Context::Background());
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  EXPECT_TRUE(*stored);
  EXPECT_TRUE((*link)->storedLocally);

  // A clean stored link writes nothing.
  ASSERT_FALSE(g().GetLocalDb()->Delete(DbKey{ObjTypeLink, built.id.String()}));
  // The record was deleted behind the link's back, while storedLocally is still set and dirty is
  // not. Store returns false, and the lookup that follows confirms that the record was not written
  // again.
  stored = (*link)->Store(base::Context::Background());
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE(*stored);
  base::Result<std::optional<jsonw::Wrapper>> raw = g().GetLocalDb()->Get(DbKey{ObjTypeLink, built.id.String()});
  ASSERT_TRUE(raw.ok());
  EXPECT_FALSE(raw->has_value());

  (*link)->dirty = true;
  // With dirty set, the same stored link is written again, which puts back the record that the
  // import below needs.
  ASSERT_TRUE((*link)->Store(base::Context::Background()).ok());
  base::Result<std::shared_ptr<ChainLink>> back = ImportLinkFromStorage(built.id, oxbeam1::UID(), g());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  ASSERT_NE(*back, nullptr);
  EXPECT_TRUE((*back)->sigVerified);
  EXPECT_TRUE((*back)->storedLocally);
  // GetSigCheckCache returns null unless sigVerified is set, so this needs both the flag and the
  // key infos to have come through the database.
  ASSERT_NE((*back)->GetSigCheckCache(), nullptr);
  EXPECT_EQ((*back)->GetSigCheckCache()->Infos.size(), 1u);
  EXPECT_EQ((*back)->GetKID(), signer_.GetKID());
  EXPECT_EQ((*back)->unpacked->sigVersion, 2);
  EXPECT_EQ(g().GetLinkCache()->Len(), 1);

  // The second read comes from the cache, bound to the caller's context.
  base::Result<std::shared_ptr<ChainLink>> cached = ImportLinkFromStorage(built.id, oxbeam1::UID(), g());
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ((*cached)->GStrict(), &g());
  // This compares pointers: the two reads give the caller separate ChainLink objects.
  EXPECT_NE(*cached, *back);

  base::Result<std::shared_ptr<ChainLink>> missing = ImportLinkFromStorage(ComputeLinkID(base::AsBytes("none")),
                                                                          oxbeam1::UID(), g());
  ASSERT_TRUE(missing.ok());
  // A missing record is a success with a null pointer, so callers have to test the pointer as well
  // as the result.
  EXPECT_EQ(*missing, nullptr);
}

TEST_F(ChainLinkTest, StubbedLinkStoresItsOuterLink) {
  BuiltLink built = Build(LinkSpec{.sig_version = 2});
  base::Result<std::shared_ptr<ChainLink>> link = Import(testing::StubbedRecord(built));
  ASSERT_TRUE(link.ok());
  ASSERT_TRUE((*link)->Store(base::Context::Background()).ok());
  base::Result<std::optional<jsonw::Wrapper>> raw = g().GetLocalDb()->Get(DbKey{ObjTypeLink, built.id.String()});
  ASSERT_TRUE(raw.ok() && raw->has_value());
  // The encoded outer link has to come back from the database unchanged, since a stub has no
  // payload from which its seqno, previous ID and type could be read.
  EXPECT_EQ((*raw)->AtKey("s2").GetString().value(), testing::StubbedRecord(built).AtKey("s2").GetString().value());
}

TEST_F(ChainLinkTest, CopyIsIndependent) {
  base::Result<std::shared_ptr<ChainLink>> link = Import(Build(LinkSpec{}).record);
  ASSERT_TRUE(link.ok());
  (*link)->cki = std::make_shared<ComputedKeyInfos>();
  ChainLink copy = (*link)->Copy();
  EXPECT_EQ(copy.GStrict(), nullptr);
  copy.unpacked->seqno = 9;
  // The copy is cleared and the original then gets a key. The copy stays empty only if each has
  // its own map, which is as deep as the copy of the key infos needs to go here.
  copy.cki->Infos.clear();
  (*link)->cki->InsertLocalEldestKey(signer_.GetKID());
  EXPECT_EQ((*link)->GetSeqno(), 1);
  EXPECT_TRUE(copy.cki->Infos.empty());
}

// A key family that knows the signer as an eldest key, active from creation
// until `etime` (0: forever).
struct Keys {
  std::shared_ptr<KeyFamily> kf = std::make_shared<KeyFamily>();
  std::shared_ptr<ComputedKeyInfos> cki = std::make_shared<ComputedKeyInfos>();
};

Keys KeysOf(const NaclSigningKeyPair& signer, int64_t etime = 0) {
  Keys k;
  // The pair is built from the public half alone, which is enough to verify signatures.
  k.kf->SingleKeys[signer.GetKID()] = std::make_shared<NaclSigningKeyPair>(signer.Public);
  k.kf->AllKIDs.insert(signer.GetKID());
  k.cki->InsertLocalEldestKey(signer.GetKID());
  // The entry has to exist before its ETime is set, because at() throws for an unknown key;
  // InsertLocalEldestKey has just added it.
  k.cki->Infos.at(signer.GetKID())->ETime = etime;
  return k;
}

TEST_F(ChainLinkTest, LinkChecks) {
  const LinkSpec base{};
  const std::string fp(40, 'a');
  struct Case {
    std::string name;
    LinkSpec spec;
    std::function<void(jsonw::Wrapper&)> edit;
    Keys keys;
    std::string err;  // empty: every check passes
  };
  auto with = [&](auto change) {
    LinkSpec s = base;
    change(s);
    return s;
  };
  // An edited payload_hash of 64 hex digits is still a well-formed ID, so it passes import and
  // fails only when the hash is compared. For fields that differ between the two layers the
  // message puts the outer value first: outer seqno 2 over payload seqno 1 gives "(2 != 1)".
  const std::vector<Case> cases = {
      {"format 1", base, nullptr, KeysOf(signer_), ""},
      {"format 2", with([](LinkSpec& s) { s.sig_version = 2; }), nullptr, KeysOf(signer_), ""},
      {"hash mismatch", base,
       [](jsonw::Wrapper& r) { ASSERT_FALSE(r.SetKey("payload_hash", jsonw::Wrapper::NewString(std::string(64, 'b')))); },
       KeysOf(signer_), "hash mismatch in verifyHashV1"},
      {"format 2 hash mismatch", with([](LinkSpec& s) { s.sig_version = 2; }),
       [](jsonw::Wrapper& r) { ASSERT_FALSE(r.SetKey("payload_hash", jsonw::Wrapper::NewString(std::string(64, 'b')))); },
       KeysOf(signer_), "Sigchain V2 hash mismatch error"},
      {"outer seqno differs", with([](LinkSpec& s) { s.sig_version = 2, s.outer_seqno = 2; }), nullptr,
       KeysOf(signer_), "Mismatched field in sigchain v2 link: seqno field: (2 != 1)"},
      {"outer type differs", with([](LinkSpec& s) { s.sig_version = 2, s.outer_type = 11; }), nullptr,
       KeysOf(signer_), "Mismatched field in sigchain v2 link: link type: (11 != 1)"},
      {"signed with a trailing newline, not listed", with([](LinkSpec& s) { s.sign_trailing_newline = true; }),
       nullptr, KeysOf(signer_), "*"},
      {"no KID anywhere", with([](LinkSpec& s) { s.payload_kid = false; }), nullptr, KeysOf(signer_),
       "Error in parsing chain Link: cannot verify signature without a KID"},
      {"expired before the link was made", base, nullptr, KeysOf(signer_, base.ctime - 1), "*expired"},
      {"an unknown key", base, nullptr, KeysOf(other_), "Bad key family: No key found for " +
                                                            signer_.GetKID().String()},
      {"fingerprint of a key without one", with([&](LinkSpec& s) { s.fingerprint = fp; }), nullptr, KeysOf(signer_),
       "Payload fingerprint (" + fp + ") did not match server key ()."},
      {"sig version 3", base,
       [](jsonw::Wrapper& r) { ASSERT_FALSE(r.SetKey("sig_version", jsonw::Wrapper::NewInt64(3))); }, KeysOf(signer_),
       "Error in parsing chain Link: unexpected signature version: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltLink built = Build(c.spec);
    if (c.edit) c.edit(built.record);
    base::Result<std::shared_ptr<ChainLink>> link = Import(built.record);
    // Every case has to import, even the one with sig version 3, so the expected errors come from
    // the verification call and not from unpacking.
    ASSERT_TRUE(link.ok()) << link.error().Message();
    base::Error err = (*link)->VerifySigWithKeyFamily(base::Context::Background(), c.keys.kf, c.keys.cki);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Message();
      // VerifySigWithKeyFamily runs VerifyLink itself, so both flags are set although the test
      // never calls that check directly.
      EXPECT_TRUE((*link)->hashVerified && (*link)->payloadVerified);
      EXPECT_EQ((*link)->GetSigID(), built.sig_id);
      continue;
    }
    ASSERT_TRUE(err);
    // The expiry case compares the error's type and leaves the message open. Its key ended one
    // second before the link's ctime.
    if (c.err == "*expired") {
      EXPECT_TRUE(base::isType<KeyExpiredError>(err)) << err.Message();
    } else if (c.err != "*") {
      EXPECT_EQ(err.Message(), c.err);
    }
    // The case name selects this extra check, so renaming a hash mismatch case would silently drop
    // it.
    if (c.name.find("hash mismatch") != std::string::npos) {
      EXPECT_FALSE((*link)->hashVerified);
    }
  }
}

TEST_F(ChainLinkTest, TrailingNewlineTable) {
  BuiltLink built = Build(LinkSpec{.sign_trailing_newline = true});
  // The row lists this link by its sig ID. Without such a row the same kind of fixture fails in
  // LinkChecks, so the table entry is what makes verification succeed here.
  ScopedChainLinkRows rows(badWhitespaceChainLinks(), {{built.sig_id.String(), "a known link"}});
  base::Result<std::shared_ptr<ChainLink>> link = Import(built.record);
  ASSERT_TRUE(link.ok());
  Keys keys = KeysOf(signer_);
  EXPECT_FALSE((*link)->VerifySigWithKeyFamily(base::Context::Background(), keys.kf, keys.cki));
  // The newline goes only into the bytes given to the signature check; the stored payload text
  // keeps its original form.
  EXPECT_EQ((*link)->unpacked->payloadJSONStr, built.payload);
  EXPECT_TRUE(t_.log().Has("Fixing payload by adding newline on link '" + built.sig_id.String() + "': a known link"));
}

TEST_F(ChainLinkTest, StubbedLinkChecks) {
  BuiltLink built = Build(LinkSpec{.sig_version = 2});
  base::Result<std::shared_ptr<ChainLink>> link = Import(testing::StubbedRecord(built));
  ASSERT_TRUE(link.ok());
  // A stub can still have its hash checked, because its ID is the hash of the outer link that it
  // carries. The signature check below refuses it.
  EXPECT_FALSE((*link)->VerifyLink());
  EXPECT_TRUE((*link)->hashVerified);
  Keys keys = KeysOf(signer_);
  EXPECT_EQ((*link)->VerifySigWithKeyFamily(base::Context::Background(), keys.kf, keys.cki).Message(),
            "Error in parsing chain Link: cannot verify signature -- none available; is this a stubbed out link?");
  // Neither the name nor the UID belongs to the fixture, yet there is no error: a stub has no
  // payload fields to compare, so the check passes over it.
  EXPECT_FALSE((*link)->CheckNameAndID(NewNormalizedUsername("bob"), oxbeam1::UID()));
  // The stub is refused before the triple is looked at; otherwise a missing triple would give
  // false without an error.
  EXPECT_FALSE((*link)->checkAgainstMerkleTree(std::nullopt).ok());
}

TEST_F(ChainLinkTest, NameAndIDAndMerkleTail) {
  BuiltLink built = Build(LinkSpec{.username = "Alice", .seqno = 3});
  base::Result<std::shared_ptr<ChainLink>> link = Import(built.record);
  ASSERT_TRUE(link.ok());
  const oxbeam1::UID alice = UsernameToUID("alice");
  EXPECT_FALSE((*link)->CheckNameAndID(NewNormalizedUsername("alice"), alice));
  base::Error err = (*link)->CheckNameAndID(NewNormalizedUsername("bob"), alice);
  EXPECT_TRUE(base::isType<BadUsernameError>(err));
  EXPECT_EQ(err.Message(), "Bad username: 'Username mismatch Alice != bob in Link " + built.id.String() + "'");
  // The name is right this time, so only the UID can be the cause. The UID is also compared first,
  // and would decide the error if both were wrong.
  err = (*link)->CheckNameAndID(NewNormalizedUsername("alice"), UsernameToUID("bob"));
  EXPECT_TRUE(base::isType<UIDMismatchError>(err));

  struct Case {
    std::optional<MerkleTriple> triple;
    bool found;
    std::string err;
  };
  // The link has seqno 3. A triple for seqno 2 is not about this link, so its foreign ID causes no
  // error, while the same ID at seqno 3 does.
  const std::vector<Case> cases = {
      {std::nullopt, false, ""},
      {MerkleTriple{.Seqno = 2, .LinkID = ComputeLinkID(base::AsBytes("x"))}, false, ""},
      {MerkleTriple{.Seqno = 3, .LinkID = built.id}, true, ""},
      {MerkleTriple{.Seqno = 3, .LinkID = ComputeLinkID(base::AsBytes("x"))}, true, "Bad chain ID at seqno=3"},
  };
  for (const Case& c : cases) {
    base::Result<bool> found = (*link)->checkAgainstMerkleTree(c.triple);
    // Value and error are both read in every case, because a wrong ID at the right seqno yields
    // true together with an error.
    EXPECT_EQ(found.value(), c.found);
    EXPECT_EQ(found.error().Message(), c.err);
  }
}

TEST_F(ChainLinkTest, SigCheckCacheReachesTheCachedCopyOnlyAsKeyInfos) {
  BuiltLink built = Build(LinkSpec{});
  base::Result<std::shared_ptr<ChainLink>> link = Import(built.record);
  ASSERT_TRUE(link.ok());
  ASSERT_TRUE((*link)->Store(base::Context::Background()).ok());
  // Reading the link back puts a copy in the cache, which PutSigCheckCache can then update.
  base::Result<std::shared_ptr<ChainLink>> stored = ImportLinkFromStorage(built.id, oxbeam1::UID(), g());
  ASSERT_TRUE(stored.ok() && *stored);
  EXPECT_EQ((*stored)->GetSigCheckCache(), nullptr);

  Keys keys = KeysOf(signer_);
  (*stored)->PutSigCheckCache(keys.cki);
  EXPECT_EQ((*stored)->GetSigCheckCache(), keys.cki);
  EXPECT_TRUE((*stored)->dirty);
  std::shared_ptr<ChainLink> cached = g().GetLinkCache()->Get(built.id);
  ASSERT_NE(cached, nullptr);
  // The cached copy holds key infos without the flag, so it doesn't count as checked. Its
  // hashVerified is still false too, which gives the VerifyLink step below a starting point to
  // change.
  EXPECT_FALSE(cached->sigVerified);
  EXPECT_NE(cached->cki, nullptr);
  EXPECT_FALSE(cached->hashVerified);

  // The checks' flags reach the cached copy.
  ASSERT_FALSE((*stored)->VerifyLink());
  cached = g().GetLinkCache()->Get(built.id);
  EXPECT_TRUE(cached->hashVerified);
  EXPECT_TRUE(cached->payloadVerified);
}

}  // namespace
}  // namespace libob
