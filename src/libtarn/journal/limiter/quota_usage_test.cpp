/*
 * Runs the quota cache against a scripted block server and a clock that moves only when a test
 * advances it. The fixture builds the cache over both; a test scripts an answer, picks the two
 * tolerances and checks the values and the number of server calls. Where the order of threads
 * matters, the server holds a fetch at its gate and the test waits on an event or on a count of
 * log lines instead of sleeping. The gate has to be armed before the Get whose fetch it is to
 * hold.
 */
#include "libtarn/journal/limiter/quota_usage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/event.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/md/testing/fetch_watch.h"

namespace libtarn {
namespace {

using base::kSecond;
using testing::FixedClocks;
using testing::LogWatch;

constexpr base::Duration kForever = base::Duration(std::numeric_limits<int64_t>::max());
constexpr base::Duration kZero{};

// A block server whose quota answers count, can be held at a gate, and give
// `usage` bytes of type 0 (no total when unset) against `limit`, or `fail`.
class QuotaServer : public testing::FakeBlockServer {
 public:
  base::Result<tarnblock::QuotaInfo> GetUserQuotaInfo(const base::Context& ctx) override {
    ++userCalls;
    return answer(ctx);
  }
  base::Result<tarnblock::QuotaInfo> GetTeamQuotaInfo(const base::Context& ctx,
                                                      const oxbeam1::TeamID& tid) override {
    ++teamCalls;
    {
      // Released before answer(), which takes the same non-recursive mutex and may first wait a
      // long time at the gate.
      std::lock_guard lock(mu);
      lastTeam = tid.String();
    }
    return answer(ctx);
  }

  // Leaving out `f` clears an earlier failure. The three change together under the lock, so an
  // answer comes from one script and not a mix of two.
  void Script(std::optional<int64_t> u, int64_t l, base::Error f = {}) {
    std::lock_guard lock(mu);
    usage = u;
    limit = l;
    fail = std::move(f);
  }

  std::atomic<int> userCalls{0};
  std::atomic<int> teamCalls{0};
  std::atomic<bool> gated{false};
  // Set before the gate is tried, so a test that has seen it knows the fetch has reached the
  // server.
  base::Event entered;
  base::Event gate;
  std::mutex mu;
  std::string lastTeam;

 private:
  base::Result<tarnblock::QuotaInfo> answer(const base::Context& ctx) {
    entered.Set();
    // The gate has index 0, so another index means the fetch's own context ended. The lock is
    // taken only afterwards: a held fetch does not block Script, and it answers with what is
    // scripted when it is let go.
    if (gated && base::WaitAny({&gate, &ctx.Done()}) != 0) return ctx.Err();
    std::lock_guard lock(mu);
    if (fail) return fail;
    tarnblock::QuotaInfo info;
    info.Limit = limit;
    if (usage) {
      info.Total.emplace();
      info.Total->Bytes[0] = *usage;
      info.Total->Bytes[1] = 777;  // other usage types do not count
    }
    return info;
  }

  std::optional<int64_t> usage = 10;
  int64_t limit = 100;
  base::Error fail;
};

class QuotaUsageTest : public ::testing::Test {
 protected:
  // The clock, server and log have their initialisers run before this body, so make() can use them
  // although they are declared further down.
  QuotaUsageTest() { cache_ = make(std::nullopt); }

  std::shared_ptr<EventuallyConsistentQuotaUsage> make(std::optional<oxbeam1::TeamID> tid) {
    auto clocks = std::make_shared<FixedClocks>(clock_);
    auto log = std::make_shared<logger::TestLogger>(log_);
    auto source = [s = server_]() -> std::shared_ptr<BlockServer> { return s; };
    if (tid) return NewEventuallyConsistentTeamQuotaUsage(clocks, log, source, *tid);
    return NewEventuallyConsistentQuotaUsage(clocks, log, source);
  }

  base::Result<cachedQuotaUsage> Get(base::Duration bg, base::Duration block) {
    return cache_->Get(base::Context::Background(), bg, block);
  }

  static void ExpectValues(const base::Result<cachedQuotaUsage>& got, int64_t usage,
                           int64_t limit) {
    // A failure here leaves only this helper, before the value is read.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->usageBytes, usage);
    EXPECT_EQ(got->limitBytes, limit);
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<QuotaServer> server_ = std::make_shared<QuotaServer>();
  std::shared_ptr<LogWatch> log_ = std::make_shared<LogWatch>();
  std::shared_ptr<EventuallyConsistentQuotaUsage> cache_;
};

TEST_F(QuotaUsageTest, FirstGetWaitsAndZeroTolerancesWaitEveryTime) {
  auto first = Get(kForever, kForever);
  ExpectValues(first, 10, 100);
  EXPECT_EQ(first->timestamp, clock_->Now());
  EXPECT_EQ(server_->userCalls.load(), 1);

  // Within both tolerances the cache answers.
  server_->Script(20, 200);
  ExpectValues(Get(kForever, kForever), 10, 100);
  EXPECT_EQ(server_->userCalls.load(), 1);

  // Each round ages the cache by one second, past a tolerance of zero, so each Get waits for a new
  // fetch: 30, 31, then 32 bytes. With the first fetch that makes four calls.
  for (int i = 0; i < 3; i++) {
    clock_->Advance(kSecond);
    server_->Script(30 + i, 300);
    ExpectValues(Get(kZero, kZero), 30 + i, 300);
  }
  EXPECT_EQ(server_->userCalls.load(), 4);
}

TEST_F(QuotaUsageTest, PassedBackgroundToleranceServesOldValuesThenNew) {
  ExpectValues(Get(kForever, kForever), 10, 100);
  // An age of 90 seconds lies between the tolerances used below, 60 and 1000: old enough to
  // refresh, not old enough to wait.
  clock_->Advance(90 * kSecond);
  server_->Script(20, 200);
  server_->gated = true;
  // The refresh is held at the gate, so this answer cannot be the new one.
  ExpectValues(Get(60 * kSecond, 1000 * kSecond), 10, 100);
  server_->gate.Set();
  // The fetch that first filled the cache logged the first of these lines, the refresh logs the
  // second.
  ASSERT_TRUE(log_->WaitFor("Finished fetch", 2));
  ExpectValues(Get(kForever, kForever), 20, 200);
  EXPECT_EQ(server_->userCalls.load(), 2);
}

TEST_F(QuotaUsageTest, AnswersWithoutTotalOrWithErrors) {
  server_->Script(std::nullopt, 5000);
  ExpectValues(Get(kZero, kZero), 0, 5000);

  // The time of the good fetch, taken before the clock moves, to show later that the failed one
  // did not renew it.
  base::Time before = clock_->Now();
  clock_->Advance(kSecond);
  server_->Script(1, 2, base::NewError("quota down"));
  auto failed = Get(kZero, kZero);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "quota down");
  // The result carries an error and a value at once, so ok() is false while the -1 values can
  // still be read.
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->usageBytes, -1);
  EXPECT_EQ(failed->limitBytes, -1);
  EXPECT_EQ(failed->timestamp, base::Time());

  // The old values are kept.
  auto old = Get(kForever, kForever);
  // The server is still scripted to fail, so these values can only come from the cache.
  ExpectValues(old, 0, 5000);
  EXPECT_EQ(old->timestamp, before);

  // A registry without a block server yet gets an error, not a crash.
  auto none = NewEventuallyConsistentQuotaUsage(std::make_shared<FixedClocks>(clock_),
                                                std::make_shared<logger::TestLogger>(log_),
                                                [] { return std::shared_ptr<BlockServer>(); });
  auto unanswered = none->Get(base::Context::Background(), kZero, kZero);
  ASSERT_FALSE(unanswered.ok());
  EXPECT_EQ(unanswered.error().Message(), "no block server to ask for the quota");
}

TEST_F(QuotaUsageTest, ConcurrentCallersShareOneFetch) {
  server_->gated = true;
  constexpr int kCallers = 8;
  std::vector<std::optional<base::Result<cachedQuotaUsage>>> results(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; i++) {
    callers.emplace_back([&, i] { results[i] = Get(kForever, kForever); });
  }
  // One caller starts the fetch and the other seven join it. Opening the gate sooner could let a
  // late caller find the cache filled, and the single call would then prove nothing about sharing.
  ASSERT_TRUE(log_->WaitFor("Waiting on existing fetch", kCallers - 1));
  server_->gate.Set();
  for (auto& t : callers) t.join();
  EXPECT_EQ(server_->userCalls.load(), 1);
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value());
    ExpectValues(*r, 10, 100);
  }
}

TEST_F(QuotaUsageTest, EndedCallerReturnsWhileTheFetchFillsTheCache) {
  server_->gated = true;
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  std::optional<base::Result<cachedQuotaUsage>> result;
  std::thread caller([&, c = ctx] { result = cache_->Get(c, kForever, kForever); });
  // Cancelling before the fetch has reached the server could end the caller with no fetch left to
  // fill the cache.
  ASSERT_TRUE(server_->entered.WaitFor(30 * kSecond));
  cancel();
  caller.join();
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error(), base::ContextCanceled());
  EXPECT_EQ((*result)->usageBytes, -1);
  server_->gate.Set();
  ASSERT_TRUE(log_->WaitFor("Finished fetch", 1));
  // Had the cancel reached the fetch, the server would have returned the context's error and left
  // nothing cached. The call count staying at one shows that this Get did not fetch again.
  ExpectValues(Get(kForever, kForever), 10, 100);
  EXPECT_EQ(server_->userCalls.load(), 1);
}

TEST_F(QuotaUsageTest, DestroyedDuringAFetch) {
  server_->gated = true;
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  std::thread caller([&, c = ctx] { (void)cache_->Get(c, kForever, kForever); });
  ASSERT_TRUE(server_->entered.WaitFor(30 * kSecond));
  cancel();
  caller.join();
  // The caller is joined first because it uses cache_; the fetch is still held at the gate when
  // the cache goes.
  cache_.reset();
  // The fetch ends after its cache is gone and still stores into live state.
  server_->gate.Set();
  ASSERT_TRUE(log_->WaitFor("Finished fetch", 1));
}

TEST_F(QuotaUsageTest, TeamFormAsksForTheTeamQuota) {
  auto tid = oxbeam1::MakeTestTeamID(7);
  // Replaces the user cache from the fixture before it has fetched, so the count of user calls
  // stays zero.
  cache_ = make(tid);
  ExpectValues(Get(kForever, kForever), 10, 100);
  EXPECT_EQ(server_->teamCalls.load(), 1);
  EXPECT_EQ(server_->userCalls.load(), 0);
  std::lock_guard lock(server_->mu);
  EXPECT_EQ(server_->lastTeam, tid.String());
}

}  // namespace
}  // namespace libtarn
