// The block journal after a power loss: every file written since the last
// barrier kept, dropped, emptied, cut short or garbled, alone or together.
// The repair keeps everything the barrier covered, and the journal it
// leaves reads whole and flushes to the end.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/testing/power_loss.h"
#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/journal/block/testing/block_journal_fixture.h"
#include "libtarn/reporter/testing/fake_reporter.h"

namespace libtarn {
namespace {

using ioutil::testing::PowerLoss;
using testing::Ctx;
using testing::Half;
using testing::MakeTestBlock;
using testing::Ref;
using testing::TestBlock;

class BlockJournalTailTest : public testing::BlockJournalFixture {
 protected:
  // One step: a journal write, a barrier, or a flush of everything.
  struct Step {
    enum Kind { kPut, kAddRef, kMark, kBarrier, kFlush } kind;
    const TestBlock* block = nullptr;
    uint8_t nonce = 0;
    int64_t rev = 0;
  };

  void Run(const Step& s) {
    switch (s.kind) {
      case Step::kPut:
        ASSERT_TRUE(j_->putData(Ctx(), s.block->id, Ref(1, s.nonce), s.block->buf, Half(1)).ok());
        puts_.push_back({j_->logEnds()->latest, s.block});
        break;
      case Step::kAddRef: ASSERT_FALSE(j_->addReference(Ctx(), s.block->id, Ref(1, s.nonce))); break;
      case Step::kMark: ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{s.rev}, false)); break;
      case Step::kFlush: FlushAll(); break;
      case Step::kBarrier:
        // What the folder journal records at a barrier, and the files as a
        // sync leaves them.
        covered_ = *j_->logEnds();
        coveredFirst_ = Number(*j_->firstUnflushed());
        loss_.Barrier();
        break;
    }
  }

  void FlushAll() {
    while (j_->length() > 0) {
      auto batch = j_->getNextEntriesToFlush(Ctx(), journalOrdinal{*j_->end()}, 25);
      ASSERT_TRUE(batch.ok()) << batch.error().Message();
      ASSERT_FALSE(flushBlockEntries(Ctx(), log_, log_, *server_, cache_, reporter_, tlf_, "alice", batch->first));
      ASSERT_TRUE(j_->removeFlushedEntries(Ctx(), batch->first, tlf_, reporter_).ok());
      deferredGCRange range = *j_->getDeferredGCRange();
      if (range.length == 0) continue;
      auto removed = j_->doGC(Ctx(), range.earliest, range.latest);
      ASSERT_TRUE(removed.ok()) << removed.error().Message();
      ASSERT_TRUE(
          j_->clearDeferredGCRange(Ctx(), removed->first, removed->second, range.earliest, range.latest).ok());
    }
  }

  void ReopenForRepair() {
    j_.reset();
    base::Result<std::unique_ptr<blockJournal>> j =
        makeBlockJournal(Ctx(), testing::Codec(), dir_, logger::NewNull(), true);
    ASSERT_TRUE(j.ok()) << j.error().Message();
    j_ = std::move(j.value());
  }

  // After the outcome is laid down: the repair keeps every covered entry as
  // it was, the rest of what it keeps reads whole, and a flush to the end
  // puts every block a covered entry put and leaves nothing behind.
  void ExpectRepairedAndFlushed(const std::map<std::string, PowerLoss::Fate>& fates) {
    SCOPED_TRACE(PowerLoss::Describe(fates));
    loss_.LayDown(fates);
    ReopenForRepair();
    base::Result<blockTailScan> scan = j_->scanTail(covered_.latest, covered_.gcLatest, covered_.next);
    ASSERT_TRUE(scan.ok()) << scan.error().Message();
    EXPECT_FALSE(scan->coveredMissing) << "a covered entry is missing";
    j_->raiseNextTo(journalOrdinal{covered_.next});
    base::Result<blockTailCut> cut = j_->repairTail(Ctx(), *scan, scan->tornAt, true);
    ASSERT_TRUE(cut.ok()) << cut.error().Message();

    const std::string log = blockJournalDir(dir_) + "/";
    for (const auto& [path, content] : loss_.barrier()) {
      if (path.rfind("block_journal/", 0) != 0 || path.find("EST") != std::string::npos) continue;
      base::Result<base::Bytes> now = ioutil::ReadFile(dir_ + "/" + path);
      ASSERT_TRUE(now.ok()) << "covered entry " << path << " is gone";
      EXPECT_EQ(now->str(), content) << "covered entry " << path << " changed";
    }
    for (uint64_t o = Number(*j_->firstUnflushed()); o <= j_->logEnds()->latest; ++o) {
      base::Result<blockJournalEntry> e = j_->readJournalEntry(journalOrdinal{o});
      ASSERT_TRUE(e.ok()) << "kept entry " << o << ": " << e.error().Message();
      if (e->Op != blockOpType::blockPutOp) continue;
      base::Result<blockData> data = j_->getData(e->getSingleContext()->first);
      ASSERT_TRUE(data.ok()) << "kept put " << o << ": " << data.error().Message();
    }
    EXPECT_GE(Number(*j_->next()), covered_.next) << "an ordinal a covered entry had is given again";

    server_ = std::make_unique<BlockServerMemory>(logger::NewNull());
    FlushAll();
    for (const auto& [o, block] : puts_) {
      if (o < coveredFirst_ || o > covered_.latest) continue;
      base::Result<StoredBlock> got = server_->Get(Ctx(), tlf_, block->id, Ref(1, 0));
      ASSERT_TRUE(got.ok()) << "covered block of entry " << o << ": " << got.error().Message();
      EXPECT_EQ(got->buf, block->buf);
    }
    EXPECT_EQ(j_->length(), 0u);
    EXPECT_EQ(j_->getDeferredGCRange()->length, 0);
    const blockAggregateInfo& counts = j_->aggregateInfo();
    EXPECT_EQ(counts.StoredBytes, 0);
    EXPECT_EQ(counts.StoredFiles, 0);
    EXPECT_EQ(counts.UnflushedBytes, 0);
    // The store's folder may stay for the next put, empty.
    base::Result<std::vector<ioutil::FileInfo>> stored = ioutil::ReadDir(blockJournalStoreDir(dir_));
    EXPECT_TRUE(stored.ok() ? stored->empty() : ioutil::IsNotExist(stored.error())) << "blocks are left in the store";
  }

  traceLogger log_{logger::NewNull()};
  tlf::ID tlf_ = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  std::unique_ptr<BlockServerMemory> server_ = std::make_unique<BlockServerMemory>(logger::NewNull());
  BlockCacheStandard cache_{10, 1 << 20};
  testing::FakeReporter reporter_;
  PowerLoss loss_{""};
  blockLogEnds covered_;
  // The first entry the log held at the barrier.
  uint64_t coveredFirst_ = 1;
  // Each put's ordinal and block.
  std::vector<std::pair<uint64_t, const TestBlock*>> puts_;
  TestBlock c_ = MakeTestBlock(3, 5000);
  TestBlock d_ = MakeTestBlock(4, 700);
};

TEST_F(BlockJournalTailTest, ATornTailLosesOnlyWhatNoBarrierCovered) {
  using S = Step;
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"puts, a reference and markers after a barrier",
       {{S::kPut, &a_}, {S::kPut, &b_}, {S::kMark, nullptr, 0, 1}, {S::kBarrier}, {S::kPut, &c_},
        {S::kAddRef, &a_, 2}, {S::kMark, nullptr, 0, 2}, {S::kPut, &d_}, {S::kMark, nullptr, 0, 3}}},
      {"nothing covered", {{S::kBarrier}, {S::kPut, &a_}, {S::kMark, nullptr, 0, 1}, {S::kPut, &b_}}},
      {"after a flush that emptied the log",
       {{S::kPut, &a_}, {S::kMark, nullptr, 0, 1}, {S::kFlush}, {S::kPut, &b_}, {S::kBarrier}, {S::kAddRef, &b_, 5},
        {S::kPut, &c_}, {S::kMark, nullptr, 0, 2}}},
      {"everything covered", {{S::kPut, &a_}, {S::kMark, nullptr, 0, 1}, {S::kBarrier}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    ASSERT_FALSE(ioutil::MkdirAll(dir_, 0700));
    loss_ = PowerLoss(dir_);
    puts_.clear();
    covered_ = blockLogEnds{};
    coveredFirst_ = 1;
    Reopen();
    for (const Step& s : c.steps) ASSERT_NO_FATAL_FAILURE(Run(s));
    loss_.Strike();
    for (const auto& fates : loss_.Outcomes(40)) ASSERT_NO_FATAL_FAILURE(ExpectRepairedAndFlushed(fates));
  }
}

}  // namespace
}  // namespace libtarn
