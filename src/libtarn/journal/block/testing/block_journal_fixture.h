// A block journal in a temporary folder, reopened as after a restart, and
// one that flushes to an in-memory block server.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "ioutil/fs.h"
#include "ioutil/replace_file.h"
#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/testing/temp_dir.h"
#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/storage/testing/fixtures.h"
#include "libtarn/util/trace_logger.h"
#include "logger/single_context.h"

namespace libtarn::testing {

inline const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

class BlockJournalFixture : public ioutil::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Reopen();
  }

  // A new journal over the same folder.
  void Reopen() {
    j_.reset();
    base::Result<std::unique_ptr<blockJournal>> j = makeBlockJournal(Ctx(), Codec(), dir_, logger::NewNull());
    ASSERT_TRUE(j.ok()) << j.error().Message();
    j_ = std::move(j.value());
  }

  // Puts the block under creator 1's reference `nonce`; true when new data.
  bool Put(const TestBlock& b, uint8_t nonce = 0, uint8_t half = 1) {
    base::Result<bool> put = j_->putData(Ctx(), b.id, Ref(1, nonce), b.buf, Half(half));
    EXPECT_TRUE(put.ok()) << put.error().Message();
    return put.ok() && *put;
  }
  void Mark(int64_t rev) { ASSERT_FALSE(j_->markMDRevision(Ctx(), tarnmd::Revision{rev}, false)); }

  // Runs `run`, which reopens the journal under the file calls it gets and
  // answers how many of its `all` changes were acknowledged, whole; then,
  // over emptied journal files, dying at each of its file calls in turn,
  // with `check` given what was acknowledged once the journal is reopened.
  // No run may name unflushed data, and the log's latest ordinal must last
  // only after the files before it.
  void CrashAtEachCall(const std::function<size_t(const ioutil::FileCalls&)>& run, size_t all,
                       const std::function<void(size_t)>& check) {
    ioutil::testing::CallLog whole;
    ASSERT_EQ(run(whole.calls()), all);
    EXPECT_TRUE(whole.Torn().empty());
    EXPECT_TRUE(whole.Unsettled().empty());
    const std::string latest = blockJournalDir(dir_) + "/LATEST";
    EXPECT_TRUE(whole.LastsAfterEarlier(latest));
    const int calls = static_cast<int>(whole.events().size());
    for (int crash_at = 1; crash_at <= calls; ++crash_at) {
      SCOPED_TRACE(crash_at);
      for (const std::string& path : j_->blockJournalFiles()) ASSERT_FALSE(ioutil::RemoveAll(path));
      ioutil::testing::CallLog log;
      const size_t done = run(ioutil::testing::DyingAt(crash_at, log.calls()));
      EXPECT_TRUE(log.Torn().empty());
      EXPECT_TRUE(log.LastsAfterEarlier(latest));
      Reopen();
      check(done);
    }
  }

  std::unique_ptr<blockJournal> j_;
  TestBlock a_ = MakeTestBlock(1, 100);
  TestBlock b_ = MakeTestBlock(2, 30);
};

class BlockJournalFlushFixture : public BlockJournalFixture {
 protected:
  blockEntriesToFlush Batch(uint64_t limit = 25) {
    auto batch = j_->getNextEntriesToFlush(Ctx(), journalOrdinal{*j_->end()}, limit);
    EXPECT_TRUE(batch.ok()) << batch.error().Message();
    return batch.ok() ? std::move(batch->first) : blockEntriesToFlush{};
  }

  base::Error Flush(BlockServer& server, const blockEntriesToFlush& batch) {
    return flushBlockEntries(Ctx(), log_, log_, server, cache_, reporter_, tlf_, "alice", batch);
  }

  // Flushes everything to the server and collects what was flushed.
  void FlushAll() { FlushAllTo(server_); }
  void FlushAllTo(BlockServer& server) {
    blockEntriesToFlush batch = Batch();
    base::Error err = Flush(server, batch);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(j_->removeFlushedEntries(Ctx(), batch, tlf_, reporter_).ok());
    deferredGCRange range = *j_->getDeferredGCRange();
    if (range.length == 0) return;
    auto removed = j_->doGC(Ctx(), range.earliest, range.latest);
    ASSERT_TRUE(removed.ok()) << removed.error().Message();
    ASSERT_TRUE(j_->clearDeferredGCRange(Ctx(), removed->first, removed->second, range.earliest, range.latest).ok());
  }

  bool OnServer(const TestBlock& b, uint8_t nonce = 0) {
    return server_.Get(Ctx(), tlf_, b.id, Ref(1, nonce)).ok();
  }

  traceLogger log_{logger::NewNull()};
  tlf::ID tlf_ = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  BlockServerMemory server_{logger::NewNull()};
  BlockCacheStandard cache_{10, 1 << 20};
  FakeReporter reporter_;
};

}  // namespace libtarn::testing
