#include "libob/identify/exports.h"

#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/proof_errors.h"
#include "libob/track/testing/fake_component.h"

namespace libob {
namespace {

TEST(ExportsTest, TimesAreMillisecondsAndTheZeroTimeIsZero) {
  struct Case {
    base::Time t;
    oxbeam1::Time want;
  };
  const Case cases[] = {
      {base::Time(), 0},
      {base::Time::FromUnix(0), 0},
      {base::Time::FromUnix(0, 1999999), 1},
      {base::Time::FromUnix(1500000000, 123456789), 1500000000123},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportTime(c.t), c.want);
}

TEST(ExportsTest, TrackDiffsAndRevokedComponents) {
  EXPECT_FALSE(ExportTrackDiff(nullptr).has_value());
  TrackDiffClash clash("y", "x");
  std::optional<oxbeam1::TrackDiff> d = ExportTrackDiff(&clash);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Type, oxbeam1::TrackDiffType::CLASH);
  EXPECT_EQ(d->DisplayMarkup, "CHANGED from \"x\"");

  // Values keep their case here.
  oxbeam1::RevokedProof revoked = ExportTrackIDComponentToRevokedProof(testing::Social("twitter", "Alice"));
  EXPECT_EQ(revoked.Proof.ProofType, oxbeam1::ProofType::TWITTER);
  EXPECT_EQ(revoked.Proof.Key, "twitter");
  EXPECT_EQ(revoked.Proof.Value, "Alice");
  EXPECT_EQ(revoked.Proof.DisplayMarkup, "Alice");
  EXPECT_TRUE(revoked.Proof.SigID.IsNil());
  EXPECT_EQ(revoked.Proof.MTime, 0);
  EXPECT_EQ(revoked.Diff.Type, oxbeam1::TrackDiffType::REVOKED);
  EXPECT_EQ(revoked.Diff.DisplayMarkup, "Deleted proof: Alice@twitter");
}

TEST(ExportsTest, SummariesHintsMarkupAndCheckResults) {
  oxbeam1::TrackSummary s = Export(TrackSummary(base::Time::FromUnix(2, 5000000), false, "own"), "given");
  EXPECT_EQ(s.Username, "given");
  EXPECT_EQ(s.Time, 2005);
  EXPECT_FALSE(s.IsRemote);

  SigHint hint;
  hint.sigID = oxbeam1::SigID(std::string(64, 'a') + "0f");
  hint.remoteID = "r";
  hint.apiURL = "a";
  hint.humanURL = "h";
  hint.checkText = "c";
  oxbeam1::SigHint h = Export(hint);
  EXPECT_EQ(h.RemoteId, "r");
  EXPECT_EQ(h.ApiUrl, "a");
  EXPECT_EQ(h.HumanUrl, "h");
  EXPECT_EQ(h.CheckText, "c");

  oxbeam1::Text text = Export(NewMarkup("hi"));
  EXPECT_EQ(text.Data, NewMarkup("hi").GetRaw());
  EXPECT_TRUE(text.Markup);

  testing::APITestContext t;
  const base::Time now = t.clock().Now();
  CheckResult failed(t.g(), ProofErrorImpl(oxbeam1::ProofStatus::NOT_FOUND, "gone"), now, "hash");
  oxbeam1::CheckResult c = Export(failed);
  EXPECT_EQ(c.ProofResult.Status, oxbeam1::ProofStatus::NOT_FOUND);
  EXPECT_EQ(c.ProofResult.Desc, "gone");
  EXPECT_EQ(c.Time, now.UnixMilli());
  EXPECT_EQ(c.Freshness, failed.Freshness());
  CheckResult passed(t.g(), {}, now, "hash");
  EXPECT_EQ(Export(passed).ProofResult.State, oxbeam1::ProofState::OK);
}

}  // namespace
}  // namespace libob
