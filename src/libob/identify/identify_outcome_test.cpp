/*
 * Builds identify outcomes by hand, with no network, proof checker or user table, and holds them
 * to the expected statuses, counts, messages and order. Each test fills the public fields directly
 * with checks made by the fixture's helpers, then asks the outcome for its verdict. The same
 * failure is read in two ways: as a failed remote check, and as a break with what a track
 * recorded. The lenient and strict error calls then show which of the two stays an error and which
 * becomes a warning.
 */
#include "libob/identify/identify_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libob/errors/identify_errors.h"
#include "libob/errors/proof_errors.h"
#include "libob/sigchain/chain_link.h"
#include "libob/track/testing/fake_component.h"

namespace libob {
namespace {

using oxbeam1::TrackStatus;

base::Error Failed() { return ProofErrorImpl(oxbeam1::ProofStatus::NOT_FOUND, "gone"); }

class IdentifyOutcomeTest : public ::testing::Test {
 protected:
  // The name has to be set here because it is quoted in each summary error that the tests compare
  // word for word.
  IdentifyOutcomeTest() { outcome_.Username = NewNormalizedUsername("alice"); }

  // A proof check of a social account, with its error and differences.
  std::shared_ptr<LinkCheckResult> Social(std::string service, std::string name, base::Error err = {},
                                          TrackDiffPtr diff = nullptr, TrackDiffPtr remote = nullptr) {
    auto check = std::make_shared<LinkCheckResult>();
    check->link = std::make_shared<SocialProofChainLink>(&link_, std::move(service), std::move(name), "");
    check->err = std::move(err);
    // TrackDiffPtr points to a const difference while the check's field holds a mutable one, hence
    // the cast. Both pointers share one object, and the default null stays null, which leaves the
    // check without a difference.
    check->diff = std::const_pointer_cast<TrackDiff>(diff);
    check->remoteDiff = std::const_pointer_cast<TrackDiff>(remote);
    return check;
  }
  std::shared_ptr<LinkCheckResult> Web(std::string protocol, std::string host) {
    auto check = std::make_shared<LinkCheckResult>();
    check->link = std::make_shared<WebProofChainLink>(&link_, std::move(protocol), std::move(host), "");
    return check;
  }
  // Setting TrackUsed moves the later statuses from the NEW group to the UPDATE group. Tests of a
  // first identify must not call it.
  void Tracked() {
    track_link_ = std::make_shared<TrackChainLink>(&link_, NewNormalizedUsername("alice"), oxbeam1::MakeTestUID(2));
    outcome_.TrackUsed = NewTrackLookup(track_link_);
  }

  // Declared first so that it is destroyed last: the proof and track links made by the helpers are
  // given its address.
  ChainLink link_;
  std::shared_ptr<TrackChainLink> track_link_;
  IdentifyOutcome outcome_;
};

// The status depends on successes as well as failures. Two failed checks give no working proof, so
// the status is NEW_ZERO_PROOFS just as with no checks, while one success beside one failure gives
// NEW_FAIL_PROOFS.
TEST_F(IdentifyOutcomeTest, TheTrackStatusOfAFirstIdentify) {
  struct Case {
    std::vector<bool> failures;
    TrackStatus status;
  };
  const Case cases[] = {
      {{true, true}, TrackStatus::NEW_ZERO_PROOFS},
      {{}, TrackStatus::NEW_ZERO_PROOFS},
      {{false, true}, TrackStatus::NEW_FAIL_PROOFS},
      {{false, false}, TrackStatus::NEW_OK},
  };
  for (const Case& c : cases) {
    // A new outcome for each row keeps the checks of one row from counting in the next.
    IdentifyOutcome outcome;
    for (bool failed : c.failures) outcome.ProofChecks.push_back(Social("twitter", "a", failed ? Failed() : base::Error()));
    EXPECT_EQ(outcome.TrackStatus(), c.status);
    EXPECT_EQ(outcome.IsOK(), c.status != TrackStatus::NEW_FAIL_PROOFS);
  }
}

TEST_F(IdentifyOutcomeTest, TheTrackStatusAgainstATrack) {
  Tracked();
  outcome_.ProofChecks = {Social("twitter", "a", {}, std::make_shared<TrackDiffNone>())};
  EXPECT_EQ(outcome_.TrackStatus(), TrackStatus::UPDATE_OK);
  // A proof the track did not have is a change but no failure, so the status moves on while IsOK
  // stays true.
  outcome_.ProofChecks.push_back(Social("github", "a", {}, std::make_shared<TrackDiffNew>()));
  EXPECT_EQ(outcome_.TrackStatus(), TrackStatus::UPDATE_NEW_PROOFS);
  EXPECT_TRUE(outcome_.IsOK());
  EXPECT_EQ(outcome_.NumTrackChanges(), 1);

  // A remote failure of a tracked proof breaks the track, even leniently.
  outcome_.ProofChecks.push_back(Social("reddit", "a", Failed(), std::make_shared<TrackDiffNone>(),
                                        std::make_shared<TrackDiffRemoteFail>(oxbeam1::ProofState::PERM_FAILURE)));
  EXPECT_EQ(outcome_.NumTrackFailures(), 1);
  outcome_.ProofChecks.back()->diff = std::make_shared<TrackDiffClash>("x", "y");
  // This check now carries an error, a clash and a failed remote difference, and still adds one to
  // the track failures.
  EXPECT_EQ(outcome_.NumTrackFailures(), 1);  // a check counts once
  EXPECT_EQ(outcome_.TrackStatus(), TrackStatus::UPDATE_BROKEN_FAILED_PROOFS);
  EXPECT_FALSE(outcome_.IsOK());
  auto [warnings, err] = outcome_.GetErrorLax();
  ASSERT_TRUE(base::isType<IdentifySummaryError>(err));
  // One check yields both texts: as a followed proof it stays an error in the lenient call, while
  // its remote failure is only a warning.
  EXPECT_EQ(err.Message(), "failed to identify \"alice\": 1 followed proof failed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]->Text(), "PROBLEM: 1 proof failed remote checks");
}

TEST_F(IdentifyOutcomeTest, RevokedProofsAndKeysBreakTheTrack) {
  Tracked();
  outcome_.Revoked = {std::make_shared<TrackDiffSnoozedRevoked>(testing::Social("twitter", "old"))};
  // A snoozed revocation still breaks the status. Snoozing does not soften the status, and the
  // lenient call reports the revocation as a warning, the strict one as an error.
  EXPECT_EQ(outcome_.TrackStatus(), TrackStatus::UPDATE_BROKEN_REVOKED);
  auto [warnings, err] = outcome_.GetErrorLax();
  EXPECT_FALSE(err);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]->Text(), "Deleted proof: old@twitter (snoozed)");
  EXPECT_EQ(outcome_.GetError().Message(), "failed to identify \"alice\": Deleted proof: old@twitter (snoozed)");

  // No track is set on this outcome, so the key difference by itself must lead to a broken UPDATE
  // status.
  IdentifyOutcome keys;
  keys.KeyDiffs = {std::make_shared<TrackDiffNewEldest>(oxbeam1::KID("01"), oxbeam1::KID("02"))};
  EXPECT_EQ(keys.NumTrackFailures(), 1);
  EXPECT_EQ(keys.TrackStatus(), TrackStatus::UPDATE_BROKEN_FAILED_PROOFS);
}

TEST_F(IdentifyOutcomeTest, ProblemTextsCountTheirProofs) {
  outcome_.ProofChecks = {Social("twitter", "a", Failed()), Social("github", "b", Failed())};
  EXPECT_EQ(outcome_.GetError().Message(), "failed to identify \"alice\": PROBLEM: 2 proofs failed remote checks");
  // This check and the next have no error, only differences, so the remote count stays at 2 and
  // the followed count becomes 2. The texts are joined by a semicolon.
  outcome_.ProofChecks.push_back(Social("reddit", "c", {}, std::make_shared<TrackDiffClash>("x", "y")));
  outcome_.ProofChecks.push_back(Social("hackernews", "d", {}, std::make_shared<TrackDiffRevoked>(testing::Social("a", "b"))));
  EXPECT_EQ(outcome_.GetError().Message(),
            "failed to identify \"alice\": PROBLEM: 2 proofs failed remote checks; 2 followed proofs failed");
  EXPECT_FALSE(outcome_.GetErrorLax().second.Message().empty());

  outcome_.Error = base::NewError("ends the identify");
  // The outcome's own error replaces the summary: the four problem checks are still present, yet
  // neither their texts nor their warnings appear.
  EXPECT_EQ(outcome_.GetError(), outcome_.Error);
  EXPECT_TRUE(outcome_.GetErrorLax().first.empty());
}

TEST_F(IdentifyOutcomeTest, ChecksSortByTypeThenDisplay) {
  outcome_.ProofChecks = {Web("https", "zeta.org"), Social("hackernews", "h"), Web("dns", "alpha.org"),
                          Social("twitter", "t"),   Web("http", "beta.org")};
  std::vector<std::string> order;
  for (const auto& check : outcome_.ProofChecksSorted()) order.push_back(check->link->ToDisplayString());
  // The kind of proof outranks the text: "t@twitter" comes before "h@hackernews" although it sorts
  // after it as a string.
  EXPECT_EQ(order, (std::vector<std::string>{"t@twitter", "h@hackernews", "dns://alpha.org", "http://beta.org",
                                             "https://zeta.org"}));
}

}  // namespace
}  // namespace libob
