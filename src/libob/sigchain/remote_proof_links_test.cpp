/*
 * Checks what typed links for proofs, tracks and untracks answer, and what they do to a table of
 * such links. The fixture builds a signed record, imports it under its own chain and converts it,
 * so its tests cover the way from server record to typed link. The typed links then go into an
 * in-memory table, where order counts: an untrack acts on the tracks put in before it. Service
 * blocks and track diffs need no fixture, as they work on JSON text and on links built in place.
 */
#include "libob/sigchain/remote_proof_links.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>

#include "base/format.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/sigchain/sig_chain.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/sigchain/typed_link_table.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

using testing::BuildLink;
using testing::LinkSpec;
using W = jsonw::Wrapper;

// The result is dereferenced unchecked, so the text has to be valid JSON.
W Json(const std::string& text) { return *W::Unmarshal(text); }

// Records what insertIntoTable does to a table, so that the tests can count the entries
// afterwards.
class TrackTable : public TypedLinkTable {
 public:
  void insertLink(const std::shared_ptr<TypedChainLink>& link) override { links.push_back(link); }
  // A proof lands in both lists: two proofs and one self-signature give three links but two
  // proofs.
  void insertRemoteProof(const std::shared_ptr<RemoteProofChainLink>& link) override {
    insertLink(link);
    proofs.push_back(link);
  }
  void appendCryptocurrency(const std::shared_ptr<CryptocurrencyChainLink>&) override {}
  void appendTrack(const std::shared_ptr<TrackChainLink>& link) override {
    // Tracks of one person stay in the order of insertion, under the normalized name.
    tracks[link->whomUsername.String()].push_back(link);
  }
  // Null means that no track of this name was inserted. Otherwise the pointer leads into the map,
  // whose entries do not move when other names are added.
  const std::vector<std::shared_ptr<TrackChainLink>>* tracksOf(const NormalizedUsername& name) const override {
    auto it = tracks.find(name.String());
    return it == tracks.end() ? nullptr : &it->second;
  }

  std::vector<std::shared_ptr<TypedChainLink>> links;
  std::vector<std::shared_ptr<RemoteProofChainLink>> proofs;
  std::map<std::string, std::vector<std::shared_ptr<TrackChainLink>>> tracks;
};

class RemoteProofLinksTest : public ::testing::Test {
 protected:
  // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on failure.
  // The fixture is built anew for each test, so 1 is as good as 0.
  RemoteProofLinksTest() { EXPECT_GE(sodium_init(), 0); }

  // Takes a body through signing, import and conversion, and expects no error and no warning on
  // the way. The extra pairs are body paths with their values.
  std::shared_ptr<TypedChainLink> Typed(const std::string& type, std::vector<std::pair<std::string, W>> extra,
                                        std::optional<std::string> proof_text = std::nullopt) {
    LinkSpec spec;
    spec.type = type;
    spec.extra = std::move(extra);
    spec.proof_text_full = std::move(proof_text);
    // Each imported link is kept in links_, so its size gives the next seqno: the first call makes
    // link 1, the third link 3.
    spec.seqno = static_cast<oxbeam1::Seqno>(links_.size() + 1);
    base::Result<std::shared_ptr<ChainLink>> link =
        ImportLinkFromServer(t_.g(), &chain_, BuildLink(signer_, spec).record, oxbeam1::UID());
    EXPECT_TRUE(link.ok()) << link.error().Message();
    links_.push_back(*link);
    auto [typed, warning] = NewTypedChainLink(**link);
    // The message is evaluated only when the check fails, so the null warning of a good link is
    // not dereferenced.
    EXPECT_EQ(warning, nullptr) << warning->Text();
    return typed;
  }
  // Adds the tracked user's name and matching UID to the given body, so a test spells out only the
  // keys and proofs it cares about. The setters return an error, which is why success is
  // EXPECT_FALSE.
  std::shared_ptr<TrackChainLink> Track(const std::string& name, const std::string& track_json) {
    W body = Json(track_json);
    EXPECT_FALSE(body.SetValueAtPath("basics.username", W::NewString(name)));
    EXPECT_FALSE(body.SetKey("id", W::NewString(UsernameToUID(name).String())));
    return std::dynamic_pointer_cast<TrackChainLink>(Typed("track", {{"body.track", body}}));
  }

  NaclSigningKeyPair signer_ = testing::TestSigner(1);
  // Declared before chain_, which takes its global context when it is constructed.
  testing::APITestContext t_;
  SigChain chain_{&t_.g(), UsernameToUID("alice"), NewNormalizedUsername("alice")};
  std::vector<std::shared_ptr<ChainLink>> links_;
};

// A web block needs a protocol with a hostname, a DNS block a protocol with a domain, and a social
// block both a name and a username. Swapping hostname and domain, or leaving out half of a pair,
// is refused.
TEST(ServiceBlockTest, ParsesTheThreeShapes) {
  struct Case {
    std::string json;
    bool ok, social;
    std::string id_string;
  };
  const std::vector<Case> cases = {
      {R"({"protocol":"https:","hostname":"Mixed.Org"})", true, false, "https://Mixed.Org"},
      {R"({"protocol":"http:","hostname":"a.org"})", true, false, "http://a.org"},
      {R"({"protocol":"dns","domain":"a.org"})", true, false, "dns://a.org"},
      {R"({"name":"twitter","username":"al"})", true, true, "al@twitter"},
      {R"({"protocol":"dns","hostname":"a.org"})", false, false, ""},
      {R"({"protocol":"ftp:","hostname":"a.org"})", false, false, ""},
      {R"({"protocol":"https:","domain":"a.org"})", false, false, ""},
      {R"({"name":"twitter"})", false, false, ""},
      {R"({"username":"al"})", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The proof type is the caller's and is not read from the JSON: even the dns block answers
    // TWITTER below.
    base::Result<ServiceBlock> block = ParseServiceBlock(Json(c.json), oxbeam1::ProofType::TWITTER);
    ASSERT_EQ(block.ok(), c.ok);
    if (!c.ok) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix and leaves the rest of the message open.
      EXPECT_EQ(block.error().Message().rfind("Unrecognized Web proof @", 0), 0u);
      continue;
    }
    EXPECT_EQ(block->IsSocial(), c.social);
    EXPECT_EQ(block->LastWriterWins(), c.social);
    EXPECT_EQ(block->ToIDString(), c.id_string);
    EXPECT_EQ(block->GetProofType(), oxbeam1::ProofType::TWITTER);
    EXPECT_EQ(block->GetProofState(), oxbeam1::ProofState::NONE);
  }
}

// The same link type on the wire becomes a web, DNS, social or self link depending on
// body.service, and each kind is then asked for its key, ID and proof type.
TEST_F(RemoteProofLinksTest, ProofKindsAndTheirAnswers) {
  auto web = std::dynamic_pointer_cast<WebProofChainLink>(
      Typed("web_service_binding", {{"body.service", Json(R"({"protocol":"https:","hostname":"Mixed.Org"})")}},
            "proof text"));
  auto dns = std::dynamic_pointer_cast<WebProofChainLink>(
      Typed("web_service_binding", {{"body.service", Json(R"({"protocol":"dns","domain":"a.org"})")}}));
  auto social = std::dynamic_pointer_cast<SocialProofChainLink>(
      Typed("web_service_binding", {{"body.service", Json(R"({"name":"github","username":"al"})")}}));
  // Without a body.service the binding is a self-signature, not a failed proof.
  auto self = std::dynamic_pointer_cast<SelfSigChainLink>(Typed("web_service_binding", {}));
  ASSERT_TRUE(web && dns && social && self);

  // The https site is filed under "http", while its ID string keeps the real protocol and the
  // hostname's case.
  EXPECT_EQ(web->TableKey(), "http");
  EXPECT_EQ(web->ToIDString(), "https://Mixed.Org");
  EXPECT_EQ(web->GetProofType(), oxbeam1::ProofType::GENERIC_WEB_SITE);
  EXPECT_EQ(web->ProofText(), "proof text");
  EXPECT_FALSE(web->LastWriterWins());
  // The exact text is compared, so key order matters: hostname comes first here, although the body
  // above names the protocol first.
  EXPECT_EQ(*web->CheckDataJSON()->Marshal(), R"({"hostname":"Mixed.Org","protocol":"https:"})");
  EXPECT_EQ(dns->GetProofType(), oxbeam1::ProofType::DNS);
  EXPECT_EQ(dns->TableKey(), "dns");
  EXPECT_EQ(*dns->CheckDataJSON()->Marshal(), R"({"domain":"a.org","protocol":"dns"})");
  EXPECT_EQ(social->GetProofType(), oxbeam1::ProofType::GITHUB);
  EXPECT_EQ(social->ToKeyValuePair(), std::make_pair(std::string("github"), std::string("al")));
  EXPECT_TRUE(social->LastWriterWins());
  EXPECT_EQ(self->Type(), "self");
  EXPECT_EQ(self->ToIDString(), "alice");
  EXPECT_EQ(self->GetProofType(), oxbeam1::ProofType::OXBEAM);

  // Each check-data JSON parses back to the link's values.
  for (const auto& link : std::vector<std::shared_ptr<RemoteProofChainLink>>{web, dns, social}) {
    base::Result<ServiceBlock> block = ParseServiceBlock(*link->CheckDataJSON(), link->GetProofType());
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(block->ToKeyValuePair(), link->ToKeyValuePair());
  }

  // Proofs go to the remote proofs; the self-signature only to the index.
  TrackTable table;
  for (const auto& link : std::vector<std::shared_ptr<TypedChainLink>>{web, social, self}) link->insertIntoTable(table);
  EXPECT_EQ(table.links.size(), 3u);
  EXPECT_EQ(table.proofs.size(), 2u);

  // The result has two layers: an error, or an optional that may be empty. Both are checked before
  // the statement is read.
  base::Result<std::optional<W>> statement = social->ToTrackingStatement(oxbeam1::ProofState::OK);
  ASSERT_TRUE(statement.ok() && statement->has_value());
  const W& s = **statement;
  // No number expected here is 0, so a missing or mistyped field falls back to 0 and fails the
  // comparison.
  EXPECT_EQ(s.AtKey("sig_type").GetInt().value_or(0), 2);
  EXPECT_EQ(s.AtPath("remote_key_proof.state").GetInt().value_or(0), 1);
  EXPECT_EQ(s.AtPath("remote_key_proof.proof_type").GetInt().value_or(0), 3);
  EXPECT_EQ(s.AtPath("remote_key_proof.check_data_json.username").GetString().value_or(""), "al");
  EXPECT_EQ(s.AtKey("curr").GetString().value_or(""), social->Link().GetLinkID().String());
  EXPECT_EQ(s.AtKey("sig_id").GetString().value_or(""), social->GetSigID().String());
  EXPECT_TRUE(s.AtKey("prev").IsOk());
  // A self-signature has no statement, which is an empty optional and not an error, unlike the
  // unknown service below.
  EXPECT_FALSE(self->ToTrackingStatement(oxbeam1::ProofState::OK)->has_value());

  // A proof of a service the remote-service-type table does not know gives no statement.
  auto unknown = std::dynamic_pointer_cast<SocialProofChainLink>(
      Typed("web_service_binding", {{"body.service", Json(R"({"name":"gopherhole","username":"al"})")}}));
  ASSERT_TRUE(unknown);
  base::Result<std::optional<W>> refused = unknown->ToTrackingStatement(oxbeam1::ProofState::OK);
  // The message names the link by seqno. This is the fifth link made in the test, so it ends in
  // "proof 5".
  EXPECT_EQ(refused.error().Message(), base::Format("No service type found for \"gopherhole\" in proof %d",
                                                    unknown->GetSeqno()));
  EXPECT_FALSE(refused.has_value());
}

// Reads back a track body that mixes good entries with ones to be passed over, then a body holding
// only the name and UID.
TEST_F(RemoteProofLinksTest, TrackStatements) {
  const std::string k1 = signer_.GetKID().String(), k2 = testing::TestSigner(2).GetKID().String();
  // The name is given as "Bob" to show that it comes back as "bob". The body lists k1 as the main
  // key, k2 twice among the PGP keys, once without a fingerprint, and four remote proofs.
  auto track = Track("Bob", R"({"key":{"kid":")" + k1 + R"("},"pgp_keys":[)"
                            R"({"kid":")" + k2 + R"(","key_fingerprint":"0123456789abcdef0123456789abcdef01234567"},)"
                            R"({"kid":")" + k2 + R"("}],"remote_proofs":[)"
                            R"({"remote_key_proof":{"state":1,"proof_type":2,"check_data_json":{"name":"twitter","username":"b"}}},)"
                            R"({"remote_key_proof":{"state":1,"proof_type":5,"check_data_json":{"name":"coinbase","username":"b"}}},)"
                            R"({"remote_key_proof":{"state":"x","proof_type":2,"check_data_json":{}}},)"
                            R"({"remote_key_proof":{"state":2,"proof_type":1000,"check_data_json":{"protocol":"http:","hostname":"b.org"}}}]})");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->ToDisplayString(), "bob");
  EXPECT_EQ(*track->GetTrackedUID(), UsernameToUID("bob"));
  EXPECT_EQ(track->GetTrackedUsername()->String(), "bob");
  EXPECT_EQ(track->GetEldestKID()->String(), k1);
  EXPECT_TRUE(track->IsRemote());
  EXPECT_TRUE(track->GetTmpExpireTime().IsZero());

  base::Result<std::vector<TrackedKey>> keys = track->GetTrackedKeys();
  ASSERT_TRUE(keys.ok());
  // The main key is not counted, and the two k2 entries yield a single key, the one with the
  // fingerprint.
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_TRUE((*keys)[0].Fingerprint.has_value());

  std::vector<ServiceBlock> blocks = track->ToServiceBlocks();
  // Two of the four proofs remain: the coinbase entry and the one whose state is a string are
  // skipped without failing the rest.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].ToIDString(), "b@twitter");
  EXPECT_EQ(blocks[1].ToIDString(), "http://b.org");
  // State and type come from the recorded statement: 2 reads as TEMP_FAILURE and 1000 as
  // GENERIC_WEB_SITE.
  EXPECT_EQ(blocks[1].GetProofState(), oxbeam1::ProofState::TEMP_FAILURE);
  EXPECT_EQ(blocks[1].GetProofType(), oxbeam1::ProofType::GENERIC_WEB_SITE);

  auto bare = Track("carol", "{}");
  // A missing key gives a KID that does not exist, still wrapped in a successful result.
  EXPECT_FALSE(bare->GetEldestKID()->Exists());
  EXPECT_TRUE(bare->GetTrackedKeys()->empty());
  EXPECT_TRUE(bare->ToServiceBlocks().empty());
}

// An untrack revokes the tracks of that name already in the table at the moment it is inserted, so
// the insertions below must keep their order.
TEST_F(RemoteProofLinksTest, UntrackMarksOnlyEarlierTracks) {
  auto untrack_body = [](const std::string& name) {
    W body = Json("{}");
    EXPECT_FALSE(body.SetValueAtPath("basics.username", W::NewString(name)));
    EXPECT_FALSE(body.SetKey("id", W::NewString(UsernameToUID(name).String())));
    return body;
  };
  TrackTable table;
  // Nothing has tracked bob yet, so this untrack finds no track to revoke and just leaves the log
  // line checked at the end.
  auto useless = Typed("untrack", {{"body.untrack", untrack_body("bob")}});
  useless->insertIntoTable(table);
  auto first = Track("bob", "{}");
  auto second = Track("bob", "{}");
  first->insertIntoTable(table);
  second->insertIntoTable(table);
  EXPECT_FALSE(first->IsRevoked());
  auto untrack = Typed("untrack", {{"body.untrack", untrack_body("bob")}});
  EXPECT_TRUE(untrack->IsRevocationIsh());
  untrack->insertIntoTable(table);
  // Inserted after the untrack, so it stays valid: bob is tracked again.
  auto later = Track("bob", "{}");
  later->insertIntoTable(table);
  EXPECT_TRUE(first->IsRevoked());
  EXPECT_TRUE(second->IsRevoked());
  EXPECT_FALSE(later->IsRevoked());
  // Two untracks and three tracks; revoked links and the useless untrack stay in the index.
  EXPECT_EQ(table.links.size(), 5u);
  EXPECT_TRUE(t_.log().Has("| Useless untrack of bob; no previous tracking statement found"));
}

// The links are built directly on an empty chain link, with no signing or import, since a diff
// depends on the link's own service and name and the tracked IDs.
TEST(RemoteProofTrackDiffTest, ProofsAgainstWhatATrackRecorded) {
  ChainLink chain;
  WebProofChainLink https(&chain, "https", "Example.com", "");
  WebProofChainLink dns(&chain, "dns", "example.org", "");
  SocialProofChainLink social(&chain, "twitter", "Alice", "");
  SelfSigChainLink self(&chain);
  struct Case {
    const RemoteProofChainLink* link;
    TrackedIDs tracked;
    oxbeam1::TrackDiffType want;
  };
  // Names match regardless of case. A web proof may match at any position, so "EXAMPLE.com" counts
  // although it is second. An https site tracked under http is an upgrade, but a dns record is not
  // matched by one.
  const Case cases[] = {
      {&https, {{"https", {"other.com", "EXAMPLE.com"}}}, oxbeam1::TrackDiffType::NONE},
      {&https, {{"http", {"example.COM"}}}, oxbeam1::TrackDiffType::UPGRADED},
      {&https, {{"dns", {"example.com"}}}, oxbeam1::TrackDiffType::NEW},
      {&https, {}, oxbeam1::TrackDiffType::NEW},
      {&dns, {{"dns", {"example.org"}}}, oxbeam1::TrackDiffType::NONE},
      {&dns, {{"http", {"example.org"}}}, oxbeam1::TrackDiffType::NEW},
      {&social, {{"twitter", {"bob", "alice"}}}, oxbeam1::TrackDiffType::NONE},
      // Only the service's last tracked name counts.
      {&social, {{"twitter", {"alice", "bob"}}}, oxbeam1::TrackDiffType::CLASH},
      {&social, {{"twitter", {}}}, oxbeam1::TrackDiffType::NEW},
      {&social, {{"github", {"alice"}}}, oxbeam1::TrackDiffType::NEW},
  };
  for (const Case& c : cases) {
    std::shared_ptr<TrackDiff> diff = c.link->ComputeTrackDiff(c.tracked);
    ASSERT_NE(diff, nullptr) << c.link->ToIDString();
    EXPECT_EQ(diff->GetTrackDiffType(), c.want) << c.link->ToIDString();
  }
  auto clash = std::dynamic_pointer_cast<TrackDiffClash>(social.ComputeTrackDiff({{"twitter", {"bob"}}}));
  ASSERT_NE(clash, nullptr);
  // The clash keeps the link's own spelling as observed and the tracked name as expected.
  EXPECT_EQ(clash->observed, "Alice");
  EXPECT_EQ(clash->expected, "bob");
  auto upgraded = std::dynamic_pointer_cast<TrackDiffUpgraded>(https.ComputeTrackDiff({{"http", {"example.com"}}}));
  ASSERT_NE(upgraded, nullptr);
  EXPECT_EQ(upgraded->ToDisplayString(), "Upgraded from http to https");
  // A self-signature gives no diff at all, even when the tracked IDs name the same user.
  EXPECT_EQ(self.ComputeTrackDiff({{"oxbeam", {"alice"}}}), nullptr);
}

}  // namespace
}  // namespace libob
