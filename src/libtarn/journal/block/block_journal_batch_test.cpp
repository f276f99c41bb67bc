// Several block puts written as one batch: one latest ordinal and one count
// file for all of them, an answer per put, and a crash that keeps a prefix
// of the puts whose batches were whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ioutil/fs.h"
#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/journal/block/testing/block_journal_fixture.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

using testing::Ctx;
using testing::Half;
using testing::MakeTestBlock;
using testing::Ref;
using testing::TestBlock;

class BlockJournalBatchTest : public testing::BlockJournalFlushFixture {
 protected:
  // A put of `block` with the half that `half` stands for (1 or 2).
  struct Put {
    const TestBlock* block;
    int half = 1;
  };

  // With `writeAhead`, each put's data is written first, as the puts of a
  // sync do side by side; a failure there is the put's answer.
  std::vector<base::Result<bool>> PutAll(const std::vector<Put>& puts, bool writeAhead = false) {
    std::vector<blockPut> batch;
    for (const Put& p : puts) {
      batch.push_back(blockPut{p.block->id, Ref(1, 0), &p.block->buf, &halves_[p.half - 1]});
      if (!writeAhead) continue;
      base::Result<bool> written = j_->writeNewData(p.block->id, p.block->buf.span());
      if (!written.ok()) return {base::Result<bool>(written.error())};
      batch.back().dataWritten = *written;
    }
    return j_->putValidatedBlocks(Ctx(), batch);
  }

  // The blocks the log's puts name, in ordinal order.
  std::vector<tarnblock::ID> LoggedPuts() {
    std::vector<tarnblock::ID> out;
    const base::Result<journalOrdinal> first = j_->firstUnflushed();
    EXPECT_TRUE(first.ok());
    for (uint64_t i = 0; i < j_->length(); ++i) {
      base::Result<blockJournalEntry> e = j_->readJournalEntry(journalOrdinal{Number(*first) + i});
      EXPECT_TRUE(e.ok()) << e.error().Message();
      if (e.ok() && e->Op == blockOpType::blockPutOp) out.push_back(e->Contexts.begin()->first);
    }
    return out;
  }

  static size_t RenamesOnto(const ioutil::testing::CallLog& log, const std::string& target) {
    const std::vector<std::string> renamed = log.Renamed();
    return static_cast<size_t>(std::count(renamed.begin(), renamed.end(), target));
  }

  // Puts in two calls, a block twice in one: a crash at any file call keeps
  // whole batches.
  void CrashAtAnyStepKeepsWholeBatches(bool writeAhead);

  const tarncrypto::BlockCryptKeyServerHalf halves_[2] = {Half(1), Half(2)};
  const TestBlock c_ = MakeTestBlock(3, 50);
};

// Every batch replaces the log's latest ordinal and the counts once, and
// holds kMaxPutsPerBatch puts at most.
TEST_F(BlockJournalBatchTest, ABatchWritesTheLatestOrdinalAndTheCountsOnce) {
  struct Case {
    size_t puts;
    size_t batches;
  };
  const Case cases[] = {{1, 1}, {3, 1}, {kMaxPutsPerBatch, 1}, {kMaxPutsPerBatch + 1, 2}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.puts);
    for (const std::string& path : j_->blockJournalFiles()) ASSERT_FALSE(ioutil::RemoveAll(path));
    Reopen();
    Mark(1);
    std::vector<TestBlock> blocks;
    std::vector<Put> puts;
    int64_t bytes = 0;
    for (size_t i = 0; i < tc.puts; ++i) blocks.push_back(MakeTestBlock(static_cast<uint8_t>(10 + i), 20 + i));
    for (const TestBlock& b : blocks) {
      puts.push_back({&b});
      bytes += static_cast<int64_t>(b.buf.size());
    }
    ioutil::testing::CallLog log;
    std::vector<base::Result<bool>> results;
    {
      ioutil::testing::ScopedFileCalls faults(log.calls());
      results = PutAll(puts);
    }
    ASSERT_EQ(results.size(), tc.puts);
    for (const base::Result<bool>& r : results) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_TRUE(*r);
    }
    const std::string latest = blockJournalDir(dir_) + "/LATEST";
    EXPECT_EQ(RenamesOnto(log, latest), tc.batches);
    EXPECT_EQ(RenamesOnto(log, aggregateInfoPath(dir_)), tc.batches);
    EXPECT_TRUE(log.Torn().empty());
    EXPECT_TRUE(log.Unsettled().empty());
    EXPECT_TRUE(log.LastsAfterEarlier(latest));

    Reopen();
    std::vector<tarnblock::ID> ids;
    for (const TestBlock& b : blocks) ids.push_back(b.id);
    EXPECT_EQ(LoggedPuts(), ids);
    EXPECT_EQ(j_->aggregateInfo().StoredBytes, bytes);
    EXPECT_EQ(j_->aggregateInfo().StoredFiles, static_cast<int64_t>(tc.puts) * kFilesPerStoredBlock);
    EXPECT_EQ(j_->aggregateInfo().UnflushedBytes, bytes);
    for (const TestBlock& b : blocks) EXPECT_EQ(j_->getData(b.id)->buf, b.buf);
  }
}

TEST_F(BlockJournalBatchTest, EachPutGetsItsOwnAnswer) {
  struct Case {
    const char* name;
    std::vector<Put> before;  // put one at a time first
    std::vector<Put> batch;
    std::vector<std::optional<bool>> want;  // none: an error
    std::vector<const TestBlock*> logged;
    int64_t stored;
  };
  const Case cases[] = {
      {"a refused put fails alone",
       {{&a_}},
       {{&b_}, {&a_, 2}, {&c_}},
       {true, std::nullopt, true},
       {&a_, &b_, &c_},
       180},
      {"a block put twice counts once", {}, {{&a_}, {&b_}, {&a_}}, {true, true, false}, {&a_, &b_, &a_}, 130},
      {"a block held before gets no new data", {{&b_}}, {{&b_}, {&a_}}, {false, true}, {&b_, &b_, &a_}, 130},
      {"a second put with another half fails", {}, {{&a_}, {&a_, 2}}, {true, std::nullopt}, {&a_}, 100},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (const std::string& path : j_->blockJournalFiles()) ASSERT_FALSE(ioutil::RemoveAll(path));
    Reopen();
    for (const Put& p : tc.before) ASSERT_TRUE(PutAll({p}).front().ok());
    const std::vector<base::Result<bool>> results = PutAll(tc.batch);
    ASSERT_EQ(results.size(), tc.want.size());
    for (size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(i);
      if (!tc.want[i]) {
        EXPECT_FALSE(results[i].ok());
        continue;
      }
      ASSERT_TRUE(results[i].ok()) << results[i].error().Message();
      EXPECT_EQ(*results[i], *tc.want[i]);
    }
    EXPECT_EQ(j_->aggregateInfo().StoredBytes, tc.stored);
    Reopen();
    std::vector<tarnblock::ID> logged;
    for (const TestBlock* b : tc.logged) logged.push_back(b->id);
    EXPECT_EQ(LoggedPuts(), logged);
    EXPECT_EQ(j_->aggregateInfo().StoredBytes, tc.stored);
    EXPECT_EQ(j_->aggregateInfo().UnflushedBytes, tc.stored);
  }
}

// A process that dies at any file call while putting batches leaves a
// journal that reopens with every acknowledged put and, of the batch under
// way, all of its entries or none: the log is a prefix of the puts that ends
// where a batch ended, every block it names reads whole, and the flush sends
// each of them. A block put twice in one call splits it in two batches.
// The same with each put's data written ahead of its batch: a crash before
// the batch leaves a block no entry names.
TEST_F(BlockJournalBatchTest, CrashAtAnyStepKeepsWholeBatches) {
  for (const bool writeAhead : {false, true}) {
    SCOPED_TRACE(writeAhead ? "data written ahead" : "data in the batch");
    CrashAtAnyStepKeepsWholeBatches(writeAhead);
  }
}

// A put's data written ahead of its batch is on the disk before the batch's
// entries can last, and the batch does not write it again; a block the
// journal holds keeps its data file untouched. Data that goes meanwhile (as
// a journal that empties clears its store, or a failed put's clean-up
// removes it) is written by the batch.
TEST_F(BlockJournalBatchTest, DataWrittenAheadIsWrittenOnce) {
  struct Case {
    const char* name;
    bool held;     // put once before
    bool cleared;  // the data removed between the write and the put
    bool written;
    bool stored;
    size_t opens;  // of a data file
  };
  const Case cases[] = {
      {"a new block", false, false, true, true, 1},
      {"a block held before", true, false, false, false, 0},
      {"a new block whose data went", false, true, true, true, 2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (const std::string& path : j_->blockJournalFiles()) ASSERT_FALSE(ioutil::RemoveAll(path));
    Reopen();
    if (tc.held) {
      ASSERT_TRUE(PutAll({{&a_}}).front().ok());
    }
    ioutil::testing::CallLog log;
    base::Result<bool> written(false);
    std::vector<base::Result<bool>> results;
    {
      ioutil::testing::ScopedFileCalls faults(log.calls());
      written = j_->writeNewData(a_.id, a_.buf.span());
      ASSERT_TRUE(written.ok()) << written.error().Message();
      if (tc.cleared) {
        ASSERT_FALSE(j_->removeUnrecordedData(a_.id));
      }
      results = j_->putValidatedBlocks(Ctx(), {{blockPut{a_.id, Ref(1, 0), &a_.buf, &halves_[0], *written}}});
    }
    EXPECT_EQ(*written, tc.written);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].ok()) << results[0].error().Message();
    EXPECT_EQ(*results[0], tc.stored);

    const std::vector<ioutil::testing::CallLog::Event> events = log.events();
    const std::string latest = blockJournalDir(dir_) + "/LATEST";
    size_t opens = 0;
    std::optional<size_t> dataSynced, latestRenamed;
    for (size_t i = 0; i < events.size(); ++i) {
      const ioutil::testing::CallLog::Event& e = events[i];
      const bool data = e.path.ends_with("/data");
      if (data && e.kind == ioutil::testing::CallLog::Event::kOpen) ++opens;
      if (data && e.kind == ioutil::testing::CallLog::Event::kSync) dataSynced = i;
      if (e.kind == ioutil::testing::CallLog::Event::kRename && e.to == latest) latestRenamed = i;
    }
    EXPECT_EQ(opens, tc.opens);
    ASSERT_TRUE(latestRenamed.has_value());
    if (tc.written) {
      ASSERT_TRUE(dataSynced.has_value());
      EXPECT_LT(*dataSynced, *latestRenamed);
    }
    EXPECT_TRUE(log.Torn().empty());
    EXPECT_TRUE(log.LastsAfterEarlier(latest));

    Reopen();
    EXPECT_EQ(LoggedPuts().back(), a_.id);
    EXPECT_EQ(j_->getData(a_.id)->buf, a_.buf);
    EXPECT_EQ(j_->aggregateInfo().StoredBytes, static_cast<int64_t>(a_.buf.size()));
    EXPECT_EQ(j_->aggregateInfo().StoredFiles, kFilesPerStoredBlock);
  }
}

// A put whose data was written ahead and whose batch fails at any one file
// call is cleaned up as the folder journal does it and put again: the
// journal then answers for every put, reopens with each block whole under its
// reference, counts each block once and flushes every one.
TEST_F(BlockJournalBatchTest, AFailureAtAnyCallLeavesPutsThatGoInAgain) {
  const std::vector<const TestBlock*> blocks = {&a_, &b_, &c_};
  int64_t bytes = 0;
  for (const TestBlock* b : blocks) bytes += static_cast<int64_t>(b->buf.size());
  // Writes ahead and puts those of `todo` whose data went; the puts that
  // failed, with their data removed.
  const auto putAll = [&](const std::vector<const TestBlock*>& todo) {
    std::vector<blockPut> batch;
    std::vector<const TestBlock*> batched;
    std::vector<const TestBlock*> failed;
    for (const TestBlock* b : todo) {
      base::Result<bool> written = j_->writeNewData(b->id, b->buf.span());
      if (!written.ok()) {
        failed.push_back(b);
        continue;
      }
      batch.push_back(blockPut{b->id, Ref(1, 0), &b->buf, &halves_[0], *written});
      batched.push_back(b);
    }
    const std::vector<base::Result<bool>> results = j_->putValidatedBlocks(Ctx(), batch);
    for (size_t i = 0; i < batch.size(); ++i) {
      if (results[i].ok()) continue;
      failed.push_back(batched[i]);
      if (batch[i].dataWritten) {
        EXPECT_FALSE(j_->removeUnrecordedData(batch[i].id));
      }
    }
    return failed;
  };
  bool failedOnce = true;
  for (int n = 1; failedOnce; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 500) << "the puts never stop failing";
    for (const std::string& path : j_->blockJournalFiles()) ASSERT_FALSE(ioutil::RemoveAll(path));
    Reopen();
    auto calls = std::make_shared<int>(0);
    ioutil::FileCalls failing = ioutil::Calls();
    const ioutil::FileCalls live = failing;
    const auto fails = [calls, n] { return ++*calls == n; };
    failing.open = [fails, live](const char* path, int flags, uint32_t mode) {
      return fails() ? (errno = EIO, -1) : live.open(path, flags, mode);
    };
    failing.write = [fails, live](int fd, const uint8_t* data, size_t size) -> std::ptrdiff_t {
      return fails() ? (errno = EIO, -1) : live.write(fd, data, size);
    };
    failing.fsync = [fails, live](int fd) { return fails() ? (errno = EIO, -1) : live.fsync(fd); };
    failing.rename = [fails, live](const char* from, const char* to) {
      return fails() ? (errno = EIO, -1) : live.rename(from, to);
    };
    std::vector<const TestBlock*> failed;
    {
      ioutil::testing::ScopedFileCalls faults(failing);
      failed = putAll(blocks);
    }
    failedOnce = *calls >= n;
    // Whatever the log names after the failure reads whole.
    for (const tarnblock::ID& id : LoggedPuts()) {
      base::Result<blockData> data = j_->getData(id);
      EXPECT_TRUE(data.ok()) << data.error().Message();
    }
    ASSERT_TRUE(putAll(failed).empty());

    // A put whose answer was a failure may have gone in all the same (a
    // sync after its batch failed): put again, it is logged twice.
    Reopen();
    const std::vector<tarnblock::ID> logged = LoggedPuts();
    std::set<tarnblock::ID> want;
    for (const TestBlock* b : blocks) want.insert(b->id);
    EXPECT_EQ(std::set<tarnblock::ID>(logged.begin(), logged.end()), want);
    for (const TestBlock* b : blocks) {
      base::Result<blockData> data = j_->getData(b->id);
      ASSERT_TRUE(data.ok()) << data.error().Message();
      EXPECT_EQ(data->buf, b->buf);
    }
    EXPECT_EQ(j_->aggregateInfo().StoredBytes, bytes);
    EXPECT_EQ(j_->aggregateInfo().StoredFiles, static_cast<int64_t>(blocks.size()) * kFilesPerStoredBlock);
    EXPECT_EQ(j_->aggregateInfo().UnflushedBytes, bytes);
    Mark(1);
    BlockServerMemory server(logger::NewNull());
    FlushAllTo(server);
    for (const TestBlock* b : blocks) EXPECT_TRUE(server.Get(Ctx(), tlf_, b->id, Ref(1, 0)).ok());
  }
}

void BlockJournalBatchTest::CrashAtAnyStepKeepsWholeBatches(bool writeAhead) {
  const std::vector<std::vector<Put>> calls = {{{&a_}, {&b_}}, {{&c_}, {&a_}, {&c_}}};
  const std::vector<const TestBlock*> flat = {&a_, &b_, &c_, &a_, &c_};
  const std::set<size_t> boundaries = {0, 2, 4, 5};
  const auto run = [&](const ioutil::FileCalls& fileCalls) {
    ioutil::testing::ScopedFileCalls faults(fileCalls);
    Reopen();
    size_t acknowledged = 0;
    for (const std::vector<Put>& call : calls) {
      for (const base::Result<bool>& r : PutAll(call, writeAhead)) {
        if (!r.ok()) return acknowledged;
        ++acknowledged;
      }
    }
    return acknowledged;
  };
  CrashAtEachCall(run, flat.size(), [&](size_t acknowledged) {
    const std::vector<tarnblock::ID> logged = LoggedPuts();
    ASSERT_GE(logged.size(), acknowledged);
    ASSERT_TRUE(boundaries.contains(logged.size())) << logged.size();
    std::set<tarnblock::ID> distinct;
    int64_t stored = 0;
    for (size_t i = 0; i < logged.size(); ++i) {
      ASSERT_EQ(logged[i], flat[i]->id);
      EXPECT_EQ(j_->getData(flat[i]->id)->buf, flat[i]->buf);
      if (distinct.insert(flat[i]->id).second) stored += static_cast<int64_t>(flat[i]->buf.size());
    }
    EXPECT_GE(j_->aggregateInfo().StoredBytes, stored) << "every logged block is counted";
    if (logged.empty()) return;
    Mark(1);
    BlockServerMemory server(logger::NewNull());
    FlushAllTo(server);
    for (const TestBlock* b : std::vector<const TestBlock*>{&a_, &b_, &c_}) {
      EXPECT_EQ(server.Get(Ctx(), tlf_, b->id, Ref(1, 0)).ok(), distinct.contains(b->id));
    }
  });
}

}  // namespace
}  // namespace libtarn
