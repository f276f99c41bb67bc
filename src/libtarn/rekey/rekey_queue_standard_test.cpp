/*
 * Runs the standard queue on a fake clock against a recorder that stands in for the facade. The
 * recorder can hold a request open, which pins the worker at a known point while a test fills the
 * queue, enqueues a folder again or shuts down. Time moves only when a test advances the clock, so
 * the limiter's waits are exact. Tests wait for a number of recorded folders before they check
 * state that the worker changes.
 */
#include "libtarn/rekey/rekey_queue_standard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "libtarn/registry/config_local.h"
#include "logger/testing/recording_sink.h"

namespace libtarn {
namespace {

// Gives each number its own ID: n as 30 hex digits, then the literal 16. For n = 10 the text is 29
// zeros, an a and 16.
tlf::ID folder(int n) { return tlf::ParseID(base::Format("%030x16", n)).value(); }

// The facade's RequestRekey: records each folder handed on; a folder with a
// gate waits there until the test opens it.
class recordingRequester {
 public:
  void Request(const tlf::ID& id) {
    // Called before mu_ is taken, so the hook may take its time or call back into the queue or
    // this recorder.
    if (during) during(id);
    std::unique_lock lock(mu_);
    handed_.push_back(id);
    // Waiters for a count and requests held at a gate share one condition variable, so all are
    // woken and each checks its own condition.
    changed_.notify_all();
    auto gate = gates_.find(id);
    if (gate == gates_.end()) return;
    // The wait releases mu_, so Handed, Open and WaitFor work while a request is held. The limit
    // of a minute keeps a failed test from hanging in the worker's join.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return open_.count(id) > 0; });
  }
  // Call this before the folder is enqueued: a request looks for its gate once, on arrival. An
  // opened gate stays open for later copies of the folder.
  void Hold(const tlf::ID& id) {
    std::lock_guard lock(mu_);
    gates_[id] = true;
  }
  void Open(const tlf::ID& id) {
    std::lock_guard lock(mu_);
    open_[id] = true;
    changed_.notify_all();
  }
  // Waits until `n` folders were handed on; false when it takes a minute.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return handed_.size() >= n; });
  }
  // Runs inside each request, before it is recorded.
  std::function<void(const tlf::ID&)> during;

  std::vector<tlf::ID> Handed() {
    std::lock_guard lock(mu_);
    return handed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<tlf::ID> handed_;
  std::map<tlf::ID, bool> gates_, open_;
};

class RekeyQueueTest : public ::testing::Test {
 protected:
  void Make(InitMode mode = InitMode::Default, bool logged = true) {
    LoggerMaker loggers;
    if (logged) loggers = [this](const std::string&) { return logger::testing::NewTestLogger(sink_); };
    config_ = NewConfigLocal(mode, loggers, "");
    // The clock must be set before the queue is made, as the queue's constructor hands the clock
    // to its limiter.
    config_->SetClock(clock_);
    queue_ = NewRekeyQueueStandard(*config_, [this](const base::Context&, const tlf::ID& id) { requests_.Request(id); });
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<logger::testing::RecordingSink> sink_ = std::make_shared<logger::testing::RecordingSink>();
  std::shared_ptr<ConfigLocal> config_;
  recordingRequester requests_;
  // Declared last and so destroyed first: its destructor joins the worker, which still uses the
  // recorder, the sink and the clock.
  std::shared_ptr<RekeyQueue> queue_;
};

// The clock stands still at first, so the burst passes at a single instant. After it tokens come
// every 1 s / 16 = 62.5 ms, and folders 64 and 65 each need one.
TEST_F(RekeyQueueTest, ABurstOf64ThenOneEvery62AndAHalfMilliseconds) {
  Make();
  for (int i = 0; i < 66; ++i) queue_->Enqueue(folder(i));
  ASSERT_TRUE(requests_.WaitFor(64));
  for (int next = 64; next < 66; ++next) {
    ASSERT_TRUE(clock_->WaitForTimers(1));
    // Stops one nanosecond short, at 62,499,999 ns, to show that the folder is not let through
    // early.
    clock_->Advance(base::kMillisecond * 62 + base::kMicrosecond * 500 - base::kNanosecond);
    EXPECT_EQ(requests_.Handed().size(), static_cast<size_t>(next)) << "the limiter's timer is not due yet";
    clock_->Advance(base::kNanosecond);
    ASSERT_TRUE(requests_.WaitFor(next + 1));
  }
  std::vector<tlf::ID> handed = requests_.Handed();
  ASSERT_EQ(handed.size(), 66u);
  for (int i = 0; i < 66; ++i) EXPECT_EQ(handed[i], folder(i)) << "in order";
}

TEST_F(RekeyQueueTest, PendingUntilHandedOnAndOnlyOncePerCopy) {
  Make();
  const tlf::ID x = folder(1), y = folder(2), z = folder(3);
  requests_.Hold(x);
  requests_.Hold(y);
  // Shut down while y is being handed on, twice; the hand-off completes.
  requests_.during = [this, z](const tlf::ID& id) {
    if (id != folder(2)) return;
    queue_->Enqueue(z);
    // This runs on the worker thread, which cannot join itself; Shutdown only cancels here and the
    // reset below does the join.
    queue_->Shutdown();
    queue_->Shutdown();
  };
  queue_->Enqueue(x);
  ASSERT_TRUE(requests_.WaitFor(1));
  EXPECT_TRUE(queue_->IsRekeyPending(x)) << "pending while its request runs";
  queue_->Enqueue(y);
  // The first copy of x has already left the queue, so it now holds y and then x again; the hook
  // adds z behind them.
  queue_->Enqueue(x);
  requests_.Open(x);
  // The worker clears the mark of x before it receives y, so once y is recorded the checks below
  // cannot race with it.
  ASSERT_TRUE(requests_.WaitFor(2));
  EXPECT_FALSE(queue_->IsRekeyPending(x)) << "its first copy was handed on, its second is still queued";
  EXPECT_TRUE(queue_->IsRekeyPending(y));
  EXPECT_TRUE(queue_->IsRekeyPending(z)) << "queued before the shutdown, never handed on";

  requests_.Open(y);
  queue_.reset();  // joins the worker
  EXPECT_EQ(requests_.Handed(), (std::vector<tlf::ID>{x, y})) << "nothing is handed on after shutdown";
}

// Enqueue does not look at the shutdown: it still marks the folder, and with the worker gone
// nothing clears the mark.
TEST_F(RekeyQueueTest, AfterShutdownFoldersStayPending) {
  Make();
  queue_->Shutdown();
  queue_->Enqueue(folder(7));
  EXPECT_TRUE(queue_->IsRekeyPending(folder(7)));
  EXPECT_FALSE(queue_->IsRekeyPending(folder(8)));
}

TEST_F(RekeyQueueTest, AFullQueueEnqueuesInTheBackground) {
  Make();
  requests_.Hold(folder(0));
  queue_->Enqueue(folder(0));
  // From here on the worker holds folder 0 and the queue is empty, so exactly 1024 more folders
  // fit before one overflows.
  ASSERT_TRUE(requests_.WaitFor(1));
  for (int i = 1; i <= 1024; ++i) queue_->Enqueue(folder(i));
  EXPECT_FALSE(sink_->Contains("Rekey queue is full"));
  queue_->Enqueue(folder(2000));  // returns at once
  EXPECT_TRUE(sink_->Contains(
      base::Format("Rekey queue is full; enqueuing %s in the background", folder(2000).String())));
  EXPECT_TRUE(queue_->IsRekeyPending(folder(2000)));
  requests_.Open(folder(0));
  queue_->Shutdown();  // the worker ends at its next wait, for a token at the latest
  queue_.reset();
}

// The threads of this process.
size_t ThreadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
  return n;
}

TEST_F(RekeyQueueTest, OverflowingFoldersKeepNoThreadAndAreHandedOnInOrder) {
  Make();
  requests_.Hold(folder(0));
  queue_->Enqueue(folder(0));
  ASSERT_TRUE(requests_.WaitFor(1));
  constexpr int kQueued = 1024, kOverflowing = 100, kAll = 1 + kQueued + kOverflowing;
  for (int i = 1; i <= kQueued; ++i) queue_->Enqueue(folder(i));
  const size_t threads = ThreadCount();
  for (int i = kQueued + 1; i < kAll; ++i) queue_->Enqueue(folder(i));
  // A thread for each overflowing folder would show up as 100 more; the bound leaves room for two
  // unrelated ones.
  EXPECT_LE(ThreadCount(), threads + 2) << "a thread per overflowing folder";
  EXPECT_TRUE(queue_->IsRekeyPending(folder(kAll - 1)));

  requests_.Open(folder(0));
  // Tokens for the limiter until every folder was handed on; each wait is
  // for the limiter's timer, which only a slow machine takes long to arm.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (requests_.Handed().size() < static_cast<size_t>(kAll) && std::chrono::steady_clock::now() < deadline) {
    // Four seconds at 16 tokens a second refill the whole burst of 64, so the 1125 folders need
    // about 17 steps after the first burst.
    if (clock_->WaitForTimers(1, base::kMillisecond * 10)) clock_->Advance(base::kSecond * 4);
  }
  const std::vector<tlf::ID> handed = requests_.Handed();
  ASSERT_EQ(handed.size(), static_cast<size_t>(kAll));
  for (int i = 0; i < kAll; ++i) ASSERT_EQ(handed[i], folder(i)) << "in order, the overflowing ones last";
  EXPECT_FALSE(queue_->IsRekeyPending(folder(kAll - 1)));
}

// The worker logs when it ends, so the fixture's teardown uses the fallback logger as well.
TEST_F(RekeyQueueTest, ARegistryWithoutLoggersStillHandsOn) {
  Make(InitMode::Default, false);
  queue_->Enqueue(folder(1));
  ASSERT_TRUE(requests_.WaitFor(1));
}

TEST_F(RekeyQueueTest, TheSingleOperationModeHandsNothingOn) {
  Make(InitMode::SingleOp);
  queue_->Enqueue(folder(1));
  EXPECT_TRUE(queue_->IsRekeyPending(folder(1)));
  // No thread was started, so the destructor finds nothing to join.
  queue_.reset();
  EXPECT_TRUE(requests_.Handed().empty());
}

}  // namespace
}  // namespace libtarn
