/*
 * Drives the proof checks through a test context with scripted checkers, a fake pvl source, fake
 * hints and the real proof cache. A test adds proofs to alice's chain, sets what the checker is to
 * answer, runs one proof and reads both the result and the cache. The script's check count tells
 * whether an answer came from a checker or from the cache. The last test runs the whole Identify
 * with a recording UI and a counting listener.
 */
#include "libob/identify/identify_run.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/proof_errors.h"
#include "libob/identify/testing/fakes.h"
#include "libob/idtable/testing/chain_builder.h"
#include "libob/proofs/proof_cache.h"

namespace libob {
namespace {

using oxbeam1::ProofState;
using oxbeam1::ProofStatus;
using oxbeam1::TrackDiffType;

constexpr char kBitcoin[] = "173LyQTzYp4YaRvxCy7NAKwaeRdcyjnHTG";

base::Error Failure(ProofStatus status) { return ProofErrorImpl(status, "failed"); }

// Gives OK for an empty error and also for one that is no ProofError, so OK alone does not show
// that a check passed.
ProofStatus StatusOf(const base::Error& err) {
  const auto* p = base::errorAs<ProofError>(err);
  return p == nullptr ? ProofStatus::OK : p->GetProofStatus();
}

std::string DescOf(const base::Error& err) {
  const auto* p = base::errorAs<ProofError>(err);
  return p == nullptr ? err.Message() : p->GetDesc();
}

class CountingListener : public CheckCompletedListener {
 public:
  void CCLCheckCompleted(const LinkCheckResult&) override { count++; }
  // Atomic because the checks of one Identify complete on separate tasks.
  std::atomic<int> count{0};
};

class IdentifyRunTest : public ::testing::Test {
 protected:
  IdentifyRunTest() {
    EXPECT_GE(sodium_init(), 0);
    // Set before the caches are configured, since Cached and Cache below cast the context's cache
    // to ProofCacheImpl.
    Makers().NewProofCache = &NewProofCache;
    EXPECT_FALSE(g().ConfigureCaches());
    // No service is listed for github or reddit, so a hinted proof there stops at the missing
    // checker.
    g().SetServices(std::make_shared<testing::FakeServices>(std::vector<std::string>{"twitter", "http", "dns"},
                                                            script_));
    g().SetPvlSource(pvl_);
    alice_.Add("eldest");
  }

  GlobalContext& g() { return t_.g(); }
  // A proof of the chain with a hint from the server.
  std::string Hinted(const std::string& sig_id) {
    hints_->Add(sig_id);
    return sig_id;
  }
  // The check of the table's proof `id`, with its tracked state.
  std::shared_ptr<LinkCheckResult> CheckOf(const std::string& id, ProofState tracked = ProofState::NONE) {
    // The table is built anew from the chain as it stands, so proofs added since the last run are
    // included. It is kept in the fixture because the check reads it after this returns.
    table_ = alice_.Table(hints_);
    for (const auto& link : table_->remoteProofLinks.Active()) {
      if (link->ToIDString() != id) continue;
      auto lcr = std::make_shared<LinkCheckResult>();
      lcr->link = link;
      lcr->trackedProofState = tracked;
      return lcr;
    }
    ADD_FAILURE() << "no proof " << id;
    return nullptr;
  }
  std::shared_ptr<LinkCheckResult> Run(const std::string& id, bool track = false, bool force = false,
                                       ProofState tracked = ProofState::NONE,
                                       IdentifyTableMode mode = IdentifyTableMode::kPassive) {
    // Each run starts from an empty result, so only the proof cache, the script and the context
    // carry anything over from an earlier run.
    std::shared_ptr<LinkCheckResult> lcr = CheckOf(id, tracked);
    proofRemoteCheck(*table_, base::Context::Background(), track, force, *lcr, mode);
    return lcr;
  }
  std::optional<CheckResult> Cached(const std::string& sig_id) {
    // Looks under the fake source's current hash, the same one the check stores with.
    return ProofCacheGet(dynamic_cast<ProofCacheImpl*>(g().GetProofCache().get()), oxbeam1::SigID(sig_id),
                         pvl_->hash);
  }
  void Cache(const std::string& sig_id, base::Error status) {
    ASSERT_FALSE(ProofCachePut(dynamic_cast<ProofCacheImpl*>(g().GetProofCache().get()), oxbeam1::SigID(sig_id),
                               std::move(status), pvl_->hash));
  }

  // The context comes first because the chain builder below is constructed from it, and it is
  // therefore destroyed after the builder.
  testing::APITestContext t_;
  testing::ChainBuilder alice_{t_.g(), "alice"};
  std::shared_ptr<testing::CheckScript> script_ = std::make_shared<testing::CheckScript>();
  std::shared_ptr<testing::FakePvlSource> pvl_ = std::make_shared<testing::FakePvlSource>();
  std::shared_ptr<testing::FakeSigHints> hints_ = std::make_shared<testing::FakeSigHints>();
  std::shared_ptr<IdentityTable> table_;
};

TEST_F(IdentifyRunTest, EarlyFailuresAreRecordedButNeverCached) {
  const std::string twitter = Hinted(alice_.Social("twitter", "al"));
  const std::string unhinted = alice_.Social("github", "al");
  const std::string unchecked = Hinted(alice_.Social("reddit", "al"));

  // This proof was tracked as OK, so the missing hint shows up as a remote failure with
  // SIG_HINT_MISSING observed: an early exit still gets its difference.
  std::shared_ptr<LinkCheckResult> lcr = Run("al@github", true, false, ProofState::OK);
  EXPECT_EQ(StatusOf(lcr->err), ProofStatus::NO_HINT);
  EXPECT_EQ(DescOf(lcr->err), "No server-given hint for sig=" + unhinted);
  ASSERT_NE(lcr->remoteDiff, nullptr);
  auto fail = std::dynamic_pointer_cast<TrackDiffRemoteFail>(lcr->remoteDiff);
  ASSERT_NE(fail, nullptr);
  EXPECT_EQ(fail->observed, ProofState::SIG_HINT_MISSING);

  // Reddit has a hint, so the check gets one step further than github's and stops where no checker
  // is found.
  EXPECT_EQ(StatusOf(Run("al@reddit")->err), ProofStatus::UNKNOWN_TYPE);
  EXPECT_FALSE(Cached(unchecked));

  // The twitter proof has both hint and checker and could pass, so the error can only come from
  // the pvl step.
  pvl_->error = base::NewError("kit unreachable");
  lcr = Run("al@twitter");
  EXPECT_EQ(StatusOf(lcr->err), ProofStatus::MISSING_PVL);
  EXPECT_EQ(DescOf(lcr->err), "error getting pvl: kit unreachable");

  g().SetPvlSource(nullptr);
  lcr = Run("al@twitter");
  EXPECT_EQ(StatusOf(lcr->err), ProofStatus::MISSING_PVL);
  EXPECT_EQ(DescOf(lcr->err), "no pvl source for proof verification");
  EXPECT_EQ(lcr->remoteDiff, nullptr);  // no previous track
  // None of the runs reached a checker, which is also why nothing may be found in the cache.
  EXPECT_EQ(script_->checks, 0);
  EXPECT_FALSE(Cached(twitter));
}

TEST_F(IdentifyRunTest, TheProofCacheAnswersUnlessForced) {
  const std::string twitter = Hinted(alice_.Social("twitter", "al"));
  std::shared_ptr<LinkCheckResult> lcr = Run("al@twitter");
  EXPECT_FALSE(lcr->err);
  ASSERT_NE(lcr->hint, nullptr);
  EXPECT_EQ(script_->apiURLs["al@twitter"], "api:" + twitter);
  EXPECT_EQ(script_->checks, 1);
  // A success is stored as an entry with an empty Status; finding no entry at all is a different
  // result.
  ASSERT_TRUE(Cached(twitter));
  EXPECT_FALSE(Cached(twitter)->Status);

  // A fresh entry ends the check; a forced check runs and stores again.
  script_->outcomes["al@twitter"] = Failure(ProofStatus::NOT_FOUND);
  lcr = Run("al@twitter");
  // The script would now fail this proof. Getting no error while the count stays at 1 shows that
  // the stored success answered.
  EXPECT_FALSE(lcr->err);
  ASSERT_TRUE(lcr->cached);
  EXPECT_EQ(script_->checks, 1);
  lcr = Run("al@twitter", false, true);
  EXPECT_EQ(StatusOf(lcr->err), ProofStatus::NOT_FOUND);
  // A forced check does not even look the entry up, so the result has no cached part, yet its
  // failure replaces the stored success.
  EXPECT_FALSE(lcr->cached);
  EXPECT_EQ(script_->checks, 2);
  ASSERT_TRUE(Cached(twitter));
  EXPECT_EQ(StatusOf(Cached(twitter)->Status), ProofStatus::NOT_FOUND);

  // The fresh failure now answers in its turn.
  script_->outcomes.clear();
  // The script is cleared and would pass, but the failure stored by the forced run is still fresh
  // and answers without a third check.
  EXPECT_EQ(StatusOf(Run("al@twitter")->err), ProofStatus::NOT_FOUND);
  EXPECT_EQ(script_->checks, 2);
}

TEST_F(IdentifyRunTest, ASoftFailureAfterARecentSuccessIsSnoozed) {
  const std::string twitter = Hinted(alice_.Social("twitter", "al"));
  struct Case {
    bool cached_success;
    ProofStatus now;
    bool snoozed;
  };
  // Each row after the first changes one condition: the second has an error that is not soft, the
  // third a cached failure in place of a success. Either is enough to prevent snoozing.
  const Case cases[] = {
      {true, ProofStatus::HOST_UNREACHABLE, true},
      {true, ProofStatus::NOT_FOUND, false},
      {false, ProofStatus::HOST_UNREACHABLE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.now));
    // Seeded anew in each round, because the round before has aged the entry and may have
    // overwritten it.
    Cache(twitter, c.cached_success ? base::Error() : Failure(ProofStatus::NOT_FOUND));
    // Old enough to be checked again, young enough to vouch for the proof.
    t_.clock().Advance(g().GetEnv().GetProofCacheMediumDur() + base::kSecond);
    script_->outcomes["al@twitter"] = Failure(c.now);
    std::shared_ptr<LinkCheckResult> lcr = Run("al@twitter");
    // Exactly one of the two errors is set: a snoozed failure moves out of err into snoozedErr.
    EXPECT_EQ(bool(lcr->err), !c.snoozed);
    EXPECT_EQ(bool(lcr->snoozedErr), c.snoozed);
    if (c.snoozed) {
      EXPECT_EQ(StatusOf(lcr->snoozedErr), c.now);
      ASSERT_TRUE(Cached(twitter));
      // The entry is still the seeded success. The failure was not stored over it.
      EXPECT_FALSE(Cached(twitter)->Status);  // nothing written back
    } else if (c.now == ProofStatus::NOT_FOUND) {
      ASSERT_TRUE(Cached(twitter));
      // An error that is not snoozed does get stored. Here the seeded success has been replaced by
      // NOT_FOUND.
      EXPECT_EQ(StatusOf(Cached(twitter)->Status), c.now);
    }
  }
}

TEST_F(IdentifyRunTest, TheCheckerModeAndTheRemoteDifference) {
  Hinted(alice_.Social("twitter", "al"));
  Hinted(alice_.Site("dns", "a.org"));
  struct Case {
    bool track;
    ProofState tracked;
    IdentifyTableMode mode;
    ProofCheckerMode want;
  };
  // A passive run turns active only with a previous track whose recorded state is neither NONE nor
  // UNCHECKED. In the last row the table mode makes the check active with no track at all.
  const Case cases[] = {
      {false, ProofState::NONE, IdentifyTableMode::kPassive, ProofCheckerMode::kPassive},
      {true, ProofState::OK, IdentifyTableMode::kPassive, ProofCheckerMode::kActive},
      {true, ProofState::UNCHECKED, IdentifyTableMode::kPassive, ProofCheckerMode::kPassive},
      {true, ProofState::NONE, IdentifyTableMode::kPassive, ProofCheckerMode::kPassive},
      {false, ProofState::NONE, IdentifyTableMode::kActive, ProofCheckerMode::kActive},
  };
  // The runs are forced so that each row reaches the checker; otherwise the success stored by the
  // first row would answer for the others and no new mode would be recorded.
  for (const Case& c : cases) {
    (void)Run("dns://a.org", c.track, true, c.tracked, c.mode);
    EXPECT_EQ(script_->modes["dns://a.org"], c.want) << c.track << static_cast<int>(c.tracked);
  }

  // A tracked working proof that now fails for a while.
  script_->outcomes["al@twitter"] = Failure(ProofStatus::HOST_UNREACHABLE);
  // Forced, so there is no cached success that could snooze the soft error, and the failure
  // reaches the difference.
  std::shared_ptr<LinkCheckResult> lcr = Run("al@twitter", true, true, ProofState::OK);
  auto fail = std::dynamic_pointer_cast<TrackDiffRemoteFail>(lcr->remoteDiff);
  ASSERT_NE(fail, nullptr);
  EXPECT_EQ(fail->observed, ProofState::TEMP_FAILURE);

  // A temporary track that saw the failure vouches for it.
  lcr = CheckOf("al@twitter", ProofState::OK);
  // Set by hand because Run has no parameter for the temporary state. The permanent track still
  // says OK, so only this value can account for the failure.
  lcr->tmpTrackedProofState = ProofState::TEMP_FAILURE;
  proofRemoteCheck(*table_, base::Context::Background(), true, true, *lcr, IdentifyTableMode::kPassive);
  EXPECT_EQ(lcr->remoteDiff->GetTrackDiffType(), TrackDiffType::NONE_VIA_TEMPORARY);
  // Both fields hold the same object, as the temporary match is also written over the check's own
  // difference.
  EXPECT_EQ(lcr->diff, lcr->remoteDiff);

  // This run came before the script had a Tor error. The warning takes both that error and a Tor
  // mode other than none.
  EXPECT_FALSE(lcr->torWarning);
  script_->torError = base::NewError("not over tor");
  t_.SetConfig("tor.mode", R"("strict")");
  lcr = Run("al@twitter", false, true);
  // The script still makes this proof fail. The warning is set before the check itself and does
  // not depend on its outcome.
  EXPECT_TRUE(lcr->torWarning);
}

TEST(ComputeRemoteDiffTest, FirstMatchWins) {
  struct Case {
    ProofState tracked, tmp, observed;
    TrackDiffType want;
  };
  // The first row matches both tracks and must come out as plain NONE, which fixes the order of
  // the two comparisons. In the last row neither the tracked nor the observed state is OK, so it
  // is a change, not a failure.
  const Case cases[] = {
      {ProofState::OK, ProofState::OK, ProofState::OK, TrackDiffType::NONE},
      {ProofState::OK, ProofState::TEMP_FAILURE, ProofState::TEMP_FAILURE, TrackDiffType::NONE_VIA_TEMPORARY},
      {ProofState::TEMP_FAILURE, ProofState::NONE, ProofState::OK, TrackDiffType::REMOTE_WORKING},
      {ProofState::OK, ProofState::NONE, ProofState::TEMP_FAILURE, TrackDiffType::REMOTE_FAIL},
      {ProofState::TEMP_FAILURE, ProofState::NONE, ProofState::SIG_HINT_MISSING, TrackDiffType::REMOTE_CHANGED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeRemoteDiff(c.tracked, c.tmp, c.observed)->GetTrackDiffType(), c.want);
  }
}

TEST_F(IdentifyRunTest, IdentifyChecksEveryProofAndShowsTheAddresses) {
  Hinted(alice_.Social("twitter", "al"));
  Hinted(alice_.Site("https:", "a.org"));
  alice_.Add("cryptocurrency",
             {{"body.cryptocurrency", testing::Json(R"({"type":"bitcoin","address":")" + std::string(kBitcoin) +
                                                    "\"}")}});
  script_->outcomes["https://a.org"] = Failure(ProofStatus::NOT_FOUND);
  table_ = alice_.Table(hints_);
  auto user = std::make_shared<testing::FakeIdentifyUser>();
  user->table = table_;

  // Each call makes a new state, and Precompute must come before Identify, which takes the proof
  // checks from the state's result. Forcing the checks keeps entries cached by one call from
  // answering in the next.
  auto run = [&](std::shared_ptr<testing::RecordingIdentifyUI> ui, std::shared_ptr<CountingListener> ccl) {
    IdentifyState is(nullptr, user);
    is.Precompute({});
    base::Error err = Identify(table_, base::Context::Background(), is, true, ui, ccl, IdentifyTableMode::kPassive);
    return std::make_pair(err, is.Result());
  };

  auto ui = std::make_shared<testing::RecordingIdentifyUI>();
  auto ccl = std::make_shared<CountingListener>();
  auto [err, res] = run(ui, ccl);
  // A failed proof is not an error of Identify: a.org fails here and is found in the result and in
  // the UI's record.
  EXPECT_FALSE(err);
  // The listener hears of the two proofs only; the address is displayed without a check.
  EXPECT_EQ(ccl->count, 2);
  std::vector<std::string> calls = ui->Calls();
  // Sorted because the checks run at the same time and reach the UI in no fixed order.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"crypto " + std::string(kBitcoin), "social al", "web a.org"}));
  EXPECT_EQ(ui->Results().at("web a.org").ProofResult.Status, ProofStatus::NOT_FOUND);
  EXPECT_EQ(res->NumProofFailures(), 1);
  EXPECT_EQ(res->TrackStatus(), oxbeam1::TrackStatus::NEW_FAIL_PROOFS);

  // The first display error ends the identify.
  for (const std::string& failing : {std::string("social al"), "crypto " + std::string(kBitcoin)}) {
    auto failing_ui = std::make_shared<testing::RecordingIdentifyUI>();
    failing_ui->fail = failing;
    failing_ui->error = base::NewError("display broke");
    EXPECT_EQ(run(failing_ui, nullptr).first.Message(), "display broke") << failing;
  }
}

}  // namespace
}  // namespace libob
