/*
 * Checks the block journal on a temporary folder and the encoding and texts of its entries. Each
 * fixture test starts from an empty journal in j_, changes it with puts, additions and markers,
 * then compares log entries, aggregate counts and stored data. Ordinals in the log start at 1, so
 * the numbers beside the steps are the ordinals later read with Entry. The counts follow from the
 * fixture's blocks: a_ has 100 bytes, b_ has 30, and storing either adds 7 files. Reopen replaces
 * j_ with a new journal over the same folder, so what is checked after it came from disk.
 */
#include "libtarn/journal/block/block_journal.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

#include "ioutil/fs.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/write_file.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/journal/block/testing/block_journal_fixture.h"
#include "libtarn/storage/testing/fixtures.h"
#include "logger/single_context.h"
#include "tarncodec/helpers.h"

namespace libtarn {
namespace {

using testing::Half;
using testing::MakeTestBlock;
using testing::Ref;
using testing::Ctx;
using testing::TestBlock;

class BlockJournalTest : public testing::BlockJournalFixture {
 protected:
  // A failed read is recorded against the test and answered with a default entry, so that a loop
  // over ordinals goes on to the next one.
  blockJournalEntry Entry(uint64_t o) {
    base::Result<blockJournalEntry> e = j_->readJournalEntry(journalOrdinal{o});
    EXPECT_TRUE(e.ok()) << e.error().Message();
    return e.ok() ? *e : blockJournalEntry{};
  }

  // Stored and unflushed bytes part ways once entries are ignored: the unflushed count falls at
  // once, while the stored count stays as long as the data is on disk.
  void ExpectCounts(int64_t stored, int64_t files, int64_t unflushed) {
    EXPECT_EQ(j_->aggregateInfo().StoredBytes, stored);
    EXPECT_EQ(j_->aggregateInfo().StoredFiles, files);
    EXPECT_EQ(j_->aggregateInfo().UnflushedBytes, unflushed);
  }

};

TEST(BlockOpTypeTest, Texts) {
  // 9 matches no named operation and must still give a readable text that carries the number.
  const std::pair<int, std::string> cases[] = {
      {1, "blockPut"},         {2, "addReference"},     {3, "removeReferences"},
      {4, "archiveReferences"}, {5, "mdRevisionMarker"}, {9, "blockOpType(9)"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(String(static_cast<blockOpType>(code)), text);
}

TEST(BlockJournalEntryTest, SingleContext) {
  const TestBlock a = MakeTestBlock(1);
  const TestBlock b = MakeTestBlock(2);
  struct Case {
    const char* name;
    blockOpType op;
    tarnblock::ContextMap contexts;
    // Empty when the call must succeed; otherwise the start of the expected message.
    std::string error;
  };
  // The marker has no contexts at all, yet its expected error is about the operation: the
  // operation is judged before the contexts are counted.
  const Case cases[] = {
      {"put", blockOpType::blockPutOp, {{a.id, {Ref(1, 0)}}}, ""},
      {"addition", blockOpType::addRefOp, {{a.id, {Ref(1, 3)}}}, ""},
      {"marker", blockOpType::mdRevMarkerOp, {}, "getSingleContext() erroneously called on op mdRevisionMarker"},
      {"removal", blockOpType::removeRefsOp, {{a.id, {Ref(1, 0)}}},
       "getSingleContext() erroneously called on op removeReferences"},
      {"no block", blockOpType::blockPutOp, {}, "Op blockPut doesn't have exactly one context: "},
      {"two blocks", blockOpType::addRefOp, {{a.id, {Ref(1, 0)}}, {b.id, {Ref(1, 0)}}},
       "Op addReference doesn't have exactly one context: "},
      {"two contexts", blockOpType::blockPutOp, {{a.id, {Ref(1, 0), Ref(1, 1)}}},
       "Op blockPut doesn't have exactly one context for id=" + a.id.String()},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    blockJournalEntry e{.Op = tc.op, .Contexts = tc.contexts};
    auto single = e.getSingleContext();
    if (tc.error.empty()) {
      ASSERT_TRUE(single.ok()) << single.error().Message();
      EXPECT_EQ(single->first, tc.contexts.begin()->first);
      EXPECT_EQ(single->second, tc.contexts.begin()->second.front());
    } else {
      ASSERT_FALSE(single.ok());
      // Only the start is compared, since a message may go on with the contexts it found.
      EXPECT_EQ(single.error().Message().substr(0, tc.error.size()), tc.error);
    }
  }
}

// An entry as a later version might write it.
struct laterEntry {
  int Op = 0;
  int64_t Revision = 0;
  // blockJournalEntry has no field for this key, so it can only come back out if decoding keeps
  // unknown keys.
  std::string Zeta;
  TARN_CODEC_RECORD(laterEntry, TARN_CODEC_FIELD(Op, "Op"), TARN_CODEC_FIELD(Revision, "Revision"),
                    TARN_CODEC_FIELD(Zeta, "Zeta"));
};

TEST(BlockJournalEntryTest, EncodingKeepsFieldsAndUnknownKeys) {
  base::Result<base::Bytes> later = testing::Codec()->Encode(laterEntry{.Op = 5, .Revision = 7, .Zeta = "z"});
  ASSERT_TRUE(later.ok());
  blockJournalEntry back;
  // Decode answers with an error value that is true when set, so ASSERT_FALSE here means success.
  // The same holds for the other calls in these tests that return a bare error.
  ASSERT_FALSE(testing::Codec()->Decode(*later, &back));
  EXPECT_EQ(back.Op, blockOpType::mdRevMarkerOp);
  EXPECT_EQ(back.Revision, tarnmd::Revision{7});
  EXPECT_FALSE(back.Ignore);
  // Equal bytes show two things: Zeta was carried through, and fields that are not set, such as
  // Contexts and Ignore, add no keys of their own.
  EXPECT_EQ(*testing::Codec()->Encode(back), *later);

  const TestBlock a = MakeTestBlock(1);
  blockJournalEntry put{.Op = blockOpType::blockPutOp, .Contexts = {{a.id, {Ref(2, 0)}}}, .IsLocalSquash = true};
  blockJournalEntry putBack;
  ASSERT_FALSE(testing::Codec()->Decode(*testing::Codec()->Encode(put), &putBack));
  EXPECT_EQ(putBack.Contexts, put.Contexts);
  EXPECT_TRUE(putBack.IsLocalSquash);
}

// A process that dies at any file call while putting blocks leaves a journal
// that reopens with every acknowledged put: its entry at its ordinal, its data
// and its bytes in the counts; the put under way is whole or absent from the
// log. No name is ever given to unflushed data and each latest ordinal lasts
// only after the files before it.
TEST_F(BlockJournalTest, CrashAtAnyStepOfAPutKeepsEveryAcknowledgedPut) {
  // The third put repeats a_, so the crash points also cover a put that adds an entry but no new
  // data.
  const std::vector<const TestBlock*> puts = {&a_, &b_, &a_};
  const auto run = [&](const ioutil::FileCalls& calls) {
    ioutil::testing::ScopedFileCalls faults(calls);
    // Reopening under the faults gives each run a journal that starts from the emptied files, with
    // nothing kept in memory from the run before.
    Reopen();
    size_t done = 0;
    for (const TestBlock* b : puts) {
      // Stops at the first put that fails, so the number returned is also the length of the
      // acknowledged prefix of puts.
      if (!j_->putData(Ctx(), b->id, Ref(1, 0), b->buf, Half(1)).ok()) break;
      ++done;
    }
    return done;
  };
  CrashAtEachCall(run, puts.size(), [&](size_t done) {
    // The put under way may have logged its entry before the process died without answering. After
    // 1 acknowledged put the log may therefore hold 1 or 2 entries, but not 0 or 3.
    ASSERT_TRUE(j_->length() == done || j_->length() == done + 1) << j_->length();
    int64_t stored = 0;
    for (size_t i = 0; i < j_->length(); ++i) {
      const blockJournalEntry e = Entry(i + 1);
      EXPECT_EQ(e.Op, blockOpType::blockPutOp);
      ASSERT_EQ(e.Contexts.count(puts[i]->id), 1u);
      EXPECT_EQ(j_->getData(puts[i]->id)->buf, puts[i]->buf);
      // The third put reuses the data of the first, so a full log still accounts for 100 + 30 =
      // 130 bytes, not 230.
      if (i < 2) stored += static_cast<int64_t>(puts[i]->buf.size());
    }
    // A lower bound only: a count above what the log names is accepted here, one below it is not.
    EXPECT_GE(j_->aggregateInfo().StoredBytes, stored) << "every logged block is counted";
  });
}

TEST_F(BlockJournalTest, OrdinalsOfAnEmptyAndAOneEntryLog) {
  EXPECT_EQ(j_->length(), 0u);
  EXPECT_EQ(*j_->next(), journalOrdinal{1});
  // For a log with entries, end is one past the last ordinal and equals next. An empty log is the
  // exception: end is 0 while next is already 1.
  EXPECT_EQ(*j_->end(), 0u);
  // A marker adds a log entry but no block data, which is why the blocks folder is still absent
  // afterwards.
  ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{1}, false));
  EXPECT_EQ(j_->length(), 1u);
  EXPECT_EQ(*j_->next(), journalOrdinal{2});
  EXPECT_EQ(*j_->end(), 2u);
  // Opening created nothing; the first write did.
  EXPECT_FALSE(ioutil::Stat(Path("blocks")).ok());
  EXPECT_TRUE(ioutil::Stat(Path("block_journal")).ok());
}

TEST_F(BlockJournalTest, PutsCountNewDataOnce) {
  EXPECT_TRUE(Put(a_));
  ExpectCounts(100, 7, 100);
  EXPECT_TRUE(*j_->isUnflushed(a_.id));
  EXPECT_EQ(*j_->getDataSize(a_.id), 100);
  EXPECT_EQ(j_->getData(a_.id)->buf, a_.buf);

  // The same block again with the same half: a new reference, no new data.
  EXPECT_FALSE(Put(a_, 0, 1));
  ExpectCounts(100, 7, 100);
  ASSERT_EQ(j_->length(), 2u);
  EXPECT_EQ(Entry(2).Op, blockOpType::blockPutOp);

  // Another half: the store refuses it and the log is unchanged.
  base::Result<bool> mismatch = j_->putData(Ctx(), a_.id, Ref(1, 0), a_.buf, Half(2));
  EXPECT_FALSE(mismatch.ok());
  EXPECT_EQ(j_->length(), 2u);

  // An addition logs its reference without touching the data, so the counts stay at one stored
  // block.
  ASSERT_FALSE(j_->addReference(Ctx(), a_.id, Ref(1, 4)));
  ExpectCounts(100, 7, 100);
  blockJournalEntry add = Entry(3);
  EXPECT_EQ(add.Op, blockOpType::addRefOp);
  EXPECT_EQ(add.Contexts, (tarnblock::ContextMap{{a_.id, {Ref(1, 4)}}}));

  // A block that is not stored has size 0 without an error, whereas reading its data is an error.
  // The tests on dropping blocks use the size to tell whether data is left.
  EXPECT_FALSE(j_->getDataSize(b_.id).error());
  EXPECT_EQ(*j_->getDataSize(b_.id), 0);
  EXPECT_FALSE(j_->getData(b_.id).ok());
}

TEST_F(BlockJournalTest, ReopeningKeepsLogAndCounts) {
  EXPECT_TRUE(Put(a_));
  // The last argument is the local squash flag, which is read back from the entry after the
  // reopening.
  ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{3}, true));
  Reopen();
  ExpectCounts(100, 7, 100);
  EXPECT_EQ(j_->length(), 2u);
  EXPECT_EQ(Entry(2).Revision, tarnmd::Revision{3});
  EXPECT_TRUE(Entry(2).IsLocalSquash);
  EXPECT_EQ(j_->getData(a_.id)->buf, a_.buf);
}

TEST_F(BlockJournalTest, CountsStayInRange) {
  struct Case {
    const char* name;
    blockAggregateInfo onDisk;
    int64_t stored, files, unflushed;  // after a put of 30 bytes
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  // The put adds 30 bytes and 7 files. In the first case the negative counts are taken as 0,
  // giving 30, 7 and 30 instead of 25, 6 and -70. In the second, max - 1 + 30 and max + 7 would
  // overflow, so both stay at max, while the unflushed bytes become 1 + 30 = 31.
  const Case cases[] = {
      {"negative counts start again at 0", {.StoredBytes = -5, .StoredFiles = -1, .UnflushedBytes = -100}, 30, 7, 30},
      {"sums stop at the largest value", {.StoredBytes = max - 1, .StoredFiles = max, .UnflushedBytes = 1}, max, max,
       31},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Without this, the second case would find b_ already stored and its put would add nothing to
    // the counts.
    ASSERT_FALSE(ioutil::RemoveAll(dir_ + "/blocks"));
    ASSERT_FALSE(tarncodec::SerializeToFile(*testing::Codec(), tc.onDisk, aggregateInfoPath(dir_)));
    // The counts file is read when the journal opens, so it has to be written before this.
    Reopen();
    EXPECT_TRUE(Put(b_));
    ExpectCounts(tc.stored, tc.files, tc.unflushed);
    EXPECT_EQ(base::Format("%+v", j_->aggregateInfo()),
              base::Format("{StoredBytes:%d StoredFiles:%d UnflushedBytes:%d}", tc.stored, tc.files, tc.unflushed))
        << "as the logs show it";
  }
}

// A counts file that cannot be decoded is an error, unlike an absent one, with which a new journal
// opens and counts from 0.
TEST_F(BlockJournalTest, UnreadableCountsFailTheOpen) {
  ASSERT_FALSE(ioutil::WriteFile(aggregateInfoPath(dir_), std::vector<uint8_t>{0xc1, 0x00}, 0600));
  // Called directly because the fixture's Reopen asserts that opening succeeds.
  EXPECT_FALSE(makeBlockJournal(Ctx(), testing::Codec(), dir_, logger::NewNull()).ok());
}

TEST_F(BlockJournalTest, IgnoreCancelsBlocksAndMarkersDownToTheRevision) {
  EXPECT_TRUE(Put(a_));                                                    // 1
  ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{1}, false));   // 2
  EXPECT_TRUE(Put(b_));                                                    // 3
  ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{2}, false));   // 4
  ASSERT_FALSE(j_->addReference(Ctx(), a_.id, Ref(1, 5)));              // 5
  ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{3}, false));   // 6

  // Cancels the entries that name b_ and the markers of revision 2 and later. That is ordinal 3
  // for the block and 4 and 6 for the markers; the marker of revision 1 and both entries of a_
  // stay.
  base::Result<int64_t> ignored = j_->ignoreBlocksAndMDRevMarkers(Ctx(), {b_.id}, tarnmd::Revision{2});
  ASSERT_TRUE(ignored.ok()) << ignored.error().Message();
  EXPECT_EQ(*ignored, 30);
  const bool want[] = {false, false, true, true, false, true};
  for (uint64_t o = 1; o <= 6; ++o) EXPECT_EQ(Entry(o).Ignore, want[o - 1]) << "ordinal " << o;
  // Ignoring deletes no data: 130 bytes and 14 files remain stored, and only the unflushed bytes
  // drop, from 130 to 100.
  ExpectCounts(130, 14, 100);

  // With no blocks given the markers are still cancelled, now down to revision 1, and 0 bytes are
  // reported because no block entry was touched.
  EXPECT_EQ(*j_->ignoreBlocksAndMDRevMarkers(Ctx(), {}, tarnmd::Revision{1}), 0);
  EXPECT_TRUE(Entry(2).Ignore);
  EXPECT_FALSE(Entry(1).Ignore);
}

TEST_F(BlockJournalTest, IgnoreCancelsEveryEntryOfABlock) {
  // The put, a later put of the same data and a reference addition: each
  // must be cancelled, not only as many entries as there are IDs.
  EXPECT_TRUE(Put(a_));                                                    // 1
  ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{1}, false));   // 2
  EXPECT_FALSE(Put(a_));                                                   // 3
  ASSERT_FALSE(j_->addReference(Ctx(), a_.id, Ref(1, 5)));              // 4
  ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{2}, false));   // 5

  // The marker at ordinal 2 lies below revision 2 and stays, but the search goes on past it to the
  // put at ordinal 1.
  base::Result<int64_t> ignored = j_->ignoreBlocksAndMDRevMarkers(Ctx(), {a_.id}, tarnmd::Revision{2});
  ASSERT_TRUE(ignored.ok()) << ignored.error().Message();
  const bool want[] = {true, false, true, true, true};
  for (uint64_t o = 1; o <= 5; ++o) EXPECT_EQ(Entry(o).Ignore, want[o - 1]) << "ordinal " << o;
  EXPECT_EQ(*ignored, 100) << "the second put stored no data of its own";
  // The bytes of a_ are taken off once, leaving 0 unflushed rather than -100, and its data still
  // counts as stored.
  ExpectCounts(100, 7, 0);
}

TEST_F(BlockJournalTest, LatestMarkerBecomesALocalSquash) {
  // With no entries there is nothing to mark, and that is no error, unlike a log whose markers are
  // all ignored.
  EXPECT_FALSE(j_->markLatestRevMarkerAsLocalSquash());
  ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{1}, false));
  ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{2}, false));
  EXPECT_TRUE(Put(a_));
  // Cancels the marker at ordinal 2, so that the search for the latest one has to pass over it,
  // and over the put at 3, to reach ordinal 1.
  ASSERT_TRUE(j_->ignoreBlocksAndMDRevMarkers(Ctx(), {}, tarnmd::Revision{2}).ok());
  ASSERT_FALSE(j_->markLatestRevMarkerAsLocalSquash());
  EXPECT_TRUE(Entry(1).IsLocalSquash);
  EXPECT_FALSE(Entry(2).IsLocalSquash);

  // Now both markers are ignored. The search fails and its message names the range of ordinals in
  // the log, 1 to 3.
  ASSERT_TRUE(j_->ignoreBlocksAndMDRevMarkers(Ctx(), {}, tarnmd::Revision{1}).ok());
  EXPECT_EQ(j_->markLatestRevMarkerAsLocalSquash().Message(), "Couldn't find an md rev marker between 1 and 3");
}

TEST_F(BlockJournalTest, DropTakesOnlyBlocksThatNoMarkedEntryNames) {
  const TestBlock c = MakeTestBlock(3, 50);
  const TestBlock* blocks[] = {&a_, &b_, &c};
  // Steps: P puts a block, A adds creator 1's reference 5 to it, R removes
  // its first reference, M marks the next revision.
  struct Step {
    char op;
    // An index into blocks; a marker step leaves it at 0 and does not use it.
    int block = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> drop;
    // One flag for each log entry, in the order of the steps, so the flag at index 0 belongs to
    // ordinal 1.
    std::vector<bool> ignored;
    droppedBlocks want;
    // Whether each block's data is stored afterwards.
    std::vector<bool> dataLeft;
  };
  // Only entries after the latest marker are cancelled, and data goes only when no other entry
  // names the block. With a marker, a put and an addition of a_, ordinals 2 and 3 are cancelled
  // and the 100 bytes are given back once. With the put before the marker, only the addition at 3
  // is cancelled and nothing is given back. A removal entry naming the block keeps even its put
  // from being cancelled.
  const Case cases[] = {
      {"put after the latest marker", {{'P', 0}, {'M'}, {'P', 1}}, {1}, {false, false, true}, {30, 30, 7},
       {true, false, false}},
      {"no marker yet, one of two asked for", {{'P', 0}, {'P', 1}}, {0}, {true, false}, {100, 100, 7},
       {false, true, false}},
      {"put and addition after the marker", {{'M'}, {'P', 0}, {'A', 0}}, {0}, {false, true, true}, {100, 100, 7},
       {false, false, false}},
      {"also named before the marker", {{'P', 0}, {'M'}, {'A', 0}}, {0}, {false, false, true}, {0, 0, 0},
       {true, false, false}},
      {"only before the marker", {{'P', 0}, {'M'}, {'P', 1}}, {0}, {false, false, false}, {0, 0, 0},
       {true, true, false}},
      {"removal after the marker", {{'P', 0}, {'R', 0}}, {0}, {false, false}, {0, 0, 0}, {true, false, false}},
      {"not in the journal", {{'P', 0}}, {2}, {false}, {0, 0, 0}, {true, false, false}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case needs an empty log, since its flags are matched to ordinals counted from 1.
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    Reopen();
    int64_t rev = 0;
    for (const Step& step : tc.steps) {
      const TestBlock& b = *blocks[step.block];
      switch (step.op) {
        case 'P':
          Put(b);
          break;
        case 'A':
          ASSERT_FALSE(j_->addReference(Ctx(), b.id, Ref(1, 5)));
          break;
        case 'R':
          // Appended straight to the log, so this step leaves the stored data and the counts as
          // they were.
          ASSERT_TRUE(j_->appendJournalEntry(Ctx(), blockJournalEntry{.Op = blockOpType::removeRefsOp,
                                                                      .Contexts = {{b.id, {Ref(1, 0)}}}})
                          .ok());
          break;
        case 'M':
          Mark(++rev);
          break;
      }
    }
    // Taken after the steps, so that the differences checked below come from the drop alone.
    const blockAggregateInfo before = j_->aggregateInfo();
    std::set<tarnblock::ID> ids;
    for (int i : tc.drop) ids.insert(blocks[i]->id);
    base::Result<droppedBlocks> dropped = j_->dropUnmarkedBlocks(Ctx(), ids);
    ASSERT_TRUE(dropped.ok()) << dropped.error().Message();
    EXPECT_EQ(dropped->unflushedBytes, tc.want.unflushedBytes);
    EXPECT_EQ(dropped->storedBytes, tc.want.storedBytes);
    EXPECT_EQ(dropped->storedFiles, tc.want.storedFiles);
    for (uint64_t o = 1; o <= tc.ignored.size(); ++o) EXPECT_EQ(Entry(o).Ignore, tc.ignored[o - 1]) << "ordinal " << o;
    // The counts survive a restart.
    Reopen();
    ExpectCounts(before.StoredBytes - tc.want.storedBytes, before.StoredFiles - tc.want.storedFiles,
                 before.UnflushedBytes - tc.want.unflushedBytes);
    for (size_t i = 0; i < tc.dataLeft.size(); ++i) {
      EXPECT_EQ(*j_->getDataSize(blocks[i]->id) > 0, tc.dataLeft[i]) << "block " << i;
    }
  }
}

TEST_F(BlockJournalTest, RemoveRefusesReferencedBlocks) {
  EXPECT_TRUE(Put(a_));
  // The put's own reference still stands, which is enough for the data to be refused removal.
  base::Result<std::pair<int64_t, int64_t>> removed = j_->remove(Ctx(), a_.id);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().Message(), "Trying to remove data for referenced block " + a_.id.String());
  // A block that was never put is no error: nothing is removed, and both amounts are 0.
  EXPECT_EQ(*j_->remove(Ctx(), b_.id), std::make_pair(int64_t{0}, int64_t{0}));
}

}  // namespace
}  // namespace libtarn
