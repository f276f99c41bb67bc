// The metadata journal after a power loss: every file written since the
// last barrier kept, dropped, emptied, cut short or garbled, alone or
// together. The repair keeps every revision the barrier covered, the
// journal it leaves opens and every revision it keeps flushes, in order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ioutil/fs.h"
#include "ioutil/testing/power_loss.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/journal/md/testing/md_journal_fixture.h"

namespace libtarn {
namespace {

using ioutil::testing::PowerLoss;
using testing::NextRevision;
using testing::SignedRevision;

class MDJournalTailTest : public testing::MDJournalFixture {
 protected:
  // Puts `n` more revisions, after `last` when there is one.
  void PutMore(int n) {
    for (int i = 0; i < n; ++i) {
      last_ = last_ ? NextRevision(*last_, laptop_) : First();
      ids_.push_back(MustPut(*last_));
    }
  }
  void Barrier() {
    covered_ = tarnmd::Number(*j_->readLatestRevision());
    loss_.Barrier();
  }

  // After the outcome is laid down: the repair keeps the covered revisions,
  // the kept ones are the first of those written, the journal opens, and
  // every kept revision flushes in order until it is empty.
  void ExpectRepairedAndFlushed(const std::map<std::string, PowerLoss::Fate>& fates) {
    SCOPED_TRACE(PowerLoss::Describe(fates));
    loss_.LayDown(fates);
    j_.reset();
    base::Result<std::unique_ptr<mdJournal>> opened =
        makeMDJournal(ctx_, Deps(laptop_), folder_, MetadataVer::SegregatedKeyBundles, dir_, logger::NewNull(), true);
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    j_ = std::move(opened.value());
    base::Result<mdTailScan> scan =
        j_->scanTail(ctx_, covered_, covered_ > 0 ? static_cast<uint64_t>(covered_) + 1 : 0);
    ASSERT_TRUE(scan.ok()) << scan.error().Message();
    base::Result<std::vector<mdCutRevision>> cut = j_->cutTail(ctx_, *scan, scan->tornAt, true);
    ASSERT_TRUE(cut.ok()) << cut.error().Message();
    base::Error init = j_->init(ctx_);
    ASSERT_FALSE(init) << init.Message();

    const int64_t latest = tarnmd::Number(*j_->readLatestRevision());
    EXPECT_GE(latest, covered_) << "a covered revision was cut";
    for (int64_t rev = 1; rev <= latest; ++rev) {
      base::Result<mdToFlush> next = j_->getNextEntryToFlush(ctx_, *j_->end(), *laptop_.signer);
      ASSERT_TRUE(next.ok()) << "revision " << rev << ": " << next.error().Message();
      ASSERT_NE(next->rmds, nullptr) << "revision " << rev << " is missing";
      EXPECT_EQ(next->mdID, ids_[static_cast<size_t>(rev - 1)]) << "revision " << rev;
      base::Result<bool> empty = j_->removeFlushedEntry(ctx_, next->mdID, *next->rmds);
      ASSERT_TRUE(empty.ok()) << empty.error().Message();
      EXPECT_EQ(*empty, rev == latest);
    }
    ExpectNoRevisionLeft();
  }

  PowerLoss loss_{""};
  int64_t covered_ = 0;
  std::optional<SignedRevision> last_;
  std::vector<tarnmd::ID> ids_;
};

TEST_F(MDJournalTailTest, ATornTailLosesOnlyWhatNoBarrierCovered) {
  struct Case {
    std::string name;
    int before;  // revisions the barrier covers
    int after;   // revisions put after it
  };
  const Case cases[] = {
      {"revisions after a barrier", 2, 3},
      {"nothing covered, key bundles included", 0, 3},
      {"everything covered", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    ASSERT_FALSE(ioutil::MkdirAll(dir_, 0700));
    loss_ = PowerLoss(dir_);
    last_.reset();
    ids_.clear();
    Reopen();
    PutMore(c.before);
    Barrier();
    PutMore(c.after);
    loss_.Strike();
    for (const auto& fates : loss_.Outcomes(40)) ASSERT_NO_FATAL_FAILURE(ExpectRepairedAndFlushed(fates));
  }
}

}  // namespace
}  // namespace libtarn
