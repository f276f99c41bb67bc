// A folder journal made directly over a registry's components, with its own
// delegate block server and a fake clock for its retries.
#include "libtarn/journal/tlf/tlf_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ioutil/fs.h"
#include "ioutil/replace_file.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/write_file.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/errors/block_errors.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/server/testing/journal_registry.h"
#include "libtarn/journal/server/tlf_journal_config_adapter.h"
#include "libtarn/journal/space_freeing_puts.h"
#include "libtarn/journal/tlf/tlf_journal_info.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/storage/testing/fixtures.h"
#include "tarnblock/hashed_bytes.h"

namespace libtarn {
namespace {

// The registry's components, on a fake clock, with the test's reporter when
// it has one.
class FakeClockConfig : public tlfJournalConfigAdapter {
 public:
  FakeClockConfig(Config& config, std::shared_ptr<base::FakeClock> clock, std::shared_ptr<::libtarn::Reporter> reporter)
      : tlfJournalConfigAdapter(config), clock_(std::move(clock)), reporter_(std::move(reporter)) {}
  std::shared_ptr<base::Clock> Clock() const override { return clock_; }
  std::shared_ptr<::libtarn::Reporter> Reporter() const override {
    return reporter_ ? reporter_ : tlfJournalConfigAdapter::Reporter();
  }

 private:
  std::shared_ptr<base::FakeClock> clock_;
  std::shared_ptr<::libtarn::Reporter> reporter_;
};

// Holds the first report of flushed bytes until released: the flush is then
// between two of the entries it removes.
class HoldingReporter : public testing::FakeReporter {
 public:
  void NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& status) override {
    FakeReporter::NotifySyncStatus(ctx, status);
    if (status.SyncedBytes == 0) return;
    std::unique_lock guard(mu_);
    if (held_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(guard, std::chrono::seconds(60), [&] { return released_; });
  }
  bool WaitUntilHeld() {
    std::unique_lock guard(mu_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return held_; });
  }
  void Release() {
    std::lock_guard guard(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// Holds the first removal of a record file of the block log until released,
// as a slow disk would.
class HeldRecordRemoval {
 public:
  explicit HeldRecordRemoval(std::string logDir) : logDir_(std::move(logDir)) {}
  ioutil::FileCalls Calls() {
    ioutil::FileCalls calls = ioutil::SystemCalls();
    calls.remove = [this, live = ioutil::SystemCalls().remove](const char* path, bool dir) {
      const std::filesystem::path p(path);
      if (p.parent_path() == logDir_ && p.filename().string().size() == 16) Hold();
      return live(path, dir);
    };
    return calls;
  }
  bool WaitUntilHeld() {
    std::unique_lock guard(mu_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return held_; });
  }
  void Release() {
    std::lock_guard guard(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void Hold() {
    std::unique_lock guard(mu_);
    if (held_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(guard, std::chrono::seconds(60), [&] { return released_; });
  }

  const std::filesystem::path logDir_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// Tells the test each time the background loop changes state.
class StateWatch : public tlfJournalBWDelegate {
 public:
  base::Context GetBackgroundContext() override { return base::Context::Background(); }
  void OnNewState(const base::Context&, bwState state) override {
    std::unique_lock guard(mu_);
    state_ = state;
    history_.push_back(state);
    changed_.notify_all();
    if (state == bwIdle && holdAtIdle_) {
      heldAtIdle_ = true;
      changed_.notify_all();
      changed_.wait(guard, [&] { return !holdAtIdle_; });
    }
  }
  void OnShutdown(const base::Context&) override {}

  // Waits, at each state change, until the loop is in `state` and `done`
  // holds; false after a generous timeout.
  bool WaitFor(bwState state, const std::function<bool()>& done) {
    std::unique_lock guard(mu_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return state_ == state && done(); });
  }

  // Holds the loop when it next turns idle, just before it waits for its
  // signals, until Release; WaitHeld waits for that, false after a timeout.
  void HoldAtIdle() {
    std::lock_guard guard(mu_);
    holdAtIdle_ = true;
  }
  bool WaitHeld() {
    std::unique_lock guard(mu_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return heldAtIdle_; });
  }
  // Lets the held loop go; the number of states it went through so far.
  size_t Release() {
    std::lock_guard guard(mu_);
    holdAtIdle_ = false;
    changed_.notify_all();
    return history_.size();
  }
  std::vector<bwState> History() {
    std::lock_guard guard(mu_);
    return history_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<bwState> state_;
  std::vector<bwState> history_;
  bool holdAtIdle_ = false;
  bool heldAtIdle_ = false;
};

// The registry's disk limiter, counting what the journal reserves of it and
// what it keeps or gives back of that.
class CountingLimiter : public DiskLimiter {
 public:
  struct Room {
    int64_t bytes = 0;
    int64_t files = 0;
    bool operator==(const Room&) const = default;
  };
  explicit CountingLimiter(std::shared_ptr<DiskLimiter> live) : live_(std::move(live)) {}

  void commitOrRollback(const base::Context& ctx, diskLimitTrackerType typ, int64_t blockBytes, int64_t blockFiles,
                        bool shouldCommit, const ChargedTo& chargedTo) override {
    Add(shouldCommit ? committed : rolledBack, blockBytes, blockFiles);
    live_->commitOrRollback(ctx, typ, blockBytes, blockFiles, shouldCommit, chargedTo);
  }
  diskLimiterReservation reserveWithBackpressure(const base::Context& ctx, diskLimitTrackerType typ, int64_t blockBytes,
                                                 int64_t blockFiles, const ChargedTo& chargedTo) override {
    freesSpace.push_back(putsFreeSpace(ctx));
    if (failFrom >= 0 && static_cast<int>(freesSpace.size()) > failFrom) return {0, 0, base::DeadlineExceeded()};
    diskLimiterReservation r = live_->reserveWithBackpressure(ctx, typ, blockBytes, blockFiles, chargedTo);
    if (!r.err) Add(reserved, blockBytes, blockFiles);
    return r;
  }
  diskLimitInfo getDiskLimitInfo() override { return live_->getDiskLimitInfo(); }
  std::pair<int64_t, int64_t> getQuotaInfo(const ChargedTo& chargedTo) override {
    return live_->getQuotaInfo(chargedTo);
  }
  jsonw::Value getStatus(const base::Context& ctx, const ChargedTo& chargedTo) override {
    return live_->getStatus(ctx, chargedTo);
  }
  void onBlocksFlush(const base::Context& ctx, int64_t blockBytes, const ChargedTo& chargedTo) override {
    live_->onBlocksFlush(ctx, blockBytes, chargedTo);
  }
  void onJournalDisable(const base::Context& ctx, int64_t storedBytes, int64_t unflushedBytes, int64_t storedFiles,
                        const ChargedTo& chargedTo) override {
    live_->onJournalDisable(ctx, storedBytes, unflushedBytes, storedFiles, chargedTo);
  }
  std::pair<int64_t, int64_t> onJournalEnable(const base::Context& ctx, int64_t storedBytes, int64_t unflushedBytes,
                                              int64_t storedFiles, const ChargedTo& chargedTo) override {
    return live_->onJournalEnable(ctx, storedBytes, unflushedBytes, storedFiles, chargedTo);
  }
  void onSimpleByteTrackerDisable(const base::Context& ctx, diskLimitTrackerType typ, int64_t bytes) override {
    live_->onSimpleByteTrackerDisable(ctx, typ, bytes);
  }
  void onSimpleByteTrackerEnable(const base::Context& ctx, diskLimitTrackerType typ, int64_t bytes) override {
    live_->onSimpleByteTrackerEnable(ctx, typ, bytes);
  }
  void release(const base::Context& ctx, diskLimitTrackerType typ, int64_t blockBytes, int64_t blockFiles) override {
    live_->release(ctx, typ, blockBytes, blockFiles);
  }
  std::pair<int64_t, base::Error> reserveBytes(const base::Context& ctx, diskLimitTrackerType typ,
                                               int64_t blockBytes) override {
    return live_->reserveBytes(ctx, typ, blockBytes);
  }

  // Reserved and neither kept nor given back yet.
  Room Outstanding() const {
    return {reserved.bytes - committed.bytes - rolledBack.bytes, reserved.files - committed.files - rolledBack.files};
  }
  void Clear() {
    reserved = committed = rolledBack = Room{};
    freesSpace.clear();
  }

  // Reservations after the first `failFrom` time out.
  int failFrom = -1;
  // Whether each reservation asked for was a space-freeing put's.
  std::vector<bool> freesSpace;
  Room reserved;
  Room committed;
  Room rolledBack;

 private:
  static void Add(Room& room, int64_t bytes, int64_t files) {
    room.bytes += bytes;
    room.files += files;
  }

  const std::shared_ptr<DiskLimiter> live_;
};

class TLFJournalTest : public testing::JournalRegistryTest {
 protected:
  void SetUp() override {
    JournalRegistryTest::SetUp();
    config_ = Start("a", TLFJournalBackgroundWorkPaused);
    ASSERT_NE(config_, nullptr);
    base::Result<SessionInfo> session = config_->VEVUV()->GetCurrentSession(ctx_);
    ASSERT_TRUE(session.ok());
    uid_ = session->UID;
    key_ = session->VerifyingKey;
    dir_ = root_ + "/journal";
  }

  base::Result<std::unique_ptr<tlfJournal>> Make(const tlf::ID& id, const oxbeam1::UserOrTeamID& chargedTo,
                                                 TLFJournalBackgroundWorkStatus bws, const oxbeam1::UID& uid,
                                                 const tarncrypto::VerifyingKey& key,
                                                 const ServerSet* servers = nullptr) {
    return makeTLFJournal(ctx_, uid, key, dir_, id, chargedTo, servers ? *servers : servers_,
                          std::make_shared<FakeClockConfig>(*config_, clock_, reporter_), bserver_, bws, watch_,
                          nullptr, nullptr, limiter_ ? limiter_ : config_->DiskLimiter());
  }
  std::unique_ptr<tlfJournal> MustMake(TLFJournalBackgroundWorkStatus bws) {
    base::Result<std::unique_ptr<tlfJournal>> j = Make(folder_, uid_.AsUserOrTeam(), bws, uid_, key_);
    EXPECT_TRUE(j.ok()) << j.error().Message();
    return j.ok() ? std::move(*j) : nullptr;
  }

  std::shared_ptr<Config> config_;
  oxbeam1::UID uid_;
  tarncrypto::VerifyingKey key_;
  std::string dir_;
  tlf::ID folder_ = *tlf::MakeRandomID(tlf::Type::Private);
  const ServerSet servers_{"dir:/srv", "dir:5e", "dir:/srv", "dir:5e"};
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<testing::FakeBlockServer> bserver_ = std::make_shared<testing::FakeBlockServer>();
  std::shared_ptr<StateWatch> watch_ = std::make_shared<StateWatch>();
  std::shared_ptr<Reporter> reporter_;
  // The registry's when null.
  std::shared_ptr<DiskLimiter> limiter_;
};

TEST_F(TLFJournalTest, ConstructionChecksItsArgumentsAndTheInfoFile) {
  const oxbeam1::UserOrTeamID user = uid_.AsUserOrTeam();
  const oxbeam1::UserOrTeamID team = oxbeam1::UserOrTeamID("0123456789abcdef0123456789abcd24");
  const tlf::ID teamFolder = *tlf::MakeRandomID(tlf::Type::SingleTeam);
  struct Case {
    const char* name;
    tlf::ID id;
    oxbeam1::UserOrTeamID chargedTo;
    oxbeam1::UID uid;
    tarncrypto::VerifyingKey key;
    std::string want;
  };
  const Case cases[] = {
      {"no user", folder_, user, oxbeam1::UID(), key_, "Empty user"},
      {"no key", folder_, user, uid_, tarncrypto::VerifyingKey(), "Empty verifying key"},
      {"no folder", tlf::NullID, user, uid_, key_, "Empty tlf.ID"},
      {"team folder charged to a user", teamFolder, user, uid_, key_, "Team ID required for single-team TLF"},
      {"private folder charged to a team", folder_, team, uid_, key_, "User ID required for non-team TLF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::unique_ptr<tlfJournal>> j = Make(c.id, c.chargedTo, TLFJournalBackgroundWorkPaused, c.uid, c.key);
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.error().Message(), c.want);
    EXPECT_FALSE(std::filesystem::exists(getTLFJournalInfoFilePath(dir_)));
  }

  // The first journal writes the info file; a later one must match it.
  std::unique_ptr<tlfJournal> first = MustMake(TLFJournalBackgroundWorkPaused);
  ASSERT_NE(first, nullptr);
  const testing::TestBlock b = testing::MakeTestBlock(2, 30);
  ASSERT_FALSE(first->putBlockData(ctx_, b.id, testing::Ref(1, 0), b.buf, testing::Half(1)));
  first->shutdown(ctx_);
  const oxbeam1::UID other = oxbeam1::MakeTestUID(77);
  base::Result<std::unique_ptr<tlfJournal>> mismatch =
      Make(folder_, user, TLFJournalBackgroundWorkPaused, other, key_);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().Message(), base::Format("Expected UID %s, got %s", other, uid_));
  const tlf::ID otherFolder = *tlf::MakeRandomID(tlf::Type::Private);
  mismatch = Make(otherFolder, user, TLFJournalBackgroundWorkPaused, uid_, key_);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().Message(), base::Format("Expected TLF ID %s, got %s", otherFolder, folder_));
  EXPECT_EQ(readTLFJournalInfoFile(dir_)->UID, uid_) << "the file is never rewritten";

  // A journal that holds entries is made only for the servers it names.
  EXPECT_TRUE(readTLFJournalServersFile(dir_)->value().sameServers(servers_));
  const ServerSet memory{"memory", "memory-1", "memory", "memory-2"};
  mismatch = Make(folder_, user, TLFJournalBackgroundWorkPaused, uid_, key_, &memory);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_TRUE(base::isType<JournalOfOtherServersError>(mismatch.error())) << mismatch.error().Message();
  EXPECT_TRUE(readTLFJournalServersFile(dir_)->value().sameServers(servers_)) << "and never renames them";
  // Emptied, it keeps its directory, which the next servers take up: those
  // in memory are new at every start.
  std::unique_ptr<tlfJournal> flushed = MustMake(TLFJournalBackgroundWorkPaused);
  ASSERT_NE(flushed, nullptr);
  ASSERT_FALSE(flushed->markRevisionForTest(ctx_, tarnmd::Revision{1}));
  ASSERT_FALSE(flushed->flush(ctx_));
  flushed->shutdown(ctx_);
  const ServerSet next{"memory", "memory-3", "memory", "memory-4"};
  base::Result<std::unique_ptr<tlfJournal>> emptied =
      Make(folder_, user, TLFJournalBackgroundWorkPaused, uid_, key_, &next);
  ASSERT_TRUE(emptied.ok()) << emptied.error().Message();
  (*emptied)->shutdown(ctx_);
  EXPECT_TRUE(readTLFJournalServersFile(dir_)->value().sameServers(next));
  // One that names none is taken up by the servers that made its folder.
  std::filesystem::remove(getTLFJournalServersFilePath(dir_));
  base::Result<std::unique_ptr<tlfJournal>> taken =
      Make(folder_, user, TLFJournalBackgroundWorkPaused, uid_, key_, &memory);
  ASSERT_TRUE(taken.ok()) << taken.error().Message();
  (*taken)->shutdown(ctx_);
  EXPECT_TRUE(readTLFJournalServersFile(dir_)->value().sameServers(memory));
}

TEST_F(TLFJournalTest, AFailedFlushIsRetriedAfterTheBackOff) {
  bserver_->calls.FailWith("Put", base::NewError("boom"));
  // The put and its marker each signal work. Made while the background work
  // waits, their signals join the one the start queued, and the flush that
  // resuming starts is the only one: its failure arms the only retry. A
  // running loop could take the put's signal and fail once more at the
  // marker's, after the test had moved the clock past the retry.
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
  ASSERT_NE(j, nullptr);
  const testing::TestBlock b = testing::MakeTestBlock(1, 40);
  ASSERT_FALSE(j->putBlockData(ctx_, b.id, testing::Ref(1, 0), b.buf, testing::Half(1)));
  ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{1}));
  base::Result<bool> unflushed = j->isBlockUnflushed(b.id);
  ASSERT_TRUE(unflushed.ok());
  EXPECT_TRUE(*unflushed);
  j->resumeBackgroundWork();

  auto lastFlushErr = [&] {
    base::Result<TLFJournalStatus> s = j->getJournalStatus();
    return s.ok() ? s->LastFlushErr : "?";
  };
  ASSERT_TRUE(watch_->WaitFor(bwIdle, [&] { return lastFlushErr() == "boom"; }));
  ASSERT_TRUE(clock_->WaitForTimers(1)) << "the retry waits on the clock";
  base::Result<TLFJournalStatus> failed = j->getJournalStatus();
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->LastFlushErr, "boom");
  EXPECT_EQ(failed->BlockOpCount, 2u);
  // Nothing is waiting on the journal while the retry is scheduled.
  EXPECT_FALSE(j->wait(ctx_));

  bserver_->calls.FailWith("Put", base::Error());
  // Past the longest first or second wait.
  clock_->Advance(base::kSecond * 2);
  ASSERT_TRUE(watch_->WaitFor(bwIdle, [&] {
    base::Result<TLFJournalStatus> s = j->getJournalStatus();
    return s.ok() && s->BlockOpCount == 0;
  }));
  ASSERT_FALSE(j->wait(ctx_));
  base::Result<TLFJournalStatus> flushed = j->getJournalStatus();
  ASSERT_TRUE(flushed.ok());
  EXPECT_EQ(flushed->LastFlushErr, "");
  EXPECT_EQ(flushed->BlockOpCount, 0u);
  EXPECT_FALSE(*j->isBlockUnflushed(b.id));
  j->shutdown(ctx_);
}

TEST_F(TLFJournalTest, AGarbledBlockFileIsRefusedOnReadAndAtFlush) {
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
  ASSERT_NE(j, nullptr);
  auto garble = [&](const testing::TestBlock& b) {
    const std::string text = b.id.String();
    std::vector<uint8_t> bytes(b.buf.span().begin(), b.buf.span().end());
    bytes[7] ^= 1;
    return ioutil::WriteFile(dir_ + "/blocks/" + text.substr(0, 4) + "/" + text.substr(4, 30) + "/data", bytes,
                             0600);
  };
  const testing::TestBlock flushed = testing::MakeTestBlock(4, 30);
  ASSERT_FALSE(j->putBlockData(ctx_, flushed.id, testing::Ref(1, 0), flushed.buf, testing::Half(1)));
  ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{1}));
  ASSERT_FALSE(j->flush(ctx_));
  ASSERT_EQ(j->getBlockData(flushed.id)->buf, flushed.buf);
  ASSERT_FALSE(garble(flushed));
  // The server holds the block: a copy that no longer reads whole is left
  // to it.
  base::Result<blockData> read = j->getBlockData(flushed.id);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(base::causeIs<blockNonExistentError>(read.error())) << read.error().Message();

  const testing::TestBlock only = testing::MakeTestBlock(5, 30);
  ASSERT_FALSE(j->putBlockData(ctx_, only.id, testing::Ref(1, 0), only.buf, testing::Half(1)));
  ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{2}));
  ASSERT_FALSE(garble(only));
  // The journal holds the only copy: its damage is the reader's error.
  read = j->getBlockData(only.id);
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(base::causeIs<blockNonExistentError>(read.error())) << read.error().Message();
  EXPECT_FALSE(j->flush(ctx_).ok());
  EXPECT_EQ(bserver_->calls.Count("Put"), 1u) << "garbled bytes reached the server";
  j->shutdown(ctx_);
}

// A put whose batch fails, as on a full disk, leaves nothing of the data it
// wrote before the batch: nothing counts or names that data, and on a full
// disk its room is what the failed revision's clean-up needs. A put of the
// same block that went in keeps it.
TEST_F(TLFJournalTest, AFailedPutLeavesNoDataBehind) {
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
  ASSERT_NE(j, nullptr);
  const testing::TestBlock a = testing::MakeTestBlock(2, 3000);
  const std::string text = a.id.String();
  const std::string folder = dir_ + "/blocks/" + text.substr(0, 4) + "/" + text.substr(4, 30);
  ioutil::FileCalls full = ioutil::SystemCalls();
  full.rename = ioutil::testing::Failing(ENOSPC);  // the batch's files go in by rename
  {
    ioutil::testing::ScopedFileCalls scoped(full);
    ASSERT_TRUE(j->putBlockData(ctx_, a.id, testing::Ref(1, 0), a.buf, testing::Half(1)));
  }
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the data written ahead stayed";
  EXPECT_EQ(j->getJournalStatus()->StoredBytes, 0);

  ASSERT_FALSE(j->putBlockData(ctx_, a.id, testing::Ref(1, 0), a.buf, testing::Half(1)));
  {
    ioutil::testing::ScopedFileCalls scoped(full);
    ASSERT_TRUE(j->putBlockData(ctx_, a.id, testing::Ref(1, 5), a.buf, testing::Half(1)));
  }
  EXPECT_EQ(j->getBlockData(a.id)->buf, a.buf) << "a failed put took a recorded block along";
  EXPECT_EQ(j->getJournalStatus()->StoredBytes, 3000);
  j->shutdown(ctx_);
}

// A flush takes the journal's lock per entry it removes: a block put, as a
// sync makes while a flush runs, goes in between two of them instead of
// waiting for the whole batch.
TEST_F(TLFJournalTest, APutGoesInWhileAFlushRemovesItsEntries) {
  auto holding = std::make_shared<HoldingReporter>();
  reporter_ = holding;
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
  ASSERT_NE(j, nullptr);
  const testing::TestBlock a = testing::MakeTestBlock(2, 30);
  const testing::TestBlock b = testing::MakeTestBlock(3, 40);
  const testing::TestBlock c = testing::MakeTestBlock(4, 50);
  ASSERT_FALSE(j->putBlockData(ctx_, a.id, testing::Ref(1, 0), a.buf, testing::Half(1)));
  ASSERT_FALSE(j->putBlockData(ctx_, b.id, testing::Ref(1, 0), b.buf, testing::Half(1)));
  ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{1}));

  base::Error flushed;
  std::thread flush([&] { flushed = j->flush(ctx_); });
  ASSERT_TRUE(holding->WaitUntilHeld());
  std::future<base::Error> put = std::async(
      std::launch::async, [&] { return j->putBlockData(ctx_, c.id, testing::Ref(1, 0), c.buf, testing::Half(1)); });
  const bool putDuringFlush = put.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  holding->Release();
  flush.join();
  EXPECT_TRUE(putDuringFlush) << "the put waited for the flush's whole batch";
  EXPECT_FALSE(put.get());
  ASSERT_FALSE(flushed) << flushed.Message();

  // The batch is gone and the new block waits for its revision, whole.
  EXPECT_EQ(bserver_->calls.Count("Put"), 2u);
  base::Result<TLFJournalStatus> status = j->getJournalStatus();
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->BlockOpCount, 1u);
  EXPECT_EQ(status->UnflushedBytes, 50);
  EXPECT_EQ(j->getBlockData(c.id)->buf, c.buf);
  ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{2}));
  ASSERT_FALSE(j->flush(ctx_));
  EXPECT_EQ(bserver_->calls.Count("Put"), 3u);
  EXPECT_EQ(j->getJournalStatus()->UnflushedBytes, 0);
  j->shutdown(ctx_);
}

// A flush removes the files of the records it flushed with the journal's
// lock released: a sync's put and revision go in while such a removal waits
// on the disk.
TEST_F(TLFJournalTest, ASyncGoesInWhileAFlushRemovesFlushedRecords) {
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
  ASSERT_NE(j, nullptr);
  const testing::TestBlock a = testing::MakeTestBlock(2, 30);
  const testing::TestBlock b = testing::MakeTestBlock(3, 40);
  ASSERT_FALSE(j->putBlockData(ctx_, a.id, testing::Ref(1, 0), a.buf, testing::Half(1)));
  ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{1}));

  HeldRecordRemoval held(blockJournalDir(dir_));
  base::Error flushed;
  bool syncedBeside = false;
  std::future<base::Error> sync;
  {
    ioutil::testing::ScopedFileCalls calls(held.Calls());
    std::thread flush([&] { flushed = j->flush(ctx_); });
    ASSERT_TRUE(held.WaitUntilHeld());
    sync = std::async(std::launch::async, [&]() -> base::Error {
      TARN_RETURN_IF_ERROR(j->putBlockData(ctx_, b.id, testing::Ref(1, 0), b.buf, testing::Half(1)));
      return j->markRevisionForTest(ctx_, tarnmd::Revision{2});
    });
    syncedBeside = sync.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    held.Release();
    flush.join();
  }
  EXPECT_TRUE(syncedBeside) << "the sync waited for the flush's removal of a flushed record";
  EXPECT_FALSE(sync.get());
  ASSERT_FALSE(flushed) << flushed.Message();
  EXPECT_EQ(j->getBlockData(b.id)->buf, b.buf);
  ASSERT_FALSE(j->flush(ctx_));
  EXPECT_EQ(bserver_->calls.Count("Put"), 2u);
  base::Result<std::vector<ioutil::FileInfo>> left = ioutil::ReadDir(blockJournalDir(dir_));
  ASSERT_TRUE(left.ok()) << left.error().Message();
  ASSERT_EQ(left->size(), 1u) << "a flushed record stayed";
  EXPECT_EQ(left->front().name, "EARLIEST");
  j->shutdown(ctx_);
}

// The check for a conversion to a branch, which a flush makes at each pass
// and after each put, holds the lock only as a reader when nothing is over
// the thresholds: it never waits for another reader, such as a sync's
// barrier, nor makes the sync's puts wait behind a writer.
TEST_F(TLFJournalTest, TheConversionCheckWaitsForNoReader) {
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
  ASSERT_NE(j, nullptr);
  std::future<base::Result<bool>> check;
  bool checkedBeside = false;
  j->withReadLockHeldForTest([&] {
    check = std::async(std::launch::async, [&] { return j->convertMDsToBranchIfOverThreshold(ctx_, false); });
    checkedBeside = check.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  });
  EXPECT_TRUE(checkedBeside) << "the check waited for a reader";
  base::Result<bool> converted = check.get();
  ASSERT_TRUE(converted.ok()) << converted.error().Message();
  EXPECT_FALSE(*converted);
  j->shutdown(ctx_);
}

// Puts made at once, as a sync makes them, go in batches; each lands whole,
// counted once, and the flush sends every one.
TEST_F(TLFJournalTest, PutsMadeAtOnceAllLand) {
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
  ASSERT_NE(j, nullptr);
  std::vector<testing::TestBlock> blocks;
  int64_t bytes = 0;
  for (uint8_t i = 0; i < 40; ++i) {
    blocks.push_back(testing::MakeTestBlock(10 + i, 20 + i));
    bytes += 20 + i;
  }
  std::vector<base::Error> errs(blocks.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < blocks.size(); ++i) {
    threads.emplace_back([&, i] {
      errs[i] = j->putBlockData(ctx_, blocks[i].id, testing::Ref(1, 0), blocks[i].buf, testing::Half(1));
    });
  }
  for (std::thread& t : threads) t.join();
  for (const base::Error& err : errs) ASSERT_FALSE(err) << err.Message();
  base::Result<TLFJournalStatus> status = j->getJournalStatus();
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->BlockOpCount, blocks.size());
  EXPECT_EQ(status->StoredBytes, bytes);
  EXPECT_EQ(status->UnflushedBytes, bytes);
  for (const testing::TestBlock& b : blocks) EXPECT_EQ(j->getBlockData(b.id)->buf, b.buf);

  ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{1}));
  ASSERT_FALSE(j->flush(ctx_));
  EXPECT_EQ(bserver_->calls.Count("Put"), blocks.size());
  EXPECT_EQ(j->getJournalStatus()->UnflushedBytes, 0);
  j->shutdown(ctx_);
}

// A sync's puts as one batch, beside the same puts one by one, with the
// limiter counting what each reserves and keeps.
class TLFJournalBatchTest : public TLFJournalTest {
 protected:
  void SetUp() override {
    TLFJournalTest::SetUp();
    counting_ = std::make_shared<CountingLimiter>(config_->DiskLimiter());
    limiter_ = counting_;
  }

  struct Put {
    testing::TestBlock block;
    tarnblock::Context context = testing::Ref(1, 0);
    uint8_t half = 1;
  };
  // The puts' answers, from one putHashedBlocksData or from one
  // putHashedBlockData each.
  std::vector<base::Error> PutAll(tlfJournal& j, const std::vector<Put>& puts, bool batched) {
    return PutAllIn(ctx_, j, puts, batched);
  }
  std::vector<base::Error> PutAllIn(const base::Context& ctx, tlfJournal& j, const std::vector<Put>& puts,
                                    bool batched) {
    std::vector<tarnblock::HashedBytes> hashed;
    std::vector<tarncrypto::BlockCryptKeyServerHalf> halves;
    for (const Put& p : puts) {
      hashed.push_back(*tarnblock::HashedBytes::Hash(p.block.buf));
      halves.push_back(testing::Half(p.half));
    }
    std::vector<base::Error> errs;
    if (!batched) {
      for (size_t i = 0; i < puts.size(); ++i) {
        errs.push_back(j.putHashedBlockData(ctx, hashed[i], puts[i].context, halves[i]));
      }
      return errs;
    }
    std::vector<blockPut> batch;
    for (size_t i = 0; i < puts.size(); ++i) {
      batch.push_back(blockPut{.id = hashed[i].id(),
                               .context = puts[i].context,
                               .buf = &hashed[i].bytes(),
                               .serverHalf = &halves[i],
                               .hashed = &hashed[i]});
    }
    return j.putHashedBlocksData(ctx, batch);
  }
  std::string BlockFolder(const tarnblock::ID& id) {
    const std::string text = id.String();
    return dir_ + "/blocks/" + text.substr(0, 4) + "/" + text.substr(4, 30);
  }

  std::shared_ptr<CountingLimiter> counting_;
};

// Each put of a batch has its own answer, in order: one that fails in the
// middle fails alone, and leaves neither data nor a charge on the limiter;
// the others go in whole, and the flush sends each of them.
TEST_F(TLFJournalBatchTest, APutThatFailsInABatchFailsAlone) {
  const testing::TestBlock a = testing::MakeTestBlock(2, 300);
  const testing::TestBlock b = testing::MakeTestBlock(3, 400);
  const testing::TestBlock c = testing::MakeTestBlock(4, 500);
  struct Case {
    const char* name;
    Put middle;
    // b is in the journal before the batch, with server half 1.
    bool held;
    // Its data file fails to open.
    bool failWrite;
  };
  const Case cases[] = {
      {"a reference no put may have", {b, testing::Ref(1, 5)}, false, false},
      {"its data write fails", {b}, false, true},
      {"a server half other than the held block's", {b, testing::Ref(1, 0), 2}, true, false},
  };
  for (const Case& c0 : cases) {
    SCOPED_TRACE(c0.name);
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    bserver_->calls.Clear();
    std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
    ASSERT_NE(j, nullptr);
    if (c0.held) {
      ASSERT_FALSE(j->putBlockData(ctx_, b.id, testing::Ref(1, 0), b.buf, testing::Half(1)));
    }
    const int64_t heldBytes = c0.held ? 400 : 0;
    counting_->Clear();

    std::vector<base::Error> errs;
    {
      ioutil::FileCalls calls = ioutil::SystemCalls();
      const std::string bFolder = BlockFolder(b.id);
      if (c0.failWrite) {
        calls.open = [bFolder, live = calls.open](const char* path, int flags, uint32_t mode) {
          if (std::string_view(path).starts_with(bFolder)) return (errno = EIO, -1);
          return live(path, flags, mode);
        };
      }
      ioutil::testing::ScopedFileCalls scoped(calls);
      errs = PutAll(*j, {{a}, c0.middle, {c}}, true);
    }
    ASSERT_EQ(errs.size(), 3u);
    EXPECT_FALSE(errs[0]) << errs[0].Message();
    EXPECT_TRUE(errs[1]);
    EXPECT_FALSE(errs[2]) << errs[2].Message();
    EXPECT_EQ(counting_->Outstanding(), CountingLimiter::Room{}) << "a reservation was left open";
    EXPECT_EQ(counting_->committed, (CountingLimiter::Room{800, 2 * kFilesPerJournalBlock}));
    base::Result<TLFJournalStatus> status = j->getJournalStatus();
    ASSERT_TRUE(status.ok()) << status.error().Message();
    EXPECT_EQ(status->StoredBytes, 800 + heldBytes);
    EXPECT_EQ(status->UnflushedBytes, 800 + heldBytes);
    EXPECT_EQ(status->BlockOpCount, c0.held ? 3u : 2u);
    if (c0.held) {
      EXPECT_EQ(j->getBlockData(b.id)->serverHalf, testing::Half(1));
    } else {
      EXPECT_FALSE(std::filesystem::exists(BlockFolder(b.id) + "/data")) << "the failed put's data stayed";
      EXPECT_FALSE(j->getBlockData(b.id).ok());
    }
    EXPECT_EQ(j->getBlockData(a.id)->buf, a.buf);
    EXPECT_EQ(j->getBlockData(c.id)->buf, c.buf);

    ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{1}));
    ASSERT_FALSE(j->flush(ctx_));
    EXPECT_EQ(bserver_->calls.Count("Put"), c0.held ? 3u : 2u);
    EXPECT_EQ(j->getJournalStatus()->UnflushedBytes, 0);
    j->shutdown(ctx_);
  }
}

// A batch leaves the journal and the limiter as the same puts one by one
// do: the same answers, the same counts, the same room kept and given back.
TEST_F(TLFJournalBatchTest, ABatchCountsAsItsPutsOneByOne) {
  std::vector<testing::TestBlock> blocks;
  for (uint8_t i = 0; i < 40; ++i) blocks.push_back(testing::MakeTestBlock(20 + i, 100 + i));
  const auto first = [&](size_t n) {
    std::vector<Put> puts;
    for (size_t i = 0; i < n; ++i) puts.push_back({blocks[i]});
    return puts;
  };
  std::vector<Put> someInvalid = first(6);
  someInvalid[1].context = testing::Ref(1, 5);
  someInvalid[4].context.Creator = {};
  std::vector<Put> twice = first(3);
  twice.push_back({blocks[1]});
  twice.push_back({blocks[2], testing::Ref(1, 0), 2});
  struct Case {
    const char* name;
    std::vector<Put> before;
    std::vector<Put> puts;
  };
  const Case cases[] = {
      {"all new", {}, first(5)},
      {"more than one batch of files", {}, first(40)},
      {"some already in the journal", first(2), first(5)},
      {"some invalid", {}, someInvalid},
      {"a block twice", {}, twice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Outcome {
      std::vector<std::string> answers;
      CountingLimiter::Room reserved, committed, rolledBack, outstanding;
      int64_t storedBytes = 0, unflushedBytes = 0, quotaUsed = 0;
      uint64_t blockOps = 0;
      size_t flushed = 0;
    };
    Outcome outcomes[2];
    for (bool batched : {false, true}) {
      SCOPED_TRACE(batched ? "batched" : "one by one");
      ASSERT_FALSE(ioutil::RemoveAll(dir_));
      bserver_->calls.Clear();
      std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
      ASSERT_NE(j, nullptr);
      for (const base::Error& err : PutAll(*j, c.before, false)) ASSERT_FALSE(err) << err.Message();
      counting_->Clear();
      const int64_t quotaBefore = j->getQuotaInfo().first;
      Outcome& o = outcomes[batched ? 1 : 0];
      for (const base::Error& err : PutAll(*j, c.puts, batched)) o.answers.push_back(err ? err.Message() : "ok");
      o.reserved = counting_->reserved;
      o.committed = counting_->committed;
      o.rolledBack = counting_->rolledBack;
      o.outstanding = counting_->Outstanding();
      o.quotaUsed = j->getQuotaInfo().first - quotaBefore;
      base::Result<TLFJournalStatus> status = j->getJournalStatus();
      ASSERT_TRUE(status.ok()) << status.error().Message();
      o.storedBytes = status->StoredBytes;
      o.unflushedBytes = status->UnflushedBytes;
      o.blockOps = status->BlockOpCount;
      ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{1}));
      ASSERT_FALSE(j->flush(ctx_));
      o.flushed = bserver_->calls.Count("Put");
      j->shutdown(ctx_);
    }
    const Outcome& single = outcomes[0];
    const Outcome& batch = outcomes[1];
    EXPECT_EQ(batch.answers, single.answers);
    EXPECT_EQ(batch.reserved, single.reserved);
    EXPECT_EQ(batch.committed, single.committed);
    EXPECT_EQ(batch.rolledBack, single.rolledBack);
    EXPECT_EQ(batch.outstanding, CountingLimiter::Room{});
    EXPECT_EQ(single.outstanding, CountingLimiter::Room{});
    EXPECT_EQ(batch.quotaUsed, single.quotaUsed);
    EXPECT_EQ(batch.storedBytes, single.storedBytes);
    EXPECT_EQ(batch.unflushedBytes, single.unflushedBytes);
    EXPECT_EQ(batch.blockOps, single.blockOps);
    EXPECT_EQ(batch.flushed, single.flushed);
  }
}

// A batch reserves room per batch of files: a reservation that times out
// answers its puts and every one after it, which would wait as long, and
// leaves none of their data or room behind; the batches before it stay.
// A space-freeing revision's batch reserves as its puts one by one do.
TEST_F(TLFJournalBatchTest, EachBatchOfFilesReservesItsOwnRoom) {
  std::vector<Put> puts;
  for (uint8_t i = 0; i < kMaxPutsPerBatch + 8; ++i) puts.push_back({testing::MakeTestBlock(60 + i, 50)});
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
  ASSERT_NE(j, nullptr);
  counting_->failFrom = 1;
  std::vector<base::Error> errs = PutAll(*j, puts, true);
  ASSERT_EQ(errs.size(), puts.size());
  for (size_t i = 0; i < puts.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < kMaxPutsPerBatch) {
      EXPECT_FALSE(errs[i]) << errs[i].Message();
      continue;
    }
    const auto* timeout = base::errorAs<ErrDiskLimitTimeout>(errs[i]);
    ASSERT_NE(timeout, nullptr) << errs[i].Message();
    EXPECT_EQ(timeout->requestedBytes, 8 * 50);
    EXPECT_FALSE(std::filesystem::exists(BlockFolder(puts[i].block.id)));
  }
  EXPECT_EQ(counting_->freesSpace.size(), 2u);
  EXPECT_EQ(counting_->Outstanding(), CountingLimiter::Room{});
  EXPECT_EQ(counting_->committed,
            (CountingLimiter::Room{static_cast<int64_t>(kMaxPutsPerBatch) * 50,
                                   static_cast<int64_t>(kMaxPutsPerBatch) * kFilesPerJournalBlock}));
  EXPECT_EQ(j->getJournalStatus()->StoredBytes, static_cast<int64_t>(kMaxPutsPerBatch) * 50);

  counting_->failFrom = -1;
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batched" : "one by one");
    counting_->Clear();
    const std::vector<Put> again(puts.end() - 2, puts.end());
    for (const base::Error& err : PutAllIn(withSpaceFreeingPuts(ctx_), *j, again, batched)) {
      EXPECT_FALSE(err) << err.Message();
    }
    EXPECT_EQ(counting_->freesSpace, std::vector<bool>(batched ? 1 : 2, true));
  }
  j->shutdown(ctx_);
}

// A batched call tells the service of its puts once, after its last batch
// of files, with the bytes of every batch that went in: the ones before a
// reservation that failed count, refused puts do not, and a call whose puts
// all failed tells nothing.
TEST_F(TLFJournalBatchTest, ABatchedCallTellsOfItsPutsOnceWithEveryBatchsBytes) {
  class SyncingBytes : public testing::FakeReporter {
   public:
    void NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& status) override {
      FakeReporter::NotifySyncStatus(ctx, status);
      std::lock_guard guard(mu_);
      told_.push_back(status.SyncingBytes);
    }
    std::vector<int64_t> Told() {
      std::lock_guard guard(mu_);
      return std::exchange(told_, {});
    }

   private:
    std::mutex mu_;
    std::vector<int64_t> told_;
  };
  auto reporter = std::make_shared<SyncingBytes>();
  reporter_ = reporter;
  constexpr int64_t kBytes = 50;
  const size_t twoBatches = kMaxPutsPerBatch + 8;
  std::vector<Put> puts;
  for (size_t i = 0; i < twoBatches; ++i) {
    puts.push_back({testing::MakeTestBlock(static_cast<uint8_t>(100 + i), static_cast<size_t>(kBytes))});
  }
  std::vector<Put> refused(puts.begin(), puts.begin() + 3);
  for (Put& p : refused) p.context = testing::Ref(1, 5);
  std::vector<Put> oneRefused(puts.begin(), puts.begin() + 3);
  oneRefused[1].context = testing::Ref(1, 5);
  struct Case {
    const char* name;
    std::vector<Put> puts;
    // The first reservation that fails; -1: none.
    int failFrom;
    std::vector<int64_t> told;
  };
  const Case cases[] = {
      {"two batches", puts, -1, {static_cast<int64_t>(twoBatches) * kBytes}},
      {"the second batch's room times out", puts, 1, {static_cast<int64_t>(kMaxPutsPerBatch) * kBytes}},
      {"a put refused", oneRefused, -1, {2 * kBytes}},
      {"every put refused", refused, -1, {}},
      {"no room at all", puts, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
    ASSERT_NE(j, nullptr);
    counting_->Clear();
    counting_->failFrom = c.failFrom;
    (void)reporter->Told();
    (void)PutAll(*j, c.puts, true);
    EXPECT_EQ(reporter->Told(), c.told);
    counting_->failFrom = -1;
    j->shutdown(ctx_);
  }
}

TEST_F(TLFJournalTest, ShutdownIsFinalAndDisableNeedsAnEmptyJournal) {
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
  ASSERT_NE(j, nullptr);
  const testing::TestBlock b = testing::MakeTestBlock(2, 30);
  ASSERT_FALSE(j->putBlockData(ctx_, b.id, testing::Ref(1, 0), b.buf, testing::Half(1)));
  ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{1}));
  base::Result<blockData> data = j->getBlockData(b.id);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->buf, b.buf);
  EXPECT_EQ(*j->getBlockSize(b.id), 30u);
  // A block it does not hold has no size of 0 here: the servers have it.
  const testing::TestBlock other = testing::MakeTestBlock(3, 30);
  base::Result<uint32_t> none = j->getBlockSize(other.id);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::causeIs<blockNonExistentError>(none.error())) << none.error().Message();
  base::Result<tlfJournalByteCounts> counts = j->getByteCounts();
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->storedBytes, 30);
  EXPECT_EQ(counts->unflushedBytes, 30);

  base::Result<bool> full = j->disable();
  ASSERT_FALSE(full.ok());
  EXPECT_TRUE(base::causeIs<errTLFJournalNotEmpty>(full.error()));
  ASSERT_FALSE(j->flush(ctx_)) << "an explicit flush runs while paused";
  EXPECT_EQ(bserver_->calls.Count("Put"), 1u);
  EXPECT_TRUE(*j->disable());
  EXPECT_FALSE(*j->disable());
  EXPECT_TRUE(base::causeIs<errTLFJournalDisabled>(j->getBlockData(b.id).error()));
  ASSERT_FALSE(j->enable());
  ASSERT_FALSE(j->enable());

  j->shutdown(ctx_);
  j->shutdown(ctx_);
  const base::Error gone = j->getByteCounts().error();
  EXPECT_TRUE(base::causeIs<errTLFJournalShutdown>(gone));
  EXPECT_EQ(gone.Message(), "tlfJournal is shutdown");
  EXPECT_EQ(j->getBranchID().error().Message(), "tlfJournal is shutdown");
  EXPECT_TRUE(base::causeIs<errTLFJournalShutdown>(j->enable()));
}

// Once a journal's background work stopped, nothing takes the work it
// holds: a wait ends at once, as a paused journal's does, and the work stays
// for the next start. The deadline is only there to end a wait that hangs.
// A pause asked for while work is signalled and not yet taken stops the
// loop before it flushes; the work waits for the resume.
TEST_F(TLFJournalTest, APauseAskedBeforeTheWorkIsTakenWins) {
  watch_->HoldAtIdle();
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkEnabled);
  ASSERT_NE(j, nullptr);
  ASSERT_TRUE(watch_->WaitHeld());
  j->pauseBackgroundWork();
  const testing::TestBlock b = testing::MakeTestBlock(5, 30);
  ASSERT_FALSE(j->putBlockData(ctx_, b.id, testing::Ref(1, 0), b.buf, testing::Half(1)));
  ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{1}));
  const size_t released = watch_->Release();
  ASSERT_TRUE(watch_->WaitFor(bwPaused, [] { return true; }));
  const std::vector<bwState> history = watch_->History();
  EXPECT_EQ(std::count(history.begin() + static_cast<std::ptrdiff_t>(released), history.end(), bwBusy), 0)
      << "no flush starts once the pause was asked for";
  EXPECT_EQ(bserver_->calls.Count("Put"), 0u);

  j->resumeBackgroundWork();
  ASSERT_TRUE(watch_->WaitFor(bwIdle, [&] {
    base::Result<TLFJournalStatus> s = j->getJournalStatus();
    return s.ok() && s->BlockOpCount == 0;
  })) << "the work signalled before the pause is flushed after the resume";
  j->shutdown(ctx_);
}

TEST_F(TLFJournalTest, AWaitAfterTheBackgroundWorkStoppedEndsAtOnce) {
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkEnabled);
  ASSERT_NE(j, nullptr);
  j->stopBackgroundWork();
  const testing::TestBlock b = testing::MakeTestBlock(4, 30);
  ASSERT_FALSE(j->putBlockData(ctx_, b.id, testing::Ref(1, 0), b.buf, testing::Half(1)));
  ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{1}));
  auto [ctx, cancel] = ctx_.WithTimeout(base::kMinute);
  EXPECT_FALSE(j->wait(ctx));
  cancel();
  base::Result<TLFJournalStatus> status = j->getJournalStatus();
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->BlockOpCount, 2u);
  EXPECT_EQ(bserver_->calls.Count("Put"), 0u);
  j->shutdown(ctx_);
}

// However the writes fall against the running flushes, the flusher never
// goes to sleep with work it can send: once the writers are done, a wait
// ends with everything on the server.
TEST_F(TLFJournalTest, TheFlusherNeverSleepsWithWorkWaiting) {
  std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkEnabled);
  ASSERT_NE(j, nullptr);
  constexpr int kRevisions = 60;
  constexpr int kBlocksPerRevision = 3;
  for (int rev = 1; rev <= kRevisions; ++rev) {
    std::vector<std::thread> puts;
    for (int i = 0; i < kBlocksPerRevision; ++i) {
      puts.emplace_back([&, rev, i] {
        const testing::TestBlock block =
            testing::MakeTestBlock(static_cast<uint8_t>(rev * kBlocksPerRevision + i), 20 + i);
        EXPECT_FALSE(j->putBlockData(ctx_, block.id, testing::Ref(1, 0), block.buf, testing::Half(1)));
      });
    }
    for (std::thread& t : puts) t.join();
    ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{rev}));
  }
  auto [ctx, cancel] = ctx_.WithTimeout(base::kMinute);
  ASSERT_FALSE(j->wait(ctx));
  cancel();
  base::Result<TLFJournalStatus> status = j->getJournalStatus();
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->BlockOpCount, 0u) << "the flusher slept with entries it could send";
  EXPECT_EQ(status->UnflushedBytes, 0);
  EXPECT_EQ(bserver_->calls.Count("Put"), static_cast<size_t>(kRevisions * kBlocksPerRevision));
  j->shutdown(ctx_);
}

// Blocks wait in the journal until the marker of the revision that names
// them follows: no flush sends them before. A writer that dies first
// leaves them, with or without the marker that goes in just before its
// revision; the journal opened again drops them and cancels such a marker,
// so the servers never get blocks that no revision names.
TEST_F(TLFJournalTest, BlocksOfARevisionNeverJournaledNeverReachTheServer) {
  struct Case {
    const char* name;
    bool marked;
  };
  const Case cases[] = {{"cut before the marker", false}, {"cut between the marker and the revision", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(ioutil::RemoveAll(dir_));
    bserver_->calls.Clear();
    {
      std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
      ASSERT_NE(j, nullptr);
      const testing::TestBlock a = testing::MakeTestBlock(3, 50);
      const testing::TestBlock b = testing::MakeTestBlock(4, 60);
      ASSERT_FALSE(j->putBlockData(ctx_, a.id, testing::Ref(1, 0), a.buf, testing::Half(1)));
      ASSERT_FALSE(j->putBlockData(ctx_, b.id, testing::Ref(1, 0), b.buf, testing::Half(1)));
      ASSERT_FALSE(j->flush(ctx_));
      EXPECT_EQ(bserver_->calls.Count("Put"), 0u) << "blocks whose revision is still to come";
      EXPECT_EQ(j->getJournalStatus()->BlockOpCount, 2u);
      if (c.marked) {
        ASSERT_FALSE(j->markRevisionForTest(ctx_, tarnmd::Revision{4}));
      }
      j->shutdown(ctx_);
    }
    std::unique_ptr<tlfJournal> j = MustMake(TLFJournalBackgroundWorkPaused);
    ASSERT_NE(j, nullptr);
    base::Result<TLFJournalStatus> reopened = j->getJournalStatus();
    ASSERT_TRUE(reopened.ok()) << reopened.error().Message();
    EXPECT_EQ(reopened->StoredBytes, 0) << "the blocks' files stayed";
    EXPECT_EQ(reopened->UnflushedBytes, 0);
    ASSERT_FALSE(j->flush(ctx_));
    EXPECT_EQ(bserver_->calls.Count("Put"), 0u);
    EXPECT_EQ(j->getJournalStatus()->BlockOpCount, 0u) << "cancelled entries flush as nothing";
    j->shutdown(ctx_);
  }
}

TEST(TLFJournalTexts, StatesAndStatuses) {
  EXPECT_EQ(String(TLFJournalBackgroundWorkPaused), "Background work paused");
  EXPECT_EQ(String(TLFJournalBackgroundWorkEnabled), "Background work enabled");
  EXPECT_EQ(String(static_cast<TLFJournalBackgroundWorkStatus>(5)), "TLFJournalBackgroundWorkStatus(5)");
  EXPECT_EQ(String(bwBusy), "bwBusy");
  EXPECT_EQ(String(bwIdle), "bwIdle");
  EXPECT_EQ(String(bwPaused), "bwPaused");
  EXPECT_EQ(String(static_cast<bwState>(7)), "bwState(7)");
}

}  // namespace
}  // namespace libtarn
