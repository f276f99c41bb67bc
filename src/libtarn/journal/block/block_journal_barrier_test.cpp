// The block journal below a sync group, as the journal server keeps it: its
// steps make no syncs of their own, and a barrier (the group's sync, which a
// program's fsync reaches) makes everything before it last.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ioutil/fs.h"
#include "ioutil/sync_group.h"
#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/journal/block/testing/block_journal_fixture.h"

namespace libtarn {
namespace {

using testing::Ctx;
using testing::Half;
using testing::MakeTestBlock;
using testing::Ref;
using testing::TestBlock;

class BlockJournalBarrierTest : public testing::BlockJournalFixture {
 protected:
  void SetUp() override {
    BlockJournalFixture::SetUp();
    group_ = std::make_unique<ioutil::SyncGroup>(dir_);
  }

  // One step of the sequence: a journal write, which logs `op` for `block`
  // (if any), or a barrier.
  struct Step {
    std::function<base::Error(blockJournal&)> run;
    blockOpType op;
    const TestBlock* block;
    bool barrier = false;
  };

  Step Put(const TestBlock& b, uint8_t nonce) {
    return {[&b, nonce](blockJournal& j) { return j.putData(Ctx(), b.id, Ref(1, nonce), b.buf, Half(1)).error(); },
            blockOpType::blockPutOp, &b};
  }
  Step AddRef(const TestBlock& b, uint8_t nonce) {
    return {[&b, nonce](blockJournal& j) { return j.addReference(Ctx(), b.id, Ref(1, nonce)); },
            blockOpType::addRefOp, &b};
  }
  Step Mark(int64_t rev) {
    return {[rev](blockJournal& j) { return j.markMDRevision(Ctx(), tarnmd::Revision{rev}, false); },
            blockOpType::mdRevMarkerOp, nullptr};
  }
  Step Barrier() {
    return {[this](blockJournal&) { return group_->Sync(); }, blockOpType::mdRevMarkerOp, nullptr, true};
  }

  // Runs the steps until the first that fails and gives how many succeeded.
  size_t Run(const std::vector<Step>& steps, const ioutil::FileCalls& calls) {
    ioutil::testing::ScopedFileCalls faults(calls);
    Reopen();
    size_t done = 0;
    for (const Step& s : steps) {
      if (s.run(*j_)) break;
      ++done;
    }
    return done;
  }

  // The entries the first `n` steps log.
  static std::vector<const Step*> Logged(const std::vector<Step>& steps, size_t n) {
    std::vector<const Step*> out;
    for (size_t i = 0; i < n && i < steps.size(); ++i) {
      if (!steps[i].barrier) out.push_back(&steps[i]);
    }
    return out;
  }

  std::unique_ptr<ioutil::SyncGroup> group_;
  TestBlock c_ = MakeTestBlock(3, 5000);
};

// The file calls cut at every point of a sequence of writes and barriers, as
// a process that died there leaves them. A fresh journal over the folder
// reads back every step that returned, barriers and all, and the step under
// way whole or not at all; every entry it holds decodes and every block it
// names reads back with bytes that match their ID.
TEST_F(BlockJournalBarrierTest, ACutAtAnyCallKeepsWhatReturnedAndNothingReadsBackCorrupted) {
  const std::vector<Step> steps = {Put(a_, 0), Put(b_, 0), Barrier(),  Mark(1),  AddRef(a_, 2),
                                   Barrier(),  Put(c_, 0), AddRef(b_, 4), Mark(2), Barrier()};
  ioutil::testing::CallLog whole;
  {
    ioutil::testing::ScopedFileCalls faults(whole.calls());
    Reopen();
    for (const Step& s : steps) {
      const size_t before = whole.Syncs();
      ASSERT_FALSE(s.run(*j_));
      if (s.barrier) {
        EXPECT_GT(whole.Syncs(), before) << "a barrier syncs what the steps before it wrote";
      } else {
        EXPECT_EQ(whole.Syncs(), before) << "no step syncs by itself";
      }
    }
  }
  EXPECT_EQ(whole.FileSystemSyncs(), 0u) << "the file system is not synced whole";
  EXPECT_TRUE(whole.Unsettled().empty()) << "the last barrier made every name last";

  const int calls = static_cast<int>(whole.events().size());
  for (int cut = 1; cut <= calls; ++cut) {
    SCOPED_TRACE(cut);
    for (const std::string& path : j_->blockJournalFiles()) ASSERT_FALSE(ioutil::RemoveAll(path));
    ioutil::testing::CallLog log;
    const size_t done = Run(steps, ioutil::testing::DyingAt(cut, log.calls()));
    Reopen();
    const std::vector<const Step*> kept = Logged(steps, done);
    const std::vector<const Step*> tried = Logged(steps, done + 1);
    ASSERT_TRUE(j_->length() == kept.size() || j_->length() == tried.size()) << j_->length();
    for (size_t i = 0; i < j_->length(); ++i) {
      base::Result<blockJournalEntry> e = j_->readJournalEntry(journalOrdinal{i + 1});
      ASSERT_TRUE(e.ok()) << e.error().Message();
      EXPECT_EQ(e->Op, tried[i]->op);
      if (tried[i]->block == nullptr) continue;
      EXPECT_EQ(e->Contexts.count(tried[i]->block->id), 1u);
      base::Result<blockData> data = j_->getData(tried[i]->block->id);
      ASSERT_TRUE(data.ok()) << data.error().Message();
      EXPECT_EQ(data->buf, tried[i]->block->buf);
    }
  }
}

}  // namespace
}  // namespace libtarn
