/*
 * Exercises the merkle client against a fake API server whose replies are built and signed here,
 * so the signatures, hashes and skip pointers are computed from real payload texts. The first
 * fixture makes bare roots for "merkle/root" and covers storing, freshness, skip sequences,
 * rollback and signature checks. The second derives from it and wraps such roots in "merkle/path"
 * replies, where the payload commits by hash to small trees made in the test. Clients in one test
 * share the context's local database, so a root that one accepts becomes the starting root of the
 * next one that calls init. A canned reply keeps answering until another is set, and sequence
 * numbers must not fall between accepted roots.
 */
#include "libob/merkle/merkle_client.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/json_local_db.h"
#include "libob/merkle/test_digests.h"
#include "libob/naclwrap/packet.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

using testing::Sha256Hex;
using testing::Sha512Hex;
using testing::APICall;
using testing::FakeAPIServer;

// The valid IDs and the loadable keys are kept apart, so a test can drop or swap a key while its
// ID still counts as valid.
class FakeKeyring : public MerkleKeyring {
 public:
  std::set<oxbeam1::KID> valid;
  std::map<oxbeam1::KID, std::shared_ptr<GenericKey>> keys;
  bool IsValidKID(const oxbeam1::KID& kid) const override { return valid.contains(kid); }
  base::Result<std::shared_ptr<GenericKey>> Load(const base::Context&, const oxbeam1::KID& kid) override {
    auto it = keys.find(kid);
    // A missing key gives null without an error, as the interface demands; the client must turn
    // that into its own "no known verifying key".
    return it == keys.end() ? nullptr : it->second;
  }
};

// Root payload texts and their signed records.
struct Root {
  std::string payload;
  std::string sig;
};

class MerkleClientTest : public ::testing::Test {
 protected:
  MerkleClientTest() {
    // sodium_init returns 0 the first time, 1 when it has already run and -1 on failure. The
    // fixture is built anew for every test, so 1 is normal here.
    EXPECT_GE(sodium_init(), 0);
    keyring_->valid.insert(signer_.GetKID());
    keyring_->keys[signer_.GetKID()] = std::make_shared<NaclSigningKeyPair>(signer_.Public);
    // The value is JSON text, hence the inner quotes. Outside "prod" the first root with skips is
    // learned from accepted roots, which the skip tests depend on; "prod" would fix it at a number
    // far above theirs.
    t_.SetConfig("run_mode", "\"devel\"");
  }

  // A payload; `skips` maps sequence numbers to the payload texts they point at.
  static std::string Payload(oxbeam1::Seqno seqno, const std::map<oxbeam1::Seqno, std::string>& skips = {}) {
    // The mapped text goes into the table unchanged, so it must already be a hash in hex, as
    // Pointers makes it. Payload(10) has no "skips" member at all and a ctime of 1010; Payload(12,
    // {{11, h}}) carries "skips":{"11":"h"}.
    std::string table;
    for (const auto& [s, text] : skips) table += (table.empty() ? "" : ",") + base::Format("\"%d\":\"%s\"", s, text);
    return base::Format(R"({"body":{"root":"%s","seqno":%d,"legacy_uid_root":"%s"%s},"ctime":%d})",
                        std::string(128, 'a'), seqno, std::string(64, 'b'),
                        skips.empty() ? std::string() : ",\"skips\":{" + table + "}", 1000 + seqno);
  }
  // Skip pointers to the given payloads by their SHA-256.
  static std::map<oxbeam1::Seqno, std::string> Pointers(std::initializer_list<std::pair<oxbeam1::Seqno, std::string>> to) {
    std::map<oxbeam1::Seqno, std::string> out;
    // The hash covers the whole payload text byte for byte, so one added space in the target
    // breaks the link even though the JSON means the same.
    for (const auto& [s, text] : to) out[s] = Sha256Hex(text);
    return out;
  }
  // Returns the armored signature packet, after taking it apart again and checking the raw
  // signature over the payload's bytes.
  std::string Signed(const std::string& payload, const NaclSigningKeyPair& key) {
    base::Result<SignedString> sig = key.SignToString(base::AsBytes(payload));
    EXPECT_TRUE(sig.ok());
    // libsodium agrees with our signature.
    NaclSigInfo info = DecodeArmoredPacket(sig->sig).value().ToNaclSigInfo().value();
    EXPECT_EQ(crypto_sign_verify_detached(info.Sig.data(), reinterpret_cast<const uint8_t*>(payload.data()),
                                          payload.size(), key.Public.data()),
              0);
    return sig->sig;
  }
  // {"sigs", "payload_json"} of a signed payload.
  std::string RootRecord(const std::string& payload) {
    // The payload travels as a quoted string and not as a nested object, so the exact bytes that
    // were signed and hashed survive parsing.
    return base::Format(R"({"sigs":{"%s":{"sig":"%s"}},"payload_json":%s})", signer_.GetKID().String(),
                        Signed(payload, signer_), Quote(payload));
  }
  // with_skips tells a reply without a "skips" member from one with an empty list. The record is
  // labelled with the KID of the key that signed it, so a reply signed by another key also names
  // that key.
  std::string Reply(const std::string& payload, const std::vector<std::string>& skips = {}, bool with_skips = false,
                    const NaclSigningKeyPair* key = nullptr) {
    const NaclSigningKeyPair& k = key ? *key : signer_;
    std::string list;
    for (const std::string& s : skips) list += (list.empty() ? "" : ",") + Quote(s);
    std::string members = base::Format(R"("sigs":{"%s":{"sig":"%s"}},"payload_json":%s)", k.GetKID().String(),
                                       Signed(payload, k), Quote(payload));
    if (with_skips) members += ",\"skips\":[" + list + "]";
    return FakeAPIServer::OK(members);
  }
  static std::string Quote(const std::string& s) {
    std::string out = "\"";
    // Escapes quotes and backslashes and nothing else, which is enough while the quoted texts hold
    // no control characters.
    for (char c : s) out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
  }
  base::Result<std::shared_ptr<MerkleRoot>> Fetch(MerkleClientStandard& c) {
    // With a freshness of one hour, a client that has just fetched answers from memory; a test
    // must advance the clock past the hour to cause another request.
    return c.FetchRootFromServer(base::Context::Background(), base::Duration(std::chrono::hours(1)));
  }
  int MerkleKind(const base::Error& err) {
    const MerkleClientError* e = base::errorAs<MerkleClientError>(err);
    // No error kind uses -1, so an error of another type cannot pass for an expected kind.
    return e ? e->t : -1;
  }
  // Accepts a root at `seqno` with a skip table (so it is the first with skips).
  std::string AcceptFirst(MerkleClientStandard& c, oxbeam1::Seqno seqno) {
    // The pointer to the hash of "x" leads nowhere. That does no harm while the client has no last
    // root to link to, so call this on a client that has accepted nothing. The returned text is
    // what later roots must hash to link back here.
    std::string payload = Payload(seqno, Pointers({{seqno - 1, "x"}}));
    t_.server().Reply("merkle/root", Reply(payload));
    base::Result<std::shared_ptr<MerkleRoot>> root = Fetch(c);
    EXPECT_TRUE(root.ok()) << root.error().Message();
    return payload;
  }

  NaclSigningKeyPair signer_ = testing::TestSigner(3);
  // Never put into the ring by the constructor, so its signatures are unknown to the client unless
  // a test adds the key.
  NaclSigningKeyPair stranger_ = testing::TestSigner(4);
  // Shared with the clients, so a change made through this pointer reaches a client that already
  // exists.
  std::shared_ptr<FakeKeyring> keyring_ = std::make_shared<FakeKeyring>();
  testing::APITestContext t_;
};

TEST(NodeHash, FromHex) {
  struct Case {
    size_t digits;
    std::string err;
  };
  // Two digits make a byte: 64 digits give a 32-byte hash and 128 a 64-byte one. The refused sizes
  // lie just outside, with 130 digits making 65 bytes and 62 making 31.
  for (const Case& c : std::vector<Case>{{64, ""}, {128, ""}, {130, "Bad NodeHash; wrong length: 65"},
                                          {62, "Bad NodeHash; wrong length: 31"}}) {
    base::Result<NodeHashAny> h = NodeHashFromHex(std::string(c.digits, 'c'));
    if (c.err.empty()) {
      ASSERT_TRUE(h.ok());
      EXPECT_EQ(h->String(), std::string(c.digits, 'c'));
      EXPECT_EQ(h->bytes().size(), c.digits / 2);
    } else {
      EXPECT_EQ(h.error().Message(), c.err);
    }
  }
  EXPECT_FALSE(NodeHashFromHex("zz").ok());
  EXPECT_TRUE(NodeHashAny().IsNil());
  // A nil hash matches no text, not even the empty one, so an unset hash cannot pass a check.
  EXPECT_FALSE(NodeHashAny().Check(""));
  EXPECT_TRUE(NodeHashShort::Of("abc").Check("abc"));
  // Hashes of different lengths are unequal even where the shorter one equals the start of the
  // longer one, as here.
  EXPECT_FALSE(hashEq(NodeHashFromHex(std::string(64, 'c')).value(), NodeHashFromHex(std::string(128, 'c')).value()));
}

TEST_F(MerkleClientTest, FirstFetchStoresAndServesTheRoot) {
  MerkleClientStandard client(t_.g(), keyring_);
  // An empty database is not an error for init; the client just starts without a last root.
  ASSERT_FALSE(client.init(base::Context::Background()));
  EXPECT_EQ(client.LastRoot(), nullptr);
  t_.server().Reply("merkle/root", Reply(Payload(10)));
  base::Result<std::shared_ptr<MerkleRoot>> root = Fetch(client);
  ASSERT_TRUE(root.ok()) << root.error().Message();
  EXPECT_EQ((*root)->Seqno(), 10);
  std::vector<testing::APICall> calls = t_.server().Calls("merkle/root");
  ASSERT_EQ(calls.size(), 1u);
  // With no last root there is nothing to name, so the first request carries no "last" argument.
  EXPECT_TRUE(calls[0].args.empty());
  EXPECT_TRUE(calls[0].session.empty());

  // Cached: no request with freshness 0 or while fresh, nor by sequence number.
  EXPECT_TRUE(client.FetchRootFromServer(base::Context::Background(), base::Duration()).ok());
  EXPECT_TRUE(Fetch(client).ok());
  // The last root at 10 already meets the lower bound of 10, so the count below stays at one.
  EXPECT_EQ((*client.FetchRootFromServerBySeqno(base::Context::Background(), 10))->Seqno(), 10);
  EXPECT_EQ(t_.server().Count("merkle/root"), 1u);

  // A second client reads "HEAD" from the database.
  MerkleClientStandard again(t_.g(), keyring_);
  ASSERT_FALSE(again.init(base::Context::Background()));
  ASSERT_NE(again.LastRoot(), nullptr);
  EXPECT_EQ(again.LastRoot()->Seqno(), 10);
  base::Result<std::optional<jsonw::Wrapper>> sig_json = again.LastRootToSigJSON();
  ASSERT_TRUE(sig_json.ok() && sig_json->has_value());
  // The "hash_meta" is the SHA-256 of the payload text, while "hash" is the tree root found inside
  // the payload. The ctime is the payload's own, 1000 + 10, and not the time of the fetch.
  EXPECT_EQ((*sig_json)->Marshal().value(),
            base::Format(R"({"ctime":1010,"hash":"%s","hash_meta":"%s","seqno":10})", std::string(128, 'a'),
                         Sha256Hex(Payload(10))));

  // Later fetches name the last root.
  t_.clock().Advance(base::Duration(std::chrono::hours(2)));
  t_.server().Reply("merkle/root", Reply(Payload(11)));
  ASSERT_TRUE(Fetch(client).ok());
  EXPECT_EQ(t_.server().Calls("merkle/root").back().args.at("last"), "10");
  EXPECT_EQ(t_.AllLogText().find("| Full APIRes was:"), std::string::npos) << "verified replies are not dumped";
}

TEST_F(MerkleClientTest, SkipSequenceKinds) {
  struct Case {
    std::string name;
    // The reply for the new root, given the accepted root's payload (at 10).
    std::function<std::string(const std::string& last)> reply;
    // Otherwise a merkleClientErrorType value, written as a number.
    int kind;  // 0: accepted
  };
  // The client should compare the new root at 12, then the roots in the reply's "skips", then the
  // last root at 10. The replies list just the middle root, since the client already has both
  // ends.
  const std::vector<Case> cases = {
      {"no skip sequence", [&](const std::string&) { return Reply(Payload(12, Pointers({{11, "m"}}))); }, 4},
      {"new root without a skip table", [&](const std::string&) { return Reply(Payload(12), {}, true); }, 4},
      {"out of order",
       [&](const std::string& last) {
         // The sequence runs 12, 13, 10. Both hash links are right, so the rise from 12 to 13 is
         // the one thing to refuse.
         std::string middle = Payload(13, Pointers({{10, last}}));
         return Reply(Payload(12, Pointers({{13, middle}})), {middle}, true);
       },
       5},
      {"middle lacks the last root",
       [&](const std::string&) {
         // The link from 12 to 11 holds, but the table at 11 names 9 and not 10, so the step to
         // the last root finds no pointer.
         std::string middle = Payload(11, Pointers({{9, "y"}}));
         return Reply(Payload(12, Pointers({{11, middle}})), {middle}, true);
       },
       6},
      {"points at a text that differs in white space",
       [&](const std::string& last) {
         // The table does have an entry for 10, so the pointer is found, but it hashes the text
         // with a trailing space and differs from the stored payload's hash.
         std::string middle = Payload(11, Pointers({{10, last + " "}}));
         return Reply(Payload(12, Pointers({{11, middle}})), {middle}, true);
       },
       7},
      {"a long hash where a short one belongs",
       [&](const std::string& last) {
         // Skip pointers are 32-byte hashes. A 64-byte value parses as a hash but can never equal
         // one, so it counts as a mismatch and not as a missing pointer.
         std::string middle = Payload(11, {{10, std::string(128, 'd')}});
         (void)last;
         return Reply(Payload(12, Pointers({{11, middle}})), {middle}, true);
       },
       7},
      {"a server root older than the last one", [&](const std::string&) { return Reply(Payload(5), {}, true); }, 4},
      // Accepted last, so that the others all start from the root at 10.
      {"linked through a middle root",
       [&](const std::string& last) {
         // 12 points at the hash of 11 and 11 at the hash of the accepted text at 10, so both
         // steps check out and the root moves from 10 to 12.
         std::string middle = Payload(11, Pointers({{10, last}}));
         return Reply(Payload(12, Pointers({{11, middle}})), {middle}, true);
       },
       0},
  };
  MerkleClientStandard first(t_.g(), keyring_);
  // This root has a skip table, so accepting it stores it both as the last root and as the first
  // one with skips.
  const std::string last = AcceptFirst(first, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client takes its state from the database, so a refused case must leave the stored root
    // at 10 or the next case would start elsewhere.
    MerkleClientStandard client(t_.g(), keyring_);
    ASSERT_FALSE(client.init(base::Context::Background()));
    // Once this is known, newer roots must bring a skip sequence; without it the cases that expect
    // kind 4 would be accepted.
    ASSERT_EQ(client.FirstSeqnoWithSkips(), 10);
    t_.server().Reply("merkle/root", c.reply(last));
    base::Result<std::shared_ptr<MerkleRoot>> root =
        client.FetchRootFromServerBySeqno(base::Context::Background(), 11);
    if (c.kind == 0) {
      ASSERT_TRUE(root.ok()) << root.error().Message();
      EXPECT_EQ(client.LastRoot()->Seqno(), 12);
    } else {
      ASSERT_FALSE(root.ok());
      EXPECT_EQ(MerkleKind(root.error()), c.kind) << root.error().Message();
      // A refused root must leave the last root as it was.
      EXPECT_EQ(client.LastRoot()->Seqno(), 10);
    }
  }
}

TEST_F(MerkleClientTest, BookendsOfASequence) {
  const std::string older = Payload(10), middle = Payload(11, Pointers({{10, older}}));
  // Here the sequence includes both ends, newest first, as VerifySkipSequence expects: 11 and then
  // 10.
  SkipSequence seq = {NewMerkleRootPayloadFromJSONString(middle).value(),
                      NewMerkleRootPayloadFromJSONString(older).value()};
  EXPECT_FALSE(VerifySkipSequence(base::Context::Background(), t_.g(), seq, 11, 10));
  // The links inside the sequence are good in these calls too. Asking for 12 fails at the left
  // end, which is 11, and asking for 9 fails at the right end, which is 10.
  EXPECT_EQ(MerkleKind(VerifySkipSequence(base::Context::Background(), t_.g(), seq, 12, 10)), 8);
  EXPECT_EQ(MerkleKind(VerifySkipSequence(base::Context::Background(), t_.g(), seq, 11, 9)), 9);
  EXPECT_EQ(VerifySkipSequence(base::Context::Background(), t_.g(), seq, 11, 9).Message(),
            "Error checking merkle tree: expected the right bookend of the SkipSequence to be last root, but 9 != 10");
}

TEST_F(MerkleClientTest, RollbackRefusedButAcceptedHistorically) {
  // Without skip tables anywhere, the rollback check is what refuses.
  MerkleClientStandard client(t_.g(), keyring_);
  t_.server().Reply("merkle/root", Reply(Payload(10)));
  ASSERT_TRUE(Fetch(client).ok());
  t_.server().Reply("merkle/root", Reply(Payload(8)));
  base::Result<std::shared_ptr<MerkleRoot>> root = client.FetchRootFromServerBySeqno(base::Context::Background(), 11);
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().Message(), "Server rolled back Merkle tree: 10 > 8");
  EXPECT_NE(t_.AllLogText().find("| Full APIRes was: {"), std::string::npos) << "a refused reply is dumped";

  // An older root linked to the last one passes historically and moves nothing.
  const std::string last = client.LastRoot()->payload().packed;
  std::string newer_than_old = Payload(9, Pointers({{8, Payload(8)}}));
  (void)last;
  std::shared_ptr<MerkleRoot> old_root = NewMerkleRootFromJSON(
      jsonw::Wrapper::Unmarshal(Reply(Payload(8))).value(), t_.g()).value();
  std::string ten = Payload(10, Pointers({{9, newer_than_old}}));
  // A last root at 10 that points down to 8 through 9.
  MerkleClientStandard hist(t_.g(), keyring_);
  t_.clock().Advance(base::Duration(std::chrono::hours(2)));
  t_.server().Reply("merkle/root", Reply(ten));
  ASSERT_TRUE(hist.FetchRootFromServerBySeqno(base::Context::Background(), 10).ok());
  std::shared_ptr<MerkleRoot> head = hist.LastRoot();
  // The chain runs 10, 9, 8: the head's table holds the hash of 9, and the table at 9 holds the
  // hash of 8.
  SkipSequence seq = {head->payload(), NewMerkleRootPayloadFromJSONString(newer_than_old).value(),
                      old_root->payload()};
  APIRes reply;
  // The historical check swaps the ends: the last root at 10 is the newer one and the fetched root
  // at 8 the older.
  EXPECT_FALSE(hist.verifySkipSequenceAndRootHistorical(base::Context::Background(), seq, old_root, head, reply));
  EXPECT_EQ(hist.LastRoot()->Seqno(), 10);
  // The storing variant takes the same sequence the other way round. It expects the new root, 8,
  // at the left end and finds 10, hence the left bookend kind.
  EXPECT_EQ(MerkleKind(hist.verifySkipSequenceAndRootThenStore(base::Context::Background(), seq, old_root, head, reply)),
            8);
}

TEST_F(MerkleClientTest, SignatureChecks) {
  struct Case {
    std::string name;
    // May be null, when the ring stays as the fixture filled it.
    std::function<void(FakeKeyring&)> keyring;
    const NaclSigningKeyPair* signer;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"signed by a key outside the set", nullptr, &stranger_, "Error checking merkle tree: no known verifying key"},
      {"the ring serves a key with another KID",
       [&](FakeKeyring& k) { k.keys[signer_.GetKID()] = std::make_shared<NaclSigningKeyPair>(stranger_.Public); },
       &signer_,
       "Error checking merkle tree: the key loaded for " + signer_.GetKID().String() + " has KID " +
           stranger_.GetKID().String()},
      {"the ring has no key", [&](FakeKeyring& k) { k.keys.clear(); }, &signer_,
       "Error checking merkle tree: no known verifying key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so that the edits of one case do not reach the next case or the fixture's ring.
    auto ring = std::make_shared<FakeKeyring>(*keyring_);
    if (c.keyring) c.keyring(*ring);
    MerkleClientStandard client(t_.g(), ring);
    t_.server().Reply("merkle/root", Reply(Payload(10), {}, false, c.signer));
    base::Result<std::shared_ptr<MerkleRoot>> root = Fetch(client);
    ASSERT_FALSE(root.ok());
    EXPECT_EQ(MerkleKind(root.error()), 1);
    EXPECT_EQ(root.error().Message(), c.err);
  }

  // The same root again skips the signature check; a changed payload does not.
  MerkleClientStandard client(t_.g(), keyring_);
  t_.server().Reply("merkle/root", Reply(Payload(10)));
  ASSERT_TRUE(Fetch(client).ok());
  // With no keys left a signature check can end only in kind 1, so the success below shows that
  // none took place.
  keyring_->keys.clear();
  std::string again = Payload(10);
  t_.server().Reply("merkle/root", Reply(again));
  // The bound of 11 forces the request, but a reply at 10 is still accepted: the bound decides
  // whether to ask and not what may come back.
  EXPECT_TRUE(client.FetchRootFromServerBySeqno(base::Context::Background(), 11).ok());
  // Same sequence number and same JSON values, but the extra space changes the payload's hash. The
  // note of verified roots pairs the number with that hash, so the signature is checked again and
  // fails for want of a key.
  t_.server().Reply("merkle/root", Reply(again + " "));
  EXPECT_EQ(MerkleKind(client.FetchRootFromServerBySeqno(base::Context::Background(), 11).error()), 1);
}

TEST_F(MerkleClientTest, StoredAliases) {
  MerkleClientStandard client(t_.g(), keyring_);
  AcceptFirst(client, 10);
  for (const char* alias : {"HEAD", "FIRST-SKIP"}) {
    base::Result<std::optional<jsonw::Wrapper>> record =
        t_.g().GetLocalDb()->Lookup(DbKey{ObjTypeLookupMerkleRoot, alias});
    ASSERT_TRUE(record.ok() && record->has_value()) << alias;
    EXPECT_EQ(NewMerkleRootFromJSON(**record, t_.g()).value()->Seqno(), 10);
  }
  // In "prod" the first root with skips is fixed and never stored.
  t_.SetConfig("run_mode", "\"prod\"");
  MerkleClientStandard prod(t_.g(), keyring_);
  ASSERT_FALSE(prod.init(base::Context::Background()));
  EXPECT_EQ(prod.FirstSeqnoWithSkips(), FirstProdMerkleSeqnoWithSkips);
  // Both aliases lead to the record stored under "10". With it gone, "FIRST-SKIP" finds something
  // again only if the fetch below stores it anew, which in "prod" it must not.
  ASSERT_FALSE(t_.g().GetLocalDb()->Delete(DbKey{ObjTypeMerkleRoot, "10"}));
  // 20 is far below 835903, so no skip sequence is needed although this payload has a skip table.
  t_.server().Reply("merkle/root", Reply(Payload(20, Pointers({{19, "x"}}))));
  ASSERT_TRUE(prod.FetchRootFromServerBySeqno(base::Context::Background(), 20).ok());
  base::Result<std::optional<jsonw::Wrapper>> first_skip =
      t_.g().GetLocalDb()->Lookup(DbKey{ObjTypeLookupMerkleRoot, "FIRST-SKIP"});
  ASSERT_TRUE(first_skip.ok());
  EXPECT_FALSE(first_skip->has_value());
  base::Result<std::optional<jsonw::Wrapper>> head = t_.g().GetLocalDb()->Lookup(DbKey{ObjTypeLookupMerkleRoot, "HEAD"});
  ASSERT_TRUE(head.ok() && head->has_value());
  EXPECT_EQ(NewMerkleRootFromJSON(**head, t_.g()).value()->Seqno(), 20);

  // A stored record without a fetch time loads with none.
  jsonw::Wrapper bare = jsonw::Wrapper::Unmarshal(Reply(Payload(3))).value();
  EXPECT_TRUE(NewMerkleRootFromJSON(bare, t_.g()).value()->Fetched().IsZero());
  // "sigs" must be an object; a string there makes the whole record fail to load.
  ASSERT_FALSE(bare.SetKey("sigs", jsonw::Wrapper::NewString("x")));
  EXPECT_FALSE(NewMerkleRootFromJSON(bare, t_.g()).ok());
}


const std::string kLinkHex = std::string(64, 'e');
// The path prefixes in the Teams test, "01" and "0123", are the first digits of this ID.
const std::string kTeam = "0123456789abcdef0123456789abcd24";

// Replies of "merkle/path" whose root payloads commit to the given tree nodes.
class MerklePathTest : public MerkleClientTest {
 protected:
  struct Tree {
    std::vector<std::pair<std::string, std::string>> path;  // prefix, node text
    std::string main_root;                                  // the node the root commits to
    std::vector<std::pair<std::string, std::string>> uid_path;
    // The payload carries a legacy root hash even where a test has no legacy tree, so it hashes
    // this placeholder node.
    std::string legacy_root = "{}";
  };
  static std::string LeafNode(const std::string& id, const std::string& value) {
    // Type 2 marks a leaf node and type 1 an interior one. The value is inserted as raw JSON, so a
    // plain string such as a legacy UID must be quoted by the caller.
    return base::Format(R"({"tab":{"%s":%s},"type":2})", id, value);
  }
  static std::string Steps(const std::vector<std::pair<std::string, std::string>>& steps) {
    std::string out;
    for (const auto& [prefix, node] : steps) {
      // The node goes in as a quoted string, since its parent, or the root, commits to the hash of
      // exactly that text.
      out += (out.empty() ? "" : ",") + base::Format(R"({"prefix":"%s","node":{"val":%s}})", prefix, Quote(node));
    }
    return "[" + out + "]";
  }
  static std::string PathPayload(oxbeam1::Seqno seqno, const Tree& t) {
    // The main tree's root is a SHA-512 and the legacy tree's a SHA-256. There is no skip table,
    // so these roots can follow one another without a skip sequence.
    return base::Format(R"({"body":{"root":"%s","seqno":%d,"legacy_uid_root":"%s"},"ctime":%d})",
                        Sha512Hex(t.main_root), seqno, Sha256Hex(t.legacy_root), 1000 + seqno);
  }
  std::string PathReply(const std::string& payload, const Tree& t, const std::string& user_fields = {}) {
    // The signed root sits under "root" here, and not at the top level as in a "merkle/root"
    // reply. User fields are added for user lookups and left out for teams and hash meta lookups.
    std::string members = base::Format(R"("root":%s,"path":%s,"uid_proof_path":%s)", RootRecord(payload),
                                       Steps(t.path), Steps(t.uid_path));
    if (!user_fields.empty()) members += "," + user_fields;
    return FakeAPIServer::OK(members);
  }
  static std::string UserFields(const oxbeam1::UID& uid, const std::string& name, const std::string& cased = {}) {
    // The "sigs" member holds the hints update that the client hands to RefreshWith.
    std::string out = base::Format(R"("uid":"%s","id_version":4,"username":"%s","sigs":{"hints":[]})", uid, name);
    if (!cased.empty()) out += base::Format(R"(,"username_cased":"%s")", cased);
    return out;
  }
  // A one-node tree holding the user's version-2 leaf.
  static Tree UserTree(const oxbeam1::UID& uid) {
    // The value is version 2 followed by the public part, with sequence number 3 and a link hash.
    // There is no third element, so the leaf has no private part.
    std::string node = LeafNode(uid.String(), base::Format(R"([2,[3,"%s"]])", kLinkHex));
    // The leaf is also the top node, so its prefix is empty and the root commits to it directly.
    return Tree{{{"", node}}, node, {}};
  }
  // Looks alice up in a one-node tree under a root at seqno.
  bool AcceptAlice(MerkleClientStandard& c, oxbeam1::Seqno seqno) {
    const oxbeam1::UID uid = UsernameToUID("alice");
    Tree t = UserTree(uid);
    t_.server().Reply("merkle/path", PathReply(PathPayload(seqno, t), t, UserFields(uid, "alice")));
    return Lookup(c, uid).ok();
  }
  base::Result<MerkleUserLeaf> Lookup(MerkleClientStandard& c, const oxbeam1::UID& uid, MerkleSigHints* hints = nullptr) {
    return c.LookupUser(base::Context::Background(), HTTPArgs{{"uid", S(uid.String())}}, hints);
  }
};

class FakeSigHints : public MerkleSigHints {
 public:
  // Expected back in the request as "sig_hints_low".
  int Version() const override { return 7; }
  base::Error RefreshWith(const base::Context&, const jsonw::Wrapper& update) override {
    refreshed = update.MarshalToDebug();
    return {};
  }
  std::string refreshed;
};

TEST_F(MerklePathTest, UserNames) {
  // This UID is not the one derived from "bob", so the name cannot be proved by hashing and the
  // client has to look in the legacy tree.
  const oxbeam1::UID other = UIDFromHex("0123456789abcdef0123456789abcd19").value();
  const oxbeam1::UID wrong = UIDFromHex("1123456789abcdef0123456789abcd19").value();
  // The legacy tree files a user under the SHA-256 of the username, and the leaf's value is the
  // UID.
  const std::string bob = Sha256Hex("bob");
  struct Case {
    std::string name;
    oxbeam1::UID uid;
    // cased is empty when the reply has no "username_cased". In the "cased" case the UID comes
    // from "Alice" as spelled, so "alice" alone would not give it.
    std::string username, cased;
    std::string legacy_leaf;  // the legacy tree's leaf node, if any
    std::string err;
  };
  const std::vector<Case> cases = {
      {"direct", UsernameToUID("alice"), "alice", "", "", ""},
      {"cased", UsernameToUIDPreserveCase("Alice"), "alice", "Alice", "", ""},
      {"legacy tree", other, "bob", "", LeafNode(bob, Quote(other.String())), ""},
      {"legacy tree names another UID", other, "bob", "", LeafNode(bob, Quote(wrong.String())),
       base::Format("UID mismatch error: UID %s != %s via merkle tree", wrong, other)},
      {"legacy tree without a path", other, "bob", "", "", "Path for " + bob + " ends above its leaf"},
  };
  MerkleClientStandard client(t_.g(), keyring_);
  oxbeam1::Seqno seqno = 10;
  for (const Case& c : cases) {
    Tree t = UserTree(c.uid);
    if (!c.legacy_leaf.empty()) {
      t.uid_path = {{"", c.legacy_leaf}};
      // The legacy tree has one node, so the payload must commit to that same leaf text, or the
      // path would fail before the UIDs are compared.
      t.legacy_root = c.legacy_leaf;
    }
    // The number rises before use, so the first root is at 11 and each later case has a newer one
    // that cannot be refused as a rollback.
    t_.server().Reply("merkle/path", PathReply(PathPayload(++seqno, t), t, UserFields(c.uid, c.username, c.cased)));
    base::Result<MerkleUserLeaf> leaf = Lookup(client, c.uid);
    ASSERT_EQ(leaf.ok() ? "" : leaf.error().Message(), c.err) << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(c.name == "legacy tree names another UID", base::errorAs<UIDMismatchError>(leaf.error()) != nullptr);
      continue;
    }
    EXPECT_EQ(leaf->username, c.username) << c.name;
    EXPECT_EQ(leaf->uid, c.uid);
    EXPECT_EQ(leaf->idVersion, 4);
    ASSERT_TRUE(leaf->Public().has_value());
    EXPECT_EQ(leaf->Public()->Seqno, 3);
    EXPECT_FALSE(leaf->private_.has_value());
  }
  // A reply without a UID.
  Tree t = UserTree(other);
  // The path itself is good, but without user fields there is no UID to compare with the one asked
  // for.
  t_.server().Reply("merkle/path", PathReply(PathPayload(++seqno, t), t));
  EXPECT_FALSE(Lookup(client, other).ok());
}

TEST_F(MerklePathTest, RequestArguments) {
  const oxbeam1::UID uid = UsernameToUID("alice");
  MerkleClientStandard client(t_.g(), keyring_);
  Tree t = UserTree(uid);
  ASSERT_TRUE(AcceptAlice(client, 10));
  FakeSigHints hints;
  t_.server().Reply("merkle/path", PathReply(PathPayload(11, t), t, UserFields(uid, "alice")));
  ASSERT_TRUE(Lookup(client, uid, &hints).ok());
  EXPECT_EQ(hints.refreshed, R"({"hints":[]})");
  const std::vector<APICall> calls = t_.server().Calls("merkle/path");
  ASSERT_EQ(calls.size(), 2u);
  using Args = std::map<std::string, std::string>;
  // The client has no root yet and gets no hints, so "last" and "sig_hints_low" are absent. The
  // "poll" value is the same in both requests and does not come from the root at 10.
  EXPECT_EQ(calls[0].args, (Args{{"uid", uid.String()}, {"poll", "10"}}));
  EXPECT_EQ(calls[1].args, (Args{{"uid", uid.String()}, {"poll", "10"}, {"sig_hints_low", "7"}, {"last", "10"}}));
  for (const APICall& call : calls) {
    EXPECT_EQ(call.method, "GET");
    EXPECT_TRUE(call.session.empty());
  }

  // The server's "not found" and "deleted" codes.
  for (const auto& [code, text] : std::vector<std::pair<int, std::string>>{{205, "Not found"}, {216, "Deleted"}}) {
    t_.server().Reply("merkle/path", FakeAPIServer::Status(code));
    base::Result<MerkleUserLeaf> leaf = Lookup(client, uid);
    ASSERT_FALSE(leaf.ok());
    EXPECT_EQ(leaf.error().Message(), text);
    EXPECT_EQ(code == 205, base::errorAs<NotFoundError>(leaf.error()) != nullptr);
    EXPECT_EQ(code == 216, base::errorAs<DeletedError>(leaf.error()) != nullptr);
  }
}

TEST_F(MerklePathTest, Teams) {
  // Version 2, the public part at sequence number 5 and the private part at 6. A team leaf needs
  // all three elements, and the case with two is refused.
  const std::string value = base::Format(R"([2,[5,"%s"],[6,"%s"]])", kLinkHex, kLinkHex);
  const std::string leaf = LeafNode(kTeam, value);
  // An interior node maps a prefix to the SHA-256 of its child's text. The client goes from the
  // root to this node by its SHA-512, then by the "01" entry to the leaf.
  const std::string interior = base::Format(R"({"tab":{"01":"%s"},"type":1})", Sha256Hex(leaf));
  // A leaf node that holds some other ID. A path ending here proves the team absent, which is a
  // success without a public part; a path that stops at an interior node proves nothing and is an
  // error.
  const std::string elsewhere = LeafNode(std::string(32, '0'), value);
  struct Case {
    std::string name;
    Tree tree;
    std::string err;
    bool found = false;
  };
  const std::vector<Case> cases = {
      {"two levels", {{{"01", interior}, {"0123", leaf}}, interior, {}}, "", true},
      {"absent", {{{"", elsewhere}}, elsewhere, {}}, ""},
      {"cut short", {{{"01", interior}}, interior, {}}, "Path for " + kTeam + " ends above its leaf"},
      {"team leaf too short", {{{"", LeafNode(kTeam, "[2,[5,\"" + kLinkHex + "\"]]")}},
                               LeafNode(kTeam, "[2,[5,\"" + kLinkHex + "\"]]"), {}},
       "Expected an array of length >=3 but got 2"},
  };
  MerkleClientStandard client(t_.g(), keyring_);
  oxbeam1::Seqno seqno = 10;
  for (const Case& c : cases) {
    t_.server().Reply("merkle/path", PathReply(PathPayload(++seqno, c.tree), c.tree));
    base::Result<MerkleTeamLeaf> got = client.LookupTeam(base::Context::Background(), oxbeam1::TeamID(kTeam));
    ASSERT_EQ(got.ok() ? "" : got.error().Message(), c.err) << c.name;
    // The root is stored before the path is checked.
    EXPECT_EQ(client.LastRoot()->Seqno(), seqno) << c.name;
    if (!got.ok()) continue;
    EXPECT_EQ(got->TeamID.String(), kTeam);
    EXPECT_EQ(got->Public.has_value(), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(got->Private->Seqno, 6);
    }
  }
  EXPECT_EQ(t_.server().Calls("merkle/path").front().args.at("leaf_id"), kTeam);
}

TEST_F(MerklePathTest, LeafAtHashMeta) {
  const oxbeam1::UID uid = UsernameToUID("alice");
  MerkleClientStandard client(t_.g(), keyring_);
  Tree t = UserTree(uid);
  // Puts the last root at 20, so the root at 5 used below would be a rollback if it were treated
  // as a new one.
  ASSERT_TRUE(AcceptAlice(client, 20));

  const std::string old = PathPayload(5, t);
  const oxbeam1::HashMeta meta = NodeHashShort::Of(old).ExportToHashMeta();
  t_.server().Reply("merkle/path", PathReply(old, t));
  // The hash of the same text with one more space, so the served root is well signed but is not
  // the one asked for.
  const oxbeam1::HashMeta other = NodeHashShort::Of(old + " ").ExportToHashMeta();
  base::Result<MerkleGenericLeaf> leaf = client.LookupLeafAtHashMeta(base::Context::Background(), uid.AsUserOrTeam(), other);
  ASSERT_FALSE(leaf.ok());
  EXPECT_EQ(MerkleKind(leaf.error()), merkleErrorHashMetaMismatch);
  EXPECT_EQ(client.LastRoot()->Seqno(), 20);

  // The reply set above is served again and now matches. The root at 5 is accepted as an older
  // root, and the last root must still be at 20 afterwards.
  leaf = client.LookupLeafAtHashMeta(base::Context::Background(), uid.AsUserOrTeam(), meta);
  ASSERT_TRUE(leaf.ok()) << leaf.error().Message();
  EXPECT_EQ(leaf->LeafID.String(), uid.String());
  EXPECT_EQ(leaf->Public->Seqno, 3);
  EXPECT_EQ(client.LastRoot()->Seqno(), 20);
  const APICall call = t_.server().Calls("merkle/path").back();
  EXPECT_EQ(call.args.at("start_hash_meta"), meta.String());
  EXPECT_EQ(call.args.at("leaf_id"), uid.String());

  EXPECT_EQ(client.LookupLeafAtHashMeta(base::Context::Background(), oxbeam1::UserOrTeamID("zz"), meta).error().Message(),
            "id was neither a user or a team");
}

TEST_F(MerklePathTest, ContextSlotAndMatchUser) {
  const oxbeam1::UID uid = UsernameToUID("alice");
  // The maker captures this fixture, so it is cleared right after the client is configured; left
  // in place it would outlive the test.
  Makers().NewMerkleClient = [this](GlobalContext& g) { return NewMerkleClient(g, keyring_); };
  ASSERT_FALSE(t_.g().ConfigureMerkleClient());
  Makers().NewMerkleClient = nullptr;
  Tree t = UserTree(uid);
  t_.server().Reply("merkle/path", PathReply(PathPayload(10, t), t, UserFields(uid, "alice")));
  ASSERT_NE(t_.g().GetMerkleClient(), nullptr);
  base::Result<std::string> name = t_.g().GetMerkleClient()->LookupUsername(base::Context::Background(), uid);
  ASSERT_TRUE(name.ok()) << name.error().Message();
  EXPECT_EQ(*name, "alice");

  MerkleUserLeaf leaf;
  leaf.username = "alice";
  leaf.uid = uid;
  const oxbeam1::UID other = UsernameToUID("bob");
  struct Case {
    std::string user;
    oxbeam1::UID user_uid, asked_uid;
    std::string asked_name;
    std::string err;
  };
  // The leaf is compared with the loaded user as well as with the asked UID and name. "Alice"
  // matches because the asked name is normalized first. In the UID messages the leaf's or asked
  // UID comes first, as the expected texts show.
  for (const Case& c : std::vector<Case>{
           {"alice", uid, uid, "", ""},
           {"alice", uid, uid, "Alice", ""},
           {"bob", uid, uid, "", "Merkle tree clashed with server reply: vs loaded object: username alice != bob"},
           {"alice", other, uid, "", base::Format("Error checking merkle tree: vs loaded object: UID %s != %s", uid, other)},
           {"alice", uid, uid, "bob", "Merkle tree clashed with server reply: vs given arg: username alice != bob"},
           {"alice", uid, other, "", base::Format("Merkle tree clashed with server reply: vs given arg: UID %s != %s", other, uid)},
       }) {
    testing::FakeUser user(c.user, c.user_uid);
    base::Error err = MatchUser(leaf, user, c.asked_uid, NewNormalizedUsername(c.asked_name));
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.user << " " << c.asked_name;
  }
}

}  // namespace
}  // namespace libob
