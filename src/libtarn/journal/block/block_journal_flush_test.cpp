#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ioutil/fs.h"
#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/write_file.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/journal/block/testing/block_journal_fixture.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/storage/testing/fixtures.h"
#include "tarnblock/hashed_bytes.h"

namespace libtarn {
namespace {

using testing::Half;
using testing::MakeTestBlock;
using testing::Ref;
using testing::Ctx;
using testing::TestBlock;

journalOrdinal O(uint64_t n) { return journalOrdinal{n}; }

class BlockJournalFlushTest : public testing::BlockJournalFlushFixture {
 protected:
  // Everything is gone but the folders, which the next put and flush use
  // again, and the logs' "EARLIEST", from which the numbering goes on after
  // `last`, also after a restart: a revision waiting for its flush names its
  // marker's ordinal, which no later entry may take.
  void ExpectClearedKeepingTheNumbering(uint64_t last) {
    EXPECT_FALSE(ioutil::Stat(aggregateInfoPath(dir_)).ok());
    base::Result<std::vector<ioutil::FileInfo>> stored = ioutil::ReadDir(blockJournalStoreDir(dir_));
    ASSERT_TRUE(stored.ok()) << stored.error().Message();
    EXPECT_TRUE(stored->empty()) << stored->front().name;
    base::Result<std::vector<ioutil::FileInfo>> gc = ioutil::ReadDir(deferredGCBlockJournalDir(dir_));
    ASSERT_TRUE(gc.ok()) << gc.error().Message();
    for (const ioutil::FileInfo& f : *gc) EXPECT_EQ(f.name, "EARLIEST");
    base::Result<std::vector<ioutil::FileInfo>> left = ioutil::ReadDir(blockJournalDir(dir_));
    ASSERT_TRUE(left.ok()) << left.error().Message();
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().name, "EARLIEST");
    EXPECT_EQ(*j_->next(), O(last + 1));
    Reopen();
    EXPECT_EQ(*j_->next(), O(last + 1));
  }
};

TEST_F(BlockJournalFlushTest, BatchBoundsAreChecked) {
  EXPECT_FALSE(Batch().flushNeeded());
  Put(a_);
  Mark(1);
  struct Case {
    uint64_t end;
    std::string error;
  };
  const Case cases[] = {
      {1, "Trying to flush past the start of the journal (first=1, end=1)"},
      {0, "Trying to flush past the start of the journal (first=1, end=0)"},
      {4, "Trying to flush past the end of the journal (realEnd=3, end=4)"},
  };
  for (const Case& tc : cases) {
    auto batch = j_->getNextEntriesToFlush(Ctx(), O(tc.end), 25);
    ASSERT_FALSE(batch.ok());
    EXPECT_EQ(batch.error().Message(), tc.error);
  }
  auto batch = j_->getNextEntriesToFlush(Ctx(), O(3), 25);
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ(batch->second, tarnmd::Revision{1});
  EXPECT_EQ(batch->first.all.size(), 2u);
  EXPECT_EQ(batch->first.puts.blockStates.size(), 1u);
  EXPECT_EQ(batch->first.puts.blockStates[0].readyBlockData.buf.bytes(), a_.buf);
  EXPECT_EQ(batch->first.other.size(), 1u);
}

TEST_F(BlockJournalFlushTest, CancelledEntriesDoNotCountAgainstTheLimit) {
  std::vector<tarnblock::ID> cancelled;
  for (uint8_t i = 0; i < 30; ++i) {
    TestBlock b = MakeTestBlock(10 + i, 8);
    Put(b);
    if (i < 5) cancelled.push_back(b.id);
  }
  ASSERT_EQ(*j_->ignoreBlocksAndMDRevMarkers(Ctx(), cancelled, tarnmd::Revision{99}), 40);
  blockEntriesToFlush batch = Batch(25);
  EXPECT_EQ(batch.all.size(), 30u);
  EXPECT_EQ(batch.puts.blockStates.size(), 25u);
  EXPECT_EQ(batch.other.size(), 5u);

  // Without cancelled entries the limit holds.
  blockEntriesToFlush limited = Batch(10);
  EXPECT_EQ(limited.all.size(), 15u);
}

TEST_F(BlockJournalFlushTest, DecreasingMarkersFailTheBatch) {
  Mark(7);
  Mark(5);
  auto batch = j_->getNextEntriesToFlush(Ctx(), O(3), 25);
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().Message(), "Max MD revision decreased in block journal from 7 to 5");
}

TEST_F(BlockJournalFlushTest, LocalSquashOfABatchRevision) {
  Mark(1);
  ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{2}, true));
  blockJournalEntry unignorable{.Op = blockOpType::mdRevMarkerOp, .Revision = tarnmd::Revision{3},
                                .Unignorable = true};
  ASSERT_TRUE(j_->appendJournalEntry(Ctx(), unignorable).ok());
  ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{4}, true));
  ASSERT_TRUE(j_->ignoreBlocksAndMDRevMarkers(Ctx(), {}, tarnmd::Revision{4}).ok());
  blockEntriesToFlush batch = Batch();
  const std::pair<int64_t, bool> cases[] = {{1, false}, {2, true}, {3, true}, {4, false}, {5, false}};
  for (const auto& [rev, want] : cases) EXPECT_EQ(batch.revIsLocalSquash(tarnmd::Revision{rev}), want) << rev;
}

TEST_F(BlockJournalFlushTest, FlushReachesTheServerAndCollectsTheBlocks) {
  Put(a_);
  Put(b_);
  ASSERT_FALSE(j_->addReference(Ctx(), a_.id, Ref(1, 3)));
  Mark(1);
  blockEntriesToFlush batch = Batch();
  std::set<tarnblock::ID> flushing;
  batch.markFlushingBlockIDs(flushing);
  EXPECT_EQ(flushing, (std::set<tarnblock::ID>{a_.id, b_.id}));
  ASSERT_FALSE(Flush(server_, batch));
  batch.clearFlushingBlockIDs(flushing);
  EXPECT_TRUE(flushing.empty());
  EXPECT_TRUE(OnServer(a_));
  EXPECT_TRUE(OnServer(a_, 3));
  EXPECT_TRUE(OnServer(b_));

  base::Result<int64_t> flushed = j_->removeFlushedEntries(Ctx(), batch, tlf_, reporter_);
  ASSERT_TRUE(flushed.ok()) << flushed.error().Message();
  EXPECT_EQ(*flushed, 130);
  // One for each batch: the puts, then the addition to a and the marker.
  EXPECT_EQ(reporter_.calls.Count("NotifySyncStatus"), 2u);
  EXPECT_EQ(j_->length(), 0u);
  EXPECT_EQ(j_->aggregateInfo().UnflushedBytes, 0);
  EXPECT_EQ(j_->aggregateInfo().StoredBytes, 130);
  EXPECT_FALSE(*j_->isUnflushed(a_.id));

  // Both blocks lost their last local reference: a's through the addition.
  deferredGCRange range = *j_->getDeferredGCRange();
  EXPECT_EQ(range.length, 2);
  auto wrong = j_->doGC(Ctx(), O(Number(range.earliest) + 1), range.latest);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Message(), "Expected deferred earliest 2, but actual earliest is 1");
  auto removed = j_->doGC(Ctx(), range.earliest, range.latest);
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  EXPECT_EQ(*removed, std::make_pair(int64_t{130}, int64_t{14}));
  EXPECT_EQ(*j_->getDataSize(a_.id), 0);
  EXPECT_EQ(j_->aggregateInfo().StoredBytes, 130);

  auto cleared = j_->clearDeferredGCRange(Ctx(), removed->first, removed->second, range.earliest, range.latest);
  ASSERT_TRUE(cleared.ok()) << cleared.error().Message();
  EXPECT_TRUE(cleared->clearedJournal);
  EXPECT_EQ(cleared->aggregateInfo.StoredBytes, 0);
  ExpectClearedKeepingTheNumbering(4);
  EXPECT_EQ(j_->aggregateInfo().StoredFiles, 0);
}

// Flushed entries go from the head of the log in batches: one stops before
// an entry that touches a block it already carries, whose record it has not
// written yet, and after kMaxPutsPerBatch entries. Each batch's blocks lose
// their references, get deferred-collection entries of their own and leave
// the counts right.
TEST_F(BlockJournalFlushTest, RemovalGoesInBatchesOfBlocksTouchedOnce) {
  std::vector<TestBlock> blocks;
  for (size_t i = 0; i < kMaxPutsPerBatch + 3; ++i) blocks.push_back(MakeTestBlock(static_cast<uint8_t>(10 + i), 8));
  for (const TestBlock& b : blocks) Put(b);
  ASSERT_FALSE(j_->addReference(Ctx(), blocks.back().id, Ref(1, 3)));
  Put(a_);
  Mark(1);
  blockEntriesToFlush batch = Batch(100);
  ASSERT_FALSE(Flush(server_, batch));
  struct step {
    size_t count;
    int64_t flushedBytes;
  };
  // The puts up to the cap; the rest, stopped by the addition's block; the
  // addition, a's put and the marker.
  const std::vector<step> steps = {{kMaxPutsPerBatch, 8 * static_cast<int64_t>(kMaxPutsPerBatch)}, {3, 24}, {3, 100}};
  size_t done = 0;
  for (const step& want : steps) {
    SCOPED_TRACE(done);
    base::Result<removedFlushedEntries> removed =
        j_->removeFlushedBatch(Ctx(), O(1 + done), std::span(batch.all).subspan(done));
    ASSERT_TRUE(removed.ok()) << removed.error().Message();
    EXPECT_EQ(removed->count, want.count);
    EXPECT_EQ(removed->flushedBytes, want.flushedBytes);
    done += removed->count;
  }
  EXPECT_EQ(done, batch.all.size());
  EXPECT_EQ(j_->length(), 0u);
  EXPECT_EQ(j_->aggregateInfo().UnflushedBytes, 0);
  deferredGCRange range = *j_->getDeferredGCRange();
  EXPECT_EQ(range.length, static_cast<int64_t>(blocks.size() + 1));
  auto collected = j_->doGC(Ctx(), range.earliest, range.latest);
  ASSERT_TRUE(collected.ok()) << collected.error().Message();
  EXPECT_EQ(collected->first, 8 * static_cast<int64_t>(blocks.size()) + 100);
  for (const TestBlock& b : blocks) EXPECT_EQ(*j_->getDataSize(b.id), 0);
}

TEST_F(BlockJournalFlushTest, BlockStaysWhileALaterAdditionIsUnflushed) {
  Put(a_);
  ASSERT_FALSE(j_->addReference(Ctx(), a_.id, Ref(1, 3)));
  auto first = j_->getNextEntriesToFlush(Ctx(), O(2), 25);
  ASSERT_TRUE(first.ok());
  ASSERT_FALSE(Flush(server_, first->first));
  ASSERT_EQ(*j_->removeFlushedEntries(Ctx(), first->first, tlf_, reporter_), 100);
  EXPECT_EQ(j_->getDeferredGCRange()->length, 0);
  EXPECT_EQ(j_->getData(a_.id)->buf, a_.buf);
  EXPECT_EQ(j_->length(), 1u);

  // An entry that is not at the head is not removed.
  blockJournalEntry e{.Op = blockOpType::mdRevMarkerOp};
  auto notHead = j_->removeFlushedEntry(Ctx(), O(5), e);
  ASSERT_FALSE(notHead.ok());
  EXPECT_EQ(notHead.error().Message(), "Expected ordinal 5, got 2");
}

TEST_F(BlockJournalFlushTest, CancelledPutsFlushAsNothing) {
  Put(a_);
  Mark(1);
  ASSERT_EQ(*j_->ignoreBlocksAndMDRevMarkers(Ctx(), {a_.id}, tarnmd::Revision{1}), 100);
  blockEntriesToFlush batch = Batch();
  EXPECT_TRUE(batch.puts.blockStates.empty());
  ASSERT_FALSE(Flush(server_, batch));
  EXPECT_FALSE(OnServer(a_));
  EXPECT_EQ(*j_->removeFlushedEntries(Ctx(), batch, tlf_, reporter_), 0);
  // The cancelled put's reference still goes, so its data is collected.
  EXPECT_EQ(j_->getDeferredGCRange()->length, 1);
}

// A flush stops before the first live put or addition after the latest live
// marker, whose revision is still to come; cancelled entries and removals
// never wait. The journal keeps its answer as entries come and go, and a
// reopened one finds the same.
TEST_F(BlockJournalFlushTest, TheFlushableEndStopsBeforeBlocksWhoseRevisionIsStillToCome) {
  struct Case {
    const char* name;
    // P: put a, Q: put b, A: add a reference to a, M: a marker, R: a removal
    // of a's reference, D: drop what follows the latest marker, C: cancel
    // the latest marker.
    std::string steps;
    uint64_t want;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"a put alone", "P", 0},
      {"a put and its marker", "PM", 3},
      {"a put after the marker", "PMQ", 3},
      {"an addition after the marker", "PMA", 3},
      {"two revisions", "PMQM", 5},
      {"a removal after the marker", "PMR", 4},
      {"a dropped put after the marker", "PMQD", 4},
      {"a cancelled marker", "PMQMC", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    Reopen();
    int64_t rev = 0;
    for (const char step : c.steps) {
      switch (step) {
        case 'P':
          Put(a_);
          break;
        case 'Q':
          Put(b_);
          break;
        case 'A':
          ASSERT_FALSE(j_->addReference(Ctx(), a_.id, Ref(1, 5)));
          break;
        case 'M':
          Mark(++rev);
          break;
        case 'R':
          ASSERT_TRUE(j_->appendJournalEntry(Ctx(), blockJournalEntry{.Op = blockOpType::removeRefsOp,
                                                                      .Contexts = {{a_.id, {Ref(1, 0)}}}})
                          .ok());
          break;
        case 'D':
          ASSERT_TRUE(j_->dropUnjournaledTail(Ctx()).ok());
          break;
        case 'C': {
          auto marker = j_->latestMarker();
          ASSERT_TRUE(marker.ok() && *marker);
          ASSERT_FALSE(j_->cancelEntry((*marker)->first));
          break;
        }
      }
    }
    EXPECT_EQ(*j_->flushableEnd(), c.want) << "as the journal kept it";
    Reopen();
    EXPECT_EQ(*j_->flushableEnd(), c.want) << "as a reopened journal finds it";
  }
}

TEST_F(BlockJournalFlushTest, DroppedBlocksFlushAsNothing) {
  Put(a_);
  Mark(1);
  Put(b_);
  ASSERT_EQ(j_->dropUnmarkedBlocks(Ctx(), {b_.id})->storedBytes, 30);
  Reopen();
  FlushAll();
  EXPECT_TRUE(OnServer(a_));
  EXPECT_FALSE(OnServer(b_));
  EXPECT_EQ(j_->length(), 0u);
  EXPECT_EQ(j_->aggregateInfo().StoredBytes, 0);
  EXPECT_EQ(j_->aggregateInfo().UnflushedBytes, 0);
}

TEST_F(BlockJournalFlushTest, OtherEntriesByCode) {
  testing::FakeBlockServer fake;
  const tarnblock::ContextMap contexts{{a_.id, {Ref(1, 0)}}};
  struct Case {
    const char* name;
    blockJournalEntry entry;
    std::string error;
    const char* call;  // the server call it makes, if any
  };
  const Case cases[] = {
      {"unignored put", {.Op = blockOpType::blockPutOp, .Contexts = contexts},
       "Trying to flush unignored blockPut as other", nullptr},
      {"ignored put", {.Op = blockOpType::blockPutOp, .Contexts = contexts, .Ignore = true}, "", nullptr},
      {"ignored addition", {.Op = blockOpType::addRefOp, .Contexts = contexts, .Ignore = true}, "", nullptr},
      {"marker", {.Op = blockOpType::mdRevMarkerOp}, "", nullptr},
      {"removal", {.Op = blockOpType::removeRefsOp, .Contexts = contexts}, "", "RemoveBlockReferences"},
      {"ignored removal", {.Op = blockOpType::removeRefsOp, .Contexts = contexts, .Ignore = true}, "",
       "RemoveBlockReferences"},
      {"archive", {.Op = blockOpType::archiveRefsOp, .Contexts = contexts}, "", "ArchiveBlockReferences"},
      {"unknown", {.Op = static_cast<blockOpType>(42)}, "Unknown op blockOpType(42)", nullptr},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const size_t before = fake.calls.Calls().size();
    base::Error err = flushNonBPSBlockJournalEntry(Ctx(), log_, fake, tlf_, tc.entry);
    EXPECT_EQ(err.Message(), tc.error);
    const std::vector<std::string> calls = fake.calls.Calls();
    ASSERT_EQ(calls.size(), before + (tc.call ? 1 : 0));
    if (tc.call) {
      EXPECT_EQ(calls.back().substr(0, std::string(tc.call).size()), tc.call);
    }
  }
}

TEST_F(BlockJournalFlushTest, PutsThenAdditionsThenOthers) {
  testing::FakeBlockServer fake;
  Put(a_);
  blockJournalEntry removal{.Op = blockOpType::removeRefsOp, .Contexts = {{b_.id, {Ref(1, 0)}}}};
  ASSERT_TRUE(j_->appendJournalEntry(Ctx(), removal).ok());
  ASSERT_FALSE(j_->addReference(Ctx(), a_.id, Ref(1, 3)));
  Put(b_);
  ASSERT_FALSE(Flush(fake, Batch()));
  std::vector<std::string> names;
  for (const std::string& call : fake.calls.Calls()) names.push_back(call.substr(0, call.find('(')));
  EXPECT_EQ(names, (std::vector<std::string>{"Put", "Put", "AddBlockReference", "RemoveBlockReferences"}));
}

// An entry whose block no longer reads whole (damage where a barrier made it
// last) ends the batch before it, so what came before still flushes; once it
// heads the log it is the flush's error, naming it, and nothing after it goes.
TEST_F(BlockJournalFlushTest, ADamagedEntryEndsTheBatchAndThenStopsTheFlush) {
  Put(a_);
  Mark(1);
  Put(b_);
  Mark(2);
  base::Result<std::string> data = blockDiskStore(testing::Codec(), blockJournalStoreDir(dir_)).dataPath(b_.id);
  ASSERT_TRUE(data.ok());
  ASSERT_FALSE(ioutil::WriteFile(*data, base::AsBytes("garbage"), 0600));
  blockEntriesToFlush batch = Batch();
  EXPECT_EQ(batch.all.size(), 2u) << "the entries before the damage";
  ASSERT_FALSE(Flush(server_, batch));
  ASSERT_TRUE(j_->removeFlushedEntries(Ctx(), batch, tlf_, reporter_).ok());
  EXPECT_TRUE(OnServer(a_));
  auto stopped = j_->getNextEntriesToFlush(Ctx(), O(*j_->end()), 25);
  ASSERT_FALSE(stopped.ok());
  const auto* damaged = base::errorAs<blockJournalEntryDamagedError>(stopped.error());
  ASSERT_NE(damaged, nullptr) << stopped.error().Message();
  EXPECT_EQ(damaged->ordinal, O(3));
  EXPECT_FALSE(OnServer(b_));
}

// A batch read without its check gives its puts only once their bytes hash
// to their IDs, each as the bytes so hashed: the same batch as the checking
// read when all of them do, none when one does not.
TEST_F(BlockJournalFlushTest, AnUncheckedBatchGivesItsPutsOnlyWhenTheirBytesMatch) {
  Put(a_);
  Mark(1);
  Put(b_);
  Mark(2);
  const journalOrdinal end = O(*j_->end());
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "whole");
    if (damaged) {
      base::Result<std::string> data = blockDiskStore(testing::Codec(), blockJournalStoreDir(dir_)).dataPath(b_.id);
      ASSERT_TRUE(data.ok());
      ASSERT_FALSE(ioutil::WriteFile(*data, base::AsBytes("garbage"), 0600));
    }
    base::Result<uncheckedEntriesToFlush> read = j_->readNextEntriesToFlush(Ctx(), end, 25);
    ASSERT_TRUE(read.ok()) << read.error().Message();
    auto checked = std::move(*read).check(Ctx());
    ASSERT_TRUE(checked.ok()) << checked.error().Message();
    if (damaged) {
      EXPECT_FALSE(checked->has_value());
      continue;
    }
    ASSERT_TRUE(checked->has_value());
    auto& [batch, maxRev] = **checked;
    EXPECT_EQ(maxRev, tarnmd::Revision{2});
    EXPECT_EQ(batch.all.size(), 4u);
    ASSERT_EQ(batch.puts.blockStates.size(), 2u);
    const TestBlock* blocks[] = {&a_, &b_};
    for (size_t i = 0; i < 2; ++i) {
      const blockState& put = batch.puts.blockStates[i];
      EXPECT_EQ(put.blockPtr.ID, blocks[i]->id);
      EXPECT_EQ(put.readyBlockData.buf.id(), blocks[i]->id);
      EXPECT_EQ(put.readyBlockData.buf.bytes(), blocks[i]->buf);
    }
  }
}

// Bytes this process hashed and put are flushed as it hashed them, with no
// read back, even when the file on disk no longer matches; bytes that came
// as a plain buffer, and every file read after a restart, are still checked
// against their IDs.
TEST_F(BlockJournalFlushTest, OnlyThisProcesssOwnHashedPutsSkipTheReadBack) {
  struct Case {
    const char* name;
    bool hashedPut;
    bool reopen;
    bool sent;
  };
  const Case cases[] = {
      {"hashed put", true, false, true},
      {"plain put", false, false, false},
      {"hashed put, then a restart", true, true, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (const std::string& path : j_->blockJournalFiles()) ASSERT_FALSE(ioutil::RemoveAll(path));
    Reopen();
    tarnblock::HashedBytes hashed = tarnblock::HashedBytes::Hash(a_.buf).value();
    const tarnblock::Context ref = Ref(1, 0);
    const tarncrypto::BlockCryptKeyServerHalf half = Half(1);
    const blockPut put{a_.id, ref, &hashed.bytes(), &half, false, tc.hashedPut ? &hashed : nullptr};
    ASSERT_TRUE(j_->putValidatedBlocks(Ctx(), std::span(&put, 1)).front().ok());
    Mark(1);
    base::Result<std::string> data = blockDiskStore(testing::Codec(), blockJournalStoreDir(dir_)).dataPath(a_.id);
    ASSERT_TRUE(data.ok());
    ASSERT_FALSE(ioutil::WriteFile(*data, base::AsBytes("garbage"), 0600));
    if (tc.reopen) Reopen();

    base::Result<uncheckedEntriesToFlush> read = j_->readNextEntriesToFlush(Ctx(), O(*j_->end()), 25);
    ASSERT_TRUE(read.ok()) << read.error().Message();
    auto checked = std::move(*read).check(Ctx());
    ASSERT_TRUE(checked.ok()) << checked.error().Message();
    ASSERT_EQ(checked->has_value(), tc.sent);
    auto checking = j_->getNextEntriesToFlush(Ctx(), O(*j_->end()), 25);
    EXPECT_EQ(checking.ok(), tc.sent);
    if (!tc.sent) continue;
    for (const blockEntriesToFlush* batch : {&(*checked)->first, &checking->first}) {
      ASSERT_EQ(batch->puts.blockStates.size(), 1u);
      const ReadyBlockData& sent = batch->puts.blockStates[0].readyBlockData;
      EXPECT_EQ(sent.buf.id(), a_.id);
      EXPECT_EQ(sent.buf.bytes(), a_.buf);
      EXPECT_EQ(sent.serverHalf, half);
    }
  }
}

// The collection's clearing writes the lowered counts while the journal
// holds more, so that a restart reads them; a journal it empties loses its
// count file, which a restart reads as all zero, instead of writing it.
TEST_F(BlockJournalFlushTest, ClearingWritesTheCountsOnlyWhileTheJournalHoldsMore) {
  Put(a_);
  Mark(1);
  Put(b_);
  Mark(2);
  const std::string counts = aggregateInfoPath(dir_);
  struct Case {
    const char* name;
    uint64_t entries;  // flushed and collected
    bool emptied;
  };
  const Case cases[] = {{"b still waits", 2, false}, {"nothing left", 2, true}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    blockEntriesToFlush batch = Batch(tc.entries);
    ASSERT_FALSE(Flush(server_, batch));
    ASSERT_TRUE(j_->removeFlushedEntries(Ctx(), batch, tlf_, reporter_).ok());
    deferredGCRange range = *j_->getDeferredGCRange();
    auto removed = j_->doGC(Ctx(), range.earliest, range.latest);
    ASSERT_TRUE(removed.ok()) << removed.error().Message();
    ioutil::testing::CallLog log;
    base::Result<deferredGCClearResult> cleared = [&] {
      ioutil::testing::ScopedFileCalls calls(log.calls());
      return j_->clearDeferredGCRange(Ctx(), removed->first, removed->second, range.earliest, range.latest);
    }();
    ASSERT_TRUE(cleared.ok()) << cleared.error().Message();
    EXPECT_EQ(cleared->clearedJournal, tc.emptied);
    EXPECT_EQ(cleared->aggregateInfo.StoredBytes, tc.emptied ? 0 : 30);
    const std::vector<std::string> renamed = log.Renamed();
    EXPECT_EQ(std::count(renamed.begin(), renamed.end(), counts), tc.emptied ? 0 : 1);
    EXPECT_EQ(ioutil::Stat(counts).ok(), !tc.emptied);
    const blockAggregateInfo held = j_->aggregateInfo();
    Reopen();
    EXPECT_EQ(j_->aggregateInfo().StoredBytes, held.StoredBytes);
    EXPECT_EQ(j_->aggregateInfo().StoredFiles, held.StoredFiles);
    EXPECT_EQ(j_->aggregateInfo().UnflushedBytes, held.UnflushedBytes);
  }
  ExpectClearedKeepingTheNumbering(4);
}

TEST_F(BlockJournalFlushTest, AFailedFlushKeepsTheBatch) {
  testing::FakeBlockServer fake;
  fake.calls.FailWith("Put", base::NewError("server down"));
  Put(a_);
  blockEntriesToFlush batch = Batch();
  EXPECT_EQ(Flush(fake, batch).Message(), "server down");
  EXPECT_EQ(j_->length(), 1u);
  EXPECT_EQ(Batch().all.size(), 1u);
}

TEST_F(BlockJournalFlushTest, UnflushedBlocksReachTheServerAfterARestart) {
  Put(a_);
  Mark(1);
  Put(b_, 0);
  Mark(2);
  Reopen();
  FlushAll();
  EXPECT_TRUE(OnServer(a_));
  EXPECT_TRUE(OnServer(b_));
  EXPECT_EQ(j_->length(), 0u);
  ExpectClearedKeepingTheNumbering(4);
}

// A block's data counts once as unflushed, however many puts it has, and
// stops counting once it is flushed or its puts are cancelled; only data
// written anew counts again. The bytes given back are what the disk limiter
// is told of, so each must match what was counted (the count itself stops
// at 0 and would hide an excess).
TEST_F(BlockJournalFlushTest, UnflushedBytesCountEachBlockOnce) {
  // Flushes the entries before ordinal `end`; the bytes the removal gave back.
  const auto flushBefore = [this](uint64_t end) -> int64_t {
    auto batch = j_->getNextEntriesToFlush(Ctx(), O(end), 25);
    EXPECT_TRUE(batch.ok()) << batch.error().Message();
    if (!batch.ok()) return -1;
    EXPECT_FALSE(Flush(server_, batch->first));
    base::Result<int64_t> flushed = j_->removeFlushedEntries(Ctx(), batch->first, tlf_, reporter_);
    EXPECT_TRUE(flushed.ok()) << flushed.error().Message();
    return flushed.value_or(-1);
  };
  const auto cancelA = [this]() -> int64_t {
    base::Result<int64_t> ignored = j_->ignoreBlocksAndMDRevMarkers(Ctx(), {a_.id}, tarnmd::Revision{1});
    EXPECT_TRUE(ignored.ok()) << ignored.error().Message();
    return ignored.value_or(-1);
  };
  struct Case {
    std::string name;
    // Puts and marks, then cancels or flushes; the bytes given back, in order.
    std::function<std::vector<int64_t>()> steps;
    std::vector<int64_t> givenBack;
  };
  const std::vector<Case> cases = {
      {"two puts cancelled together",
       [&] {
         Put(a_);
         Put(a_);
         Mark(1);
         return std::vector<int64_t>{cancelA()};
       },
       {100}},
      {"a cancelled block cancelled again",
       [&] {
         Put(a_);
         Mark(1);
         const int64_t first = cancelA();
         return std::vector<int64_t>{first, cancelA()};
       },
       {100, 0}},
      {"two puts flushed", [&] {
         Put(a_);
         Put(a_);
         return std::vector<int64_t>{flushBefore(*j_->end())};
       },
       {100}},
      {"a flushed block written anew",
       [&] {
         Put(a_);
         const int64_t first = flushBefore(*j_->end());
         EXPECT_TRUE(Put(a_)) << "its reference went with the flush";
         return std::vector<int64_t>{first, flushBefore(*j_->end())};
       },
       {100, 100}},
      {"a flushed block cancelled", [&] {
         Put(a_);
         Put(a_);
         Mark(1);
         const int64_t first = flushBefore(2);
         return std::vector<int64_t>{first, cancelA()};
       },
       {100, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    j_.reset();
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    ASSERT_FALSE(ioutil::MkdirAll(dir_, 0700));
    Reopen();
    EXPECT_EQ(c.steps(), c.givenBack);
    EXPECT_EQ(j_->aggregateInfo().UnflushedBytes, 0);
  }
}

}  // namespace
}  // namespace libtarn
