/*
 * Runs Precompute on a fake user whose identity table comes from a built chain, and compares the
 * outcome with track statements that a second user signed. A test first adds proofs to alice's
 * chain and sets keys on the fake, then builds tracks on bob's chain, and last calls Precomputed,
 * which wires them together and records the keys shown. The cases cover no track, a track with
 * changed and lost entries, a temporary track beside it, and what the outcome derives from its
 * checks.
 */
#include "libob/identify/identify_state.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <string>
#include <vector>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/proof_errors.h"
#include "libob/identify/outcome_exports.h"
#include "libob/identify/testing/fakes.h"
#include "libob/idtable/testing/chain_builder.h"

namespace libob {
namespace {

using oxbeam1::ProofState;
using oxbeam1::TrackDiffType;

oxbeam1::KID Key(uint8_t seed) { return testing::TestSigner(seed).GetKID(); }

PGPFingerprint Fingerprint(uint8_t fill) {
  std::array<uint8_t, 20> bytes;
  bytes.fill(fill);
  return PGPFingerprint(bytes);
}

// A tracked proof of a track statement.
std::string Tracked(ProofState state, oxbeam1::ProofType type, const std::string& check_data) {
  // The check data is spliced in as raw JSON, so it must be an object already, and the names in it
  // are not escaped.
  return R"({"remote_key_proof":{"state":)" + std::to_string(static_cast<int>(state)) + R"(,"proof_type":)" +
         std::to_string(static_cast<int>(type)) + R"(,"check_data_json":)" + check_data + "}}";
}
// The proof type is TWITTER whatever the service; the service is told by "name" in the check data.
// So TrackedSocial("reddit", "gone") still becomes the component "gone@reddit".
std::string TrackedSocial(const std::string& service, const std::string& name, ProofState state = ProofState::OK) {
  return Tracked(state, oxbeam1::ProofType::TWITTER, R"({"name":")" + service + R"(","username":")" + name + R"("})");
}
std::string TrackedSite(const std::string& protocol, const std::string& host) {
  return Tracked(ProofState::OK, oxbeam1::ProofType::GENERIC_WEB_SITE,
                 R"({"protocol":")" + protocol + R"(","hostname":")" + host + R"("})");
}

class IdentifyStateTest : public ::testing::Test {
 protected:
  IdentifyStateTest() {
    // sodium_init returns 0 on first use, 1 when the library is already initialized and -1 on
    // failure, so later tests in the same process pass too.
    EXPECT_GE(sodium_init(), 0);
    user_->eldest = alice_.signer.GetKID();
    alice_.Add("eldest");
  }

  // A track of alice signed by bob: its tracked proofs and more members.
  std::shared_ptr<TrackChainLink> TrackOfAlice(const std::vector<std::string>& proofs, const std::string& more = "") {
    std::string list;
    for (const std::string& p : proofs) list += (list.empty() ? "" : ",") + p;
    bob_.Track("alice", "alice", R"("remote_proofs":[)" + list + "]" + (more.empty() ? "" : "," + more));
    // The track just added is the last link of bob's chain, so a second call yields a separate
    // statement and leaves the first one usable.
    base::Result<std::shared_ptr<TrackChainLink>> link = ParseTrackChainLink(*bob_.chain->chainLinks.back());
    EXPECT_TRUE(link.ok()) << link.error().Message();
    return *link;
  }
  std::shared_ptr<IdentifyState> Precomputed(std::shared_ptr<const TrackChainLink> track,
                                             std::shared_ptr<const TrackChainLink> tmp = nullptr) {
    // The table is taken here and not in the constructor, so that it holds the proofs a test has
    // added to the chain by now.
    user_->table = alice_.Table();
    auto is = std::make_shared<IdentifyState>(nullptr, user_);
    if (track != nullptr) is->SetTrackLookup(track);
    if (tmp != nullptr) is->SetTmpTrackLookup(tmp);
    // The hook records the key and then fails on purpose: the tests still expect the later keys
    // and the proof results, which shows that the error does not stop Precompute.
    is->Precompute([this](const oxbeam1::IdentifyKey& key) {
      shown_.push_back(key);
      return base::NewError("ignored");
    });
    return is;
  }
  // The outcome's checks by ID string.
  static std::map<std::string, std::shared_ptr<LinkCheckResult>> ChecksOf(const IdentifyOutcome& res) {
    std::map<std::string, std::shared_ptr<LinkCheckResult>> out;
    // Keyed by the exact ID string, so lookups in the tests must use the spelling of the chain,
    // such as "al@twitter"; an unknown key would give a null check.
    for (const auto& check : res.ProofChecks) out[check->link->ToIDString()] = check;
    return out;
  }

  // Must stay ahead of the chain builders, whose initializers call t_.g(); members are constructed
  // in the order of their declaration.
  testing::APITestContext t_;
  testing::ChainBuilder alice_{t_.g(), "alice", 1};
  testing::ChainBuilder bob_{t_.g(), "bob", 2};
  std::shared_ptr<testing::FakeIdentifyUser> user_ = std::make_shared<testing::FakeIdentifyUser>();
  std::vector<oxbeam1::IdentifyKey> shown_;
};

TEST_F(IdentifyStateTest, WithoutATrackEveryProofIsCheckedAndEveryKeyShownPlain) {
  alice_.Social("twitter", "al");
  alice_.Site("https:", "a.org");
  user_->pgpSibkeys = {Key(3), Key(4)};
  // Key 4 gets no fingerprint, so the second key shown below has an empty one while the first has
  // 20 bytes.
  user_->fingerprints[Key(3)] = Fingerprint(3);

  std::shared_ptr<IdentifyState> is = Precomputed(nullptr);
  const IdentifyOutcome& res = *is->Result();
  EXPECT_FALSE(is->HasPreviousTrack());
  EXPECT_EQ(res.TrackUsed, nullptr);
  ASSERT_EQ(res.ProofChecks.size(), 2u);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(res.ProofChecks[i]->position, i);
    EXPECT_EQ(res.ProofChecks[i]->diff, nullptr);
    EXPECT_EQ(res.ProofChecks[i]->trackedProofState, ProofState::NONE);
  }
  EXPECT_TRUE(res.KeyDiffs.empty());
  EXPECT_TRUE(res.Revoked.empty());
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].KID, Key(3));
  EXPECT_EQ(shown_[0].PGPFingerprint.size(), 20u);
  EXPECT_FALSE(shown_[0].TrackDiff.has_value());
  EXPECT_TRUE(shown_[1].PGPFingerprint.empty());
  EXPECT_EQ(res.TrackStatus(), oxbeam1::TrackStatus::NEW_OK);

  // A user without a table has nothing to check.
  user_->table = nullptr;
  // Built directly, without Precomputed, which would set the table again. The empty hook also
  // covers a run that shows no keys.
  IdentifyState bare(nullptr, user_);
  bare.Precompute({});
  EXPECT_TRUE(bare.Result()->ProofChecks.empty());
}

TEST_F(IdentifyStateTest, AgainstATrackKeysAndProofsAreComparedAndGoneOnesRevoked) {
  alice_.Social("twitter", "al");
  alice_.Site("https:", "a.org");
  alice_.Social("github", "al2");
  user_->pgpSibkeys = {Key(3), Key(5)};
  user_->fingerprints[Key(4)] = Fingerprint(4);
  // The track differs from the user in several ways at once: another eldest key (9), key 4 that
  // the user no longer has, a twitter name in other case, the site over http instead of https,
  // another github name, a reddit proof that is gone, and a hackernews proof that was not OK when
  // tracked.
  auto track = TrackOfAlice(
      {TrackedSocial("twitter", "AL"), TrackedSite("http:", "a.org"), TrackedSocial("github", "old"),
       TrackedSocial("reddit", "gone"), TrackedSocial("hackernews", "flaky", ProofState::TEMP_FAILURE)},
      R"("key":{"kid":")" + Key(9).String() + R"("},"pgp_keys":[{"kid":")" + Key(3).String() + R"("},{"kid":")" +
          Key(4).String() + R"("}])");

  std::shared_ptr<IdentifyState> is = Precomputed(track);
  const IdentifyOutcome& res = *is->Result();
  EXPECT_EQ(res.TrackUsed, is->TrackLookup());

  auto checks = ChecksOf(res);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks["al@twitter"]->diff->GetTrackDiffType(), TrackDiffType::NONE);
  EXPECT_EQ(checks["al@twitter"]->trackedProofState, ProofState::NONE);  // tracked as "AL@twitter"
  EXPECT_EQ(checks["https://a.org"]->diff->GetTrackDiffType(), TrackDiffType::UPGRADED);
  EXPECT_EQ(checks["al2@github"]->diff->GetTrackDiffType(), TrackDiffType::CLASH);

  // The eldest key changed, one key is new, one tracked key is gone.
  std::vector<TrackDiffType> key_diffs;
  for (const auto& d : res.KeyDiffs) key_diffs.push_back(d->GetTrackDiffType());
  EXPECT_EQ(key_diffs, (std::vector<TrackDiffType>{TrackDiffType::NEW_ELDEST, TrackDiffType::NEW,
                                                   TrackDiffType::REVOKED}));
  // Four keys are shown but three are in KeyDiffs: key 3 is unchanged, so it is displayed with a
  // NONE diff and not recorded.
  ASSERT_EQ(shown_.size(), 4u);
  EXPECT_EQ(shown_[0].KID, alice_.signer.GetKID());
  EXPECT_TRUE(shown_[0].BreaksTracking);
  EXPECT_EQ(shown_[1].KID, Key(3));
  EXPECT_EQ(shown_[1].TrackDiff->Type, TrackDiffType::NONE);
  EXPECT_EQ(shown_[2].KID, Key(5));
  EXPECT_EQ(shown_[2].TrackDiff->Type, TrackDiffType::NEW);
  EXPECT_EQ(shown_[3].KID, Key(4));
  EXPECT_TRUE(shown_[3].BreaksTracking);

  // Gone: the PGP key first, then the reddit proof and the plain-http site
  // (sites go by their whole ID) in no fixed order; the broken hackernews
  // proof is not counted, the superseded github one is not gone.
  ASSERT_EQ(res.Revoked.size(), 3u);
  EXPECT_EQ(res.Revoked[0]->ToDisplayString(), "Deleted proof: " + ToIDString(Fingerprint(4)));
  std::set<std::string> revoked;
  for (size_t i = 1; i < res.Revoked.size(); i++) revoked.insert(res.Revoked[i]->ToDisplayString());
  EXPECT_EQ(revoked, (std::set<std::string>{"Deleted proof: gone@reddit", "Deleted proof: http://a.org"}));
  // Two details against three entries in Revoked: the lost PGP key goes into Revoked and KeyDiffs
  // but adds no revoked proof.
  std::set<std::string> details;
  for (const auto& p : res.RevokedDetails) details.insert(p.Proof.Value);
  EXPECT_EQ(details, (std::set<std::string>{"gone", "a.org"}));
  EXPECT_EQ(res.TrackStatus(), oxbeam1::TrackStatus::UPDATE_BROKEN_REVOKED);

  oxbeam1::Identity unchecked = ExportToUncheckedIdentity(*is);
  EXPECT_EQ(unchecked.Proofs.size(), 3u);
  EXPECT_EQ(unchecked.RevokedDetails.size(), 2u);
  EXPECT_TRUE(unchecked.BreaksTracking);
}

TEST_F(IdentifyStateTest, ATemporaryTrackSnoozesWhatItLacks) {
  alice_.Social("twitter", "al");
  const base::Time expiry = base::Time::FromUnix(1300000000);
  // One temporary track: whether it is local, whether it still lists the reddit proof that the
  // user lost, and what must follow. Lacking the proof snoozes the revocation even when the track
  // is not local, but a track that is not local reports a default expiry time.
  struct Case {
    bool local;
    bool holds_reddit;
    TrackDiffType revoked;
    base::Time expire;
  };
  const Case cases[] = {
      {true, false, TrackDiffType::NONE_VIA_TEMPORARY, expiry},
      {true, true, TrackDiffType::REVOKED, expiry},
      {false, false, TrackDiffType::NONE_VIA_TEMPORARY, base::Time()},
  };
  for (const Case& c : cases) {
    // The fixture lives through the whole loop, so keys shown in one round would pile up in the
    // next.
    shown_.clear();
    auto track = TrackOfAlice({TrackedSocial("twitter", "al"), TrackedSocial("reddit", "gone")});
    std::vector<std::string> tmp_proofs = {TrackedSocial("twitter", "al", ProofState::TEMP_FAILURE)};
    if (c.holds_reddit) tmp_proofs.push_back(TrackedSocial("reddit", "gone"));
    auto tmp = TrackOfAlice(tmp_proofs);
    tmp->local = c.local;
    tmp->tmpExpireTime = expiry;

    std::shared_ptr<IdentifyState> is = Precomputed(track, tmp);
    const IdentifyOutcome& res = *is->Result();
    ASSERT_EQ(res.ProofChecks.size(), 1u);
    const LinkCheckResult& check = *res.ProofChecks[0];
    // The two states come from separate lookups: the main track says OK and the temporary one
    // TEMP_FAILURE for the same "al@twitter".
    EXPECT_EQ(check.trackedProofState, ProofState::OK);
    EXPECT_EQ(check.tmpTrackedProofState, ProofState::TEMP_FAILURE);
    EXPECT_EQ(check.tmpTrackExpireTime, c.expire);
    ASSERT_EQ(res.Revoked.size(), 1u);
    EXPECT_EQ(res.Revoked[0]->GetTrackDiffType(), c.revoked);
    // Snoozed or not, a revocation breaks the track.
    EXPECT_EQ(res.TrackStatus(), oxbeam1::TrackStatus::UPDATE_BROKEN_REVOKED);
  }
}

TEST_F(IdentifyStateTest, TheOutcomeStatesWhatItsChecksObserved) {
  alice_.Social("twitter", "al");
  alice_.Site("dns", "a.org");
  std::shared_ptr<IdentifyState> is = Precomputed(nullptr);
  IdentifyOutcome& res = *is->Result();
  auto checks = ChecksOf(res);
  // The error is set by hand, in the place where a remote check would leave its result. It changes
  // the proof's state in the track set from OK to TEMP_FAILURE but does not remove it from the
  // active proofs.
  checks["dns://a.org"]->err = ProofErrorImpl(oxbeam1::ProofStatus::NOT_FOUND, "gone");

  std::set<std::string> active;
  for (const auto& link : res.ActiveProofs()) active.insert(link->ToIDString());
  EXPECT_EQ(active, (std::set<std::string>{"al@twitter", "dns://a.org"}));
  TrackSet set = res.TrackSet();
  EXPECT_EQ(set.GetProofState("al@twitter"), ProofState::OK);
  EXPECT_EQ(set.GetProofState("dns://a.org"), ProofState::TEMP_FAILURE);
  ProofSet proofs;
  res.AddProofsToSet(proofs, std::nullopt);
  // The proof set leaves out the failed dns proof, so asking for both keys finds one entry.
  ASSERT_EQ(proofs.Get({"twitter", "dns"}).size(), 1u);
  EXPECT_EQ(proofs.Get({"twitter"})[0].Value, "al");

  jsonw::Wrapper statement = res.TrackingStatement();
  ASSERT_EQ(*statement.Len(), 2);
  // Gathered in a set because the test does not depend on the order of the proofs in the
  // statement.
  std::set<int64_t> states;
  for (int i = 0; i < 2; i++) states.insert(*statement.AtIndex(i).AtPath("remote_key_proof.state").GetInt64());
  EXPECT_EQ(states, (std::set<int64_t>{static_cast<int64_t>(ProofState::OK),
                                       static_cast<int64_t>(ProofState::TEMP_FAILURE)}));
}

}  // namespace
}  // namespace libob
