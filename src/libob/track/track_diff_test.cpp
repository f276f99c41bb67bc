#include "libob/track/track_diff.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "libob/track/testing/fake_component.h"

namespace libob {
namespace {

using oxbeam1::ProofState;
using oxbeam1::TrackDiffType;

TEST(TrackDiffTest, EveryKindAnswersAndDisplays) {
  auto proof = testing::Social("twitter", "alice");
  struct Case {
    TrackDiffPtr diff;
    TrackDiffType type;
    bool breaks;
    bool same;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::make_shared<TrackDiffNone>(), TrackDiffType::NONE, false, true, "tracked"},
      {std::make_shared<TrackDiffNoneViaTemporary>(), TrackDiffType::NONE_VIA_TEMPORARY, false, true, "snoozed"},
      {std::make_shared<TrackDiffNew>(), TrackDiffType::NEW, false, false, "new"},
      {std::make_shared<TrackDiffClash>("y-observed", "x"), TrackDiffType::CLASH, true, false,
       "CHANGED from \"x\""},
      {std::make_shared<TrackDiffRevoked>(proof), TrackDiffType::REVOKED, true, false,
       "Deleted proof: alice@twitter"},
      {std::make_shared<TrackDiffSnoozedRevoked>(proof), TrackDiffType::NONE_VIA_TEMPORARY, false, true,
       "Deleted proof: alice@twitter (snoozed)"},
      {std::make_shared<TrackDiffRemoteFail>(ProofState::PERM_FAILURE), TrackDiffType::REMOTE_FAIL, true, false,
       "remote failed"},
      {std::make_shared<TrackDiffRemoteWorking>(ProofState::TEMP_FAILURE), TrackDiffType::REMOTE_WORKING, false,
       false, "working"},
      {std::make_shared<TrackDiffRemoteChanged>(ProofState::OK, ProofState::SUPERSEDED),
       TrackDiffType::REMOTE_CHANGED, false, false, "changed"},
      {std::make_shared<TrackDiffUpgraded>("http", "https"), TrackDiffType::UPGRADED, false, false,
       "Upgraded from http to https"},
      {std::make_shared<TrackDiffNewEldest>(oxbeam1::KID("0120aa"), oxbeam1::KID("0120bb")),
       TrackDiffType::NEW_ELDEST, true, false, "Account reset! Old key was 0120aa; new key is 0120bb"},
      {std::make_shared<TrackDiffNewEldest>(oxbeam1::KID(), oxbeam1::KID("0120bb")), TrackDiffType::NEW_ELDEST, true,
       false, "No key when followed; established new eldest key 0120bb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.diff->GetTrackDiffType(), c.type);
    EXPECT_EQ(c.diff->BreaksTracking(), c.breaks);
    EXPECT_EQ(c.diff->IsSameAsTracked(), c.same);
    EXPECT_EQ(c.diff->ToDisplayString(), c.text);
    EXPECT_EQ(c.diff->ToDisplayMarkup(), NewMarkup(c.text));
  }
}

TEST(TrackDiffTest, DisplaysLeaveOutWhatTheyDoNotShow) {
  EXPECT_EQ(TrackDiffClash("observed-y", "x").ToDisplayString().find("observed-y"), std::string::npos);
  EXPECT_EQ(TrackDiffNewEldest(oxbeam1::KID(), oxbeam1::KID("01")).ToDisplayString().find("Account reset!"),
            std::string::npos);
  TrackDiffUpgraded up("a", "b");
  EXPECT_EQ(up.GetPrev(), "a");
  EXPECT_EQ(up.GetCurr(), "b");
}

}  // namespace
}  // namespace libob
