/*
 * Checks the exported forms on outcomes filled by hand, with no identify run behind them. The
 * fixture supplies an outcome for "alice" and builds checks on one shared chain link; the tests
 * then set errors and differences directly and look at what arrives in the protocol structures.
 */
#include "libob/identify/outcome_exports.h"

#include <gtest/gtest.h>

#include "libob/errors/proof_errors.h"
#include "libob/sigchain/chain_link.h"
#include "libob/track/testing/fake_component.h"

namespace libob {
namespace {

class OutcomeExportsTest : public ::testing::Test {
 protected:
  OutcomeExportsTest() {
    link_.unpacked = std::make_shared<ChainLinkUnpacked>();
    link_.unpacked->ctime = 1500000000;
    outcome_.Username = NewNormalizedUsername("alice");
  }
  std::shared_ptr<LinkCheckResult> Check(std::string service, std::string name) {
    auto check = std::make_shared<LinkCheckResult>();
    // The proof link is given a raw pointer to the fixture's link_, which therefore has to outlive
    // the checks made here.
    check->link = std::make_shared<SocialProofChainLink>(&link_, std::move(service), std::move(name), "");
    return check;
  }

  ChainLink link_;
  IdentifyOutcome outcome_;
};

TEST_F(OutcomeExportsTest, LinkCheckResultsBreakTrackingThroughEitherDifference) {
  auto check = Check("twitter", "Alice");
  check->position = 3;
  // A check with nothing but a link and a position: its optional parts must stay unset, and having
  // no error exports as state OK.
  oxbeam1::LinkCheckResult plain = Export(*check);
  EXPECT_EQ(plain.ProofId, 3);
  EXPECT_FALSE(plain.BreaksTracking);
  EXPECT_FALSE(plain.Diff.has_value());
  EXPECT_FALSE(plain.RemoteDiff.has_value());
  EXPECT_FALSE(plain.Cached.has_value());
  EXPECT_FALSE(plain.Hint.has_value());
  EXPECT_EQ(plain.ProofResult.State, oxbeam1::ProofState::OK);

  // Just the remote difference is set and diff stays null, so BreaksTracking below can come from
  // nowhere else.
  check->remoteDiff = std::make_shared<TrackDiffRemoteFail>(oxbeam1::ProofState::PERM_FAILURE);
  check->err = ProofErrorImpl(oxbeam1::ProofStatus::NOT_FOUND, "gone");
  check->tmpTrackExpireTime = base::Time::FromUnix(2);
  oxbeam1::LinkCheckResult failed = Export(*check);
  EXPECT_TRUE(failed.BreaksTracking);
  ASSERT_TRUE(failed.RemoteDiff.has_value());
  EXPECT_EQ(failed.RemoteDiff->Type, oxbeam1::TrackDiffType::REMOTE_FAIL);
  EXPECT_EQ(failed.ProofResult.Status, oxbeam1::ProofStatus::NOT_FOUND);
  // Times are exported in milliseconds, so 2 seconds become 2000.
  EXPECT_EQ(failed.TmpTrackExpireTime, 2000);
}

TEST_F(OutcomeExportsTest, AnUncheckedIdentityListsRowsInDisplayOrder) {
  // Stored in an order unlike the display order, to tell sorting from copying: the hackernews
  // check goes in first and comes out as the last row, carrying its NEW diff along.
  outcome_.ProofChecks = {Check("hackernews", "h"), Check("twitter", "t"), Check("github", "g")};
  outcome_.ProofChecks[0]->diff = std::make_shared<TrackDiffNew>();
  outcome_.Revoked = {std::make_shared<TrackDiffSnoozedRevoked>(testing::Social("reddit", "r"))};
  oxbeam1::Identity id = ExportToUncheckedIdentity(outcome_);
  EXPECT_FALSE(id.Status.has_value());
  // Without a track the time of last tracking keeps its zero value.
  EXPECT_EQ(id.WhenLastTracked, 0);
  ASSERT_EQ(id.Proofs.size(), 3u);
  EXPECT_EQ(id.Proofs[0].Proof.Value, "t");
  EXPECT_EQ(id.Proofs[2].RowId, 2);
  EXPECT_EQ(id.Proofs[2].Proof.Value, "h");
  ASSERT_TRUE(id.Proofs[2].TrackDiff.has_value());
  EXPECT_EQ(id.Proofs[2].TrackDiff->Type, oxbeam1::TrackDiffType::NEW);
  ASSERT_EQ(id.Revoked.size(), 1u);
  EXPECT_FALSE(id.BreaksTracking);  // a snoozed revocation does not break
  EXPECT_TRUE(id.Cryptocurrency.empty());
}

TEST_F(OutcomeExportsTest, AnOutcomeExportsItsCountsAndNotItsChecks) {
  outcome_.ProofChecks = {Check("twitter", "t")};
  outcome_.ProofChecks[0]->err = ProofErrorImpl(oxbeam1::ProofStatus::NOT_FOUND, "gone");
  outcome_.Warnings = {std::make_shared<StringWarning>("careful")};
  outcome_.TrackOptions.ForPGPPull = true;
  outcome_.Error = base::NewError("stopped");
  oxbeam1::IdentifyOutcome out = Export(outcome_);
  EXPECT_EQ(out.Username, "alice");
  ASSERT_TRUE(out.Status.has_value());
  EXPECT_EQ(out.Warnings.base(), (std::vector<std::string>{"careful"}));
  EXPECT_FALSE(out.TrackUsed.has_value());
  // The one proof has failed, so the status is that of a user with no proofs, while the failure
  // count still shows it.
  EXPECT_EQ(out.TrackStatus, oxbeam1::TrackStatus::NEW_ZERO_PROOFS);
  EXPECT_EQ(out.NumProofFailures, 1);
  EXPECT_EQ(out.NumProofSuccesses, 0);
  EXPECT_TRUE(out.TrackOptions.ForPGPPull);
  // The flag travels inside TrackOptions; the field of the same name on the outcome itself is not
  // filled by the export.
  EXPECT_FALSE(out.ForPGPPull);
}

}  // namespace
}  // namespace libob
