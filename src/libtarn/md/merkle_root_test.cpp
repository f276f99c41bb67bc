/*
 * Tests the cached merkle root with a fake clock and a getter that can be held at a gate, so ages
 * and overlapping calls are set exactly, without sleeping. A root's Seqno is the number of the
 * getter call that made it, which shows which fetch an answer came from. Background work is
 * awaited through the fetch log lines, so these tests depend on the wording of those messages.
 */
#include "libtarn/md/merkle_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/event.h"
#include "libtarn/md/merkle_leaf.h"
#include "libtarn/md/testing/fetch_watch.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "logger/test_logger.h"

namespace libtarn {
namespace {

using base::kSecond;
using testing::FixedClocks;
using testing::LogWatch;

// A getter whose calls wait, when gated, until the test opens the gate; each
// call answers the next root, or the scripted error.
class GatedGetter : public merkleRootGetter {
 public:
  base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context& ctx) override {
    // Counted on entry, so a call that later fails or is cancelled still uses up a number.
    int call = ++calls;
    entered.Set();
    if (gated) {
      // Index 0 is the gate; any other result means the fetch's context ended first.
      if (base::WaitAny({&gate, &ctx.Done()}) != 0) {
        ended_by_context.Set();
        return ctx.Err();
      }
    }
    // Locked only after the gate, so a test can still script the error while a call is waiting.
    std::lock_guard lock(mu);
    if (fail) return fail;
    oxbeam1::MerkleRootV2 root;
    root.Seqno = oxbeam1::Seqno(call);
    return root;
  }

  std::atomic<int> calls{0};
  base::Event entered;
  base::Event gate;
  base::Event ended_by_context;
  // A plain bool, unlike the counter, so set it before starting the call that should wait.
  bool gated = false;
  std::mutex mu;
  base::Error fail;
};

class MerkleRootTest : public ::testing::Test {
 protected:
  MerkleRootTest()
      : clock_(std::make_shared<base::FakeClock>()),
        getter_(std::make_shared<GatedGetter>()),
        log_(std::make_shared<LogWatch>()),
        root_(std::make_shared<FixedClocks>(clock_), std::make_shared<logger::TestLogger>(log_), getter_) {}

  base::Result<EventuallyConsistentMerkleRoot::Cached> Get() {
    // Ages up to 30 seconds are served as they are, ages above 30 and up to 60 also start a
    // background fetch, and older ones wait.
    return root_.Get(base::Context::Background(), 30 * kSecond, 60 * kSecond);
  }
  // Fills the cache, then lets `age` pass.
  void CacheAged(base::Duration age) {
    ASSERT_TRUE(Get().ok());
    clock_->Advance(age);
  }
  // Waits until the getter is running its first call.
  void WaitForFirstCall() {
    ASSERT_TRUE(getter_->entered.WaitFor(30 * kSecond));
    ASSERT_EQ(getter_->calls.load(), 1);
  }

  std::shared_ptr<base::FakeClock> clock_;
  std::shared_ptr<GatedGetter> getter_;
  std::shared_ptr<LogWatch> log_;
  // Declared last because its initializer uses the three members above, and members are built in
  // declaration order.
  EventuallyConsistentMerkleRoot root_;
};

TEST_F(MerkleRootTest, FirstGetWaitsWhateverTheTolerances) {
  // Nothing is cached yet, so even tolerances of 1000 seconds leave no root to serve and the call
  // has to fetch.
  auto got = root_.Get(base::Context::Background(), 1000 * kSecond, 1000 * kSecond);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->root.Seqno, oxbeam1::Seqno(1));
  EXPECT_EQ(got->timestamp, clock_->Now());
  EXPECT_EQ(getter_->calls.load(), 1);
}

// The cases at exactly 30 and 60 seconds pin the comparisons: 30 starts no fetch and 60 does not
// wait.
TEST_F(MerkleRootTest, AgesAgainstTolerancesAreStrict) {
  struct Case {
    base::Duration age;
    bool refreshes;      // a fetch starts
    bool waits;          // the answer is the fresh root
  } cases[] = {
      {20 * kSecond, false, false},
      {30 * kSecond, false, false},
      {45 * kSecond, true, false},
      {60 * kSecond, true, false},
      {90 * kSecond, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age.String());
    clock_ = std::make_shared<base::FakeClock>();
    getter_ = std::make_shared<GatedGetter>();
    auto log = std::make_shared<LogWatch>();
    // A local root is needed, since root_ keeps the clock and getter it was built with when those
    // members are replaced.
    EventuallyConsistentMerkleRoot root(std::make_shared<FixedClocks>(clock_),
                                        std::make_shared<logger::TestLogger>(log), getter_);
    ASSERT_TRUE(root.Get(base::Context::Background(), 30 * kSecond, 60 * kSecond).ok());
    base::Time first = clock_->Now();
    clock_->Advance(c.age);
    auto got = root.Get(base::Context::Background(), 30 * kSecond, 60 * kSecond);
    ASSERT_TRUE(got.ok());
    if (c.waits) {
      EXPECT_EQ(got->root.Seqno, oxbeam1::Seqno(2));
      EXPECT_EQ(got->timestamp, clock_->Now());
    } else if (c.refreshes) {
      // Served at once; the background fetch may already have landed.
      EXPECT_TRUE(got->timestamp == first || got->timestamp == clock_->Now());
    } else {
      EXPECT_EQ(got->timestamp, first);
    }
    if (c.refreshes) {
      // The background fetch lands in the cache.
      ASSERT_TRUE(log->WaitFor("Finished fetch", 2));
      EXPECT_EQ(getter_->calls.load(), 2);
      // The wide tolerances make this a plain read of the cache; a third fetch would change the
      // Seqno.
      EXPECT_EQ(root.Get(base::Context::Background(), 1000 * kSecond, 1000 * kSecond)->root.Seqno,
                oxbeam1::Seqno(2));
    } else {
      EXPECT_EQ(getter_->calls.load(), 1);
    }
  }
}

TEST_F(MerkleRootTest, WaitingCallersShareOneFetchAndItsError) {
  CacheAged(90 * kSecond);
  // Set only after CacheAged, whose own fetch would otherwise wait at a gate nobody opens.
  getter_->gated = true;
  {
    std::lock_guard lock(getter_->mu);
    getter_->fail = base::NewError("merkle down");
  }
  constexpr int kCallers = 5;
  // Sized up front so that each thread writes its own slot and the vector never moves.
  std::vector<std::optional<base::Result<EventuallyConsistentMerkleRoot::Cached>>> results(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; i++) callers.emplace_back([&, i] { results[i] = Get(); });
  // The first caller starts the fetch, every other one joins it.
  ASSERT_TRUE(log_->WaitFor("Waiting on existing fetch", kCallers - 1));
  // Opened only once four callers have joined the fifth. A caller arriving after the failed fetch
  // would find the root still stale and start another one, and the count of two, one fill and one
  // shared fetch, would not hold.
  getter_->gate.Set();
  for (auto& t : callers) t.join();
  EXPECT_EQ(getter_->calls.load(), 2);
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().Message(), "merkle down");
  }
}

TEST_F(MerkleRootTest, FailedFetchKeepsTheOldValue) {
  ASSERT_TRUE(Get().ok());
  base::Time first = clock_->Now();
  clock_->Advance(90 * kSecond);
  {
    std::lock_guard lock(getter_->mu);
    getter_->fail = base::NewError("merkle down");
  }
  // At 90 seconds the root is past the 60-second limit, so this caller waits and gets the fetch's
  // error, not the stale root.
  auto failed = Get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "merkle down");
  // The old value still serves a caller whose tolerances it meets.
  auto old = root_.Get(base::Context::Background(), 100 * kSecond, 100 * kSecond);
  ASSERT_TRUE(old.ok());
  // The age is still 90 seconds, within 100, so no fetch starts and the first root returns with
  // its original time.
  EXPECT_EQ(old->timestamp, first);
  EXPECT_EQ(old->root.Seqno, oxbeam1::Seqno(1));
}

TEST_F(MerkleRootTest, FetchEndsAfterTenSeconds) {
  getter_->gated = true;
  std::optional<base::Result<EventuallyConsistentMerkleRoot::Cached>> result;
  std::thread caller([&] { result = Get(); });
  WaitForFirstCall();
  // The deadline timer must exist before the clock moves. Advanced too early, the ten seconds
  // would count from a later moment and the caller would never be released.
  ASSERT_TRUE(clock_->WaitForTimers(1));
  clock_->Advance(9 * kSecond);
  EXPECT_FALSE(getter_->ended_by_context.IsSet());
  // 9 + 1 seconds reaches the limit; the getter then sees its context end and returns that error.
  clock_->Advance(1 * kSecond);
  caller.join();
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error(), base::DeadlineExceeded()) << result->error().Message();
}

TEST_F(MerkleRootTest, CallersCancellationDoesNotStopTheFetch) {
  getter_->gated = true;
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  std::optional<base::Result<EventuallyConsistentMerkleRoot::Cached>> result;
  std::thread caller([&, c = ctx] { result = root_.Get(c, 30 * kSecond, 60 * kSecond); });
  WaitForFirstCall();
  cancel();
  // The join returns while the gate is still shut, which shows that the caller left without
  // waiting for the fetch.
  caller.join();
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error(), base::ContextCanceled());
  EXPECT_FALSE(getter_->ended_by_context.IsSet());
  getter_->gate.Set();
  // The fetch still fills the cache.
  ASSERT_TRUE(log_->WaitFor("Finished fetch", 1));
  auto later = root_.Get(base::Context::Background(), 30 * kSecond, 60 * kSecond);
  ASSERT_TRUE(later.ok()) << later.error().Message();
  // The clock has not moved, so the root stored by the abandoned fetch is fresh, and a single call
  // accounts for it.
  EXPECT_EQ(later->root.Seqno, oxbeam1::Seqno(1));
  EXPECT_EQ(getter_->calls.load(), 1);
}

TEST(MerkleLeafTest, EncodesAsThreeItemArrayAndRoundTrips) {
  MerkleLeaf leaf;
  leaf.Revision = tarnmd::Revision(12);
  ASSERT_TRUE(leaf.Hash.h.UnmarshalBinary(testing::TestCrypto().MakeMerkleHash(int64_t{5})->bytes()).ok());
  leaf.Timestamp = 1700000000;
  auto bytes = testing::TestCodec()->Encode(leaf);
  ASSERT_TRUE(bytes.ok());
  ASSERT_FALSE(bytes->view().empty());
  // The array form carries no field names, so the order of the fields in the record is part of the
  // format. The byte is 0x90 plus the item count, 3.
  EXPECT_EQ(static_cast<uint8_t>(bytes->view()[0]), 0x93);  // a fixed array of three
  MerkleLeaf back;
  ASSERT_TRUE(testing::TestCodec()->Decode(*bytes, &back).ok());
  EXPECT_EQ(back, leaf);
  EXPECT_EQ(back.Hash.String(), leaf.Hash.h.String());
}

}  // namespace
}  // namespace libtarn
