// A collection deletes its blocks' files with the folder journal's lock
// released: whatever meets a block on the way waits for its deletion, and
// a deletion cut short leaves a journal that opens and collects again.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ioutil/fs.h"
#include "ioutil/replace_file.h"
#include "ioutil/testing/file_faults.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/errors/block_errors.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/journal/block/testing/block_journal_fixture.h"
#include "libtarn/storage/block_disk_store.h"

namespace libtarn {
namespace {

using testing::Ctx;
using testing::Half;
using testing::Ref;
using testing::TestBlock;

class BlockJournalRemovalTest : public testing::BlockJournalFlushFixture {
 protected:
  // A journal whose deferred collection names a_, flushed and unreferenced,
  // while it holds b_, put since and not flushed; the blocks to collect.
  std::vector<tarnblock::ID> Prepare() {
    j_.reset();
    for (const std::string& path : {blockJournalDir(dir_), deferredGCBlockJournalDir(dir_),
                                    blockJournalStoreDir(dir_), aggregateInfoPath(dir_)}) {
      EXPECT_FALSE(ioutil::RemoveAll(path));
    }
    Reopen();
    Put(a_);
    Mark(1);
    blockEntriesToFlush batch = Batch();
    EXPECT_FALSE(Flush(server_, batch));
    EXPECT_TRUE(j_->removeFlushedEntries(Ctx(), batch, tlf_, reporter_).ok());
    Put(b_);
    base::Result<deferredGCRange> range = j_->getDeferredGCRange();
    EXPECT_TRUE(range.ok());
    base::Result<std::vector<tarnblock::ID>> ids = j_->deferredGCBlocks(range->earliest, range->latest);
    EXPECT_TRUE(ids.ok());
    EXPECT_EQ(*ids, std::vector<tarnblock::ID>{a_.id});
    return ids.ok() ? *ids : std::vector<tarnblock::ID>{};
  }

  // The collection's last step: the range cleared with what it freed.
  void Clear(int64_t bytes, int64_t files) {
    deferredGCRange range = *j_->getDeferredGCRange();
    ASSERT_TRUE(j_->clearDeferredGCRange(Ctx(), bytes, files, range.earliest, range.latest).ok());
  }

  // The record of a block as the store keeps it.
  blockJournalInfo Record(const TestBlock& b) {
    blockDiskStore store(testing::Codec(), blockJournalStoreDir(dir_));
    base::Result<blockJournalInfo> info = store.getInfo(b.id);
    EXPECT_TRUE(info.ok()) << info.error().Message();
    return info.ok() ? *info : blockJournalInfo{};
  }

  bool StoreHolds(const TestBlock& b) {
    blockDiskStore store(testing::Codec(), blockJournalStoreDir(dir_));
    return *ioutil::Exists(*store.blockPath(b.id));
  }
};

// `live`, but at the `n`th removal the deleting thread makes, `hook` runs
// first.
ioutil::FileCalls HookedAtRemoval(int n, std::thread::id deleter, std::function<void()> hook,
                                  const ioutil::FileCalls& live) {
  auto calls = std::make_shared<int>(0);
  ioutil::FileCalls out = live;
  out.remove = [=](const char* path, bool dir) {
    if (std::this_thread::get_id() == deleter && ++*calls == n) hook();
    return live.remove(path, dir);
  };
  return out;
}

// A put, a reference or a read of the block being removed comes at each of
// the deletion's file calls in turn, and once it ended: it waits for the
// deletion, then finds no block, and what the put or reference stores lasts.
TEST_F(BlockJournalRemovalTest, WhatMeetsABlockBeingRemovedWaitsForItsDeletion) {
  struct Case {
    const char* name;
    // Runs on a thread of its own; its answer, which `check` gets with the
    // journal as the deletion and the operation left it, and again after a
    // restart.
    std::function<std::string()> op;
    std::function<void(const std::string&)> check;
  };
  const std::vector<Case> cases = {
      {"a put of the same block",
       [&] {
         base::Result<bool> put = j_->putData(Ctx(), a_.id, Ref(1, 0), a_.buf, Half(1));
         return put.ok() ? (*put ? std::string("new") : std::string("held")) : put.error().Message();
       },
       [&](const std::string& answer) {
         EXPECT_EQ(answer, "new");
         base::Result<blockData> data = j_->getData(a_.id);
         ASSERT_TRUE(data.ok()) << data.error().Message();
         EXPECT_EQ(data->buf, a_.buf);
         EXPECT_TRUE(*j_->isUnflushed(a_.id));
         EXPECT_TRUE(*Record(a_).Refs.lookupRef(Ref(1, 0)));
       }},
      {"a reference to it",
       [&] {
         base::Error err = j_->addReference(Ctx(), a_.id, Ref(1, 6));
         return err ? err.Message() : std::string("added");
       },
       [&](const std::string& answer) {
         EXPECT_EQ(answer, "added");
         EXPECT_TRUE(*Record(a_).Refs.lookupRef(Ref(1, 6)));
       }},
      {"a read of it",
       [&] {
         base::Result<blockData> data = j_->getData(a_.id);
         const bool absent = !data.ok() && base::isType<blockNonExistentError>(data.error());
         return base::Format("absent=%t unflushed=%t size=%d", absent, *j_->isUnflushed(a_.id),
                             *j_->getDataSize(a_.id));
       },
       [&](const std::string& answer) { EXPECT_EQ(answer, "absent=true unflushed=false size=0"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      const std::vector<tarnblock::ID> ids = Prepare();
      j_->markForRemoval(ids);
      std::string answer;
      std::atomic<bool> answered{false};
      std::optional<std::thread> other;
      const auto meet = [&] {
        other.emplace([&] {
          answer = c.op();
          answered = true;
        });
        // Parked until the deletion ends, unless it never waits.
        while (j_->removalWaitersForTest() == 0 && !answered) std::this_thread::yield();
      };
      base::Result<removedBlocks> removed = [&] {
        ioutil::testing::ScopedFileCalls hooked(
            HookedAtRemoval(n, std::this_thread::get_id(), meet, ioutil::SystemCalls()));
        base::Result<removedBlocks> r = j_->removeMarked(ids);
        // The operation makes its file calls through the hooked ones.
        if (other) other->join();
        return r;
      }();
      ASSERT_TRUE(removed.ok()) << removed.error().Message();
      EXPECT_EQ(removed->bytes, 100);
      const bool met = other.has_value();
      if (!met) {
        meet();
        other->join();
      }
      c.check(answer);
      // What it stored is on disk, as a restart reads it.
      Reopen();
      c.check(answer);
      if (!met) break;
      ASSERT_LT(n, 50) << "the deletion never ended";
    }
  }
}

// A deletion that dies at each of its file calls in turn, as a crash stops
// it: the journal opens, the repair of an unclean stop counts what is left,
// every block the journal holds reads whole, and a collection again leaves
// the store and its counts with those alone.
TEST_F(BlockJournalRemovalTest, ARemovalCutShortAtAnyCallLeavesAJournalThatOpensAndCollects) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    const std::vector<tarnblock::ID> ids = Prepare();
    j_->markForRemoval(ids);
    base::Result<removedBlocks> cut = [&] {
      ioutil::testing::ScopedFileCalls dying(ioutil::testing::DyingAt(n, ioutil::SystemCalls()));
      return j_->removeMarked(ids);
    }();
    j_.reset();
    base::Result<std::unique_ptr<blockJournal>> opened =
        makeBlockJournal(Ctx(), testing::Codec(), dir_, logger::NewNull(), true);
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    j_ = std::move(opened).value();
    const blockLogEnds ends = *j_->logEnds();
    base::Result<blockTailScan> scan = j_->scanTail(ends.latest, ends.gcLatest);
    ASSERT_TRUE(scan.ok()) << scan.error().Message();
    ASSERT_TRUE(j_->repairTail(Ctx(), *scan, std::nullopt, true).ok());

    base::Result<blockData> held = j_->getData(b_.id);
    ASSERT_TRUE(held.ok()) << held.error().Message();
    EXPECT_EQ(held->buf, b_.buf);
    EXPECT_TRUE(*j_->isUnflushed(b_.id));
    // The collected block is whole or absent, never torn.
    base::Result<blockData> collected = j_->getData(a_.id);
    if (collected.ok()) {
      EXPECT_EQ(collected->buf, a_.buf);
    } else {
      EXPECT_TRUE(base::isType<blockNonExistentError>(collected.error())) << collected.error().Message();
    }

    // The deferred collection still names the block, cut short or not.
    const deferredGCRange range = *j_->getDeferredGCRange();
    const std::vector<tarnblock::ID> again = *j_->deferredGCBlocks(range.earliest, range.latest);
    EXPECT_EQ(again, ids);
    j_->markForRemoval(again);
    base::Result<removedBlocks> removed = j_->removeMarked(again);
    ASSERT_TRUE(removed.ok()) << removed.error().Message();
    ASSERT_FALSE(j_->removeEmptyFirstLevels(removed->removed));
    Clear(removed->bytes, removed->files);
    EXPECT_FALSE(StoreHolds(a_));
    EXPECT_TRUE(StoreHolds(b_));
    EXPECT_EQ(j_->aggregateInfo().StoredBytes, 30);
    EXPECT_EQ(j_->aggregateInfo().UnflushedBytes, 30);
    if (cut.ok()) break;
    ASSERT_LT(n, 50) << "the deletion never got through";
  }
}

}  // namespace
}  // namespace libtarn
