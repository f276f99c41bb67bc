/*
 * Checks the disk and quota accounting with small numbers that can be worked out by hand. The
 * tracker tests move one tracker through reserve, commit, rollback and release and compare its
 * count, usage and limit after the steps. The limit comes to min(fraction × (used + free), cap),
 * and the count to that limit less what is used or reserved. The journal tests do the same where
 * bytes, files and a quota per account must stay in step. The constructor tests compare exact
 * messages, which tell which check failed first.
 */
#include "libtarn/journal/limiter/backpressure_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "libtarn/journal/limiter/journal_tracker.h"
#include "libtarn/journal/limiter/quota_backpressure_tracker.h"

namespace libtarn {
namespace {

std::shared_ptr<backpressureTracker> mustTracker(double minT, double maxT, double frac,
                                                 int64_t limit, int64_t free) {
  auto t = newBackpressureTracker(minT, maxT, frac, limit, free);
  EXPECT_TRUE(t.ok()) << t.error().Message();
  return std::move(t).value();
}

TEST(BackpressureTracker, LimitFollowsFreeSpaceUpToTheCap) {
  // With nothing used, the limit is half of the 1200 free, 600. Half of 3000 would be 1500, so the
  // cap of 1000 holds there.
  auto t = mustTracker(0.5, 0.95, 0.5, 1000, 1200);
  EXPECT_EQ(t->currLimit(), 600);
  EXPECT_EQ(t->semaphoreCount(), 600);
  t->updateFree(3000);
  EXPECT_EQ(t->currLimit(), 1000);
  EXPECT_EQ(t->semaphoreCount(), 1000);
  t->updateFree(200);
  EXPECT_EQ(t->semaphoreCount(), 100);
}

TEST(BackpressureTracker, ReservationsAgainstTheCount) {
  auto t = mustTracker(0.5, 0.95, 0.5, 1000, 1200);
  // Exactly the count is granted and leaves 0.
  EXPECT_EQ(t->tryReserve(600), 0);
  // A refused try takes nothing: it returns the shortfall as a negative number, 0 - 1, and the
  // count stays at 0.
  EXPECT_EQ(t->tryReserve(1), -1);
  EXPECT_EQ(t->semaphoreCount(), 0);
  t->rollback(600);
  EXPECT_EQ(t->semaphoreCount(), 600);

  // A commit turns reserved room into used room: the count moves only by the
  // limit change that the larger `used` brings (600 + 0.5 × 100 = 650).
  EXPECT_EQ(t->tryReserve(100), 500);
  t->commit(100);
  EXPECT_EQ(t->usedResources(), 100);
  EXPECT_EQ(t->currLimit(), 650);
  EXPECT_EQ(t->semaphoreCount(), 550);

  // Releasing nothing changes nothing; releasing gives the room back.
  auto before = t->getStatus();
  t->release(0);
  auto after = t->getStatus();
  EXPECT_EQ(after.Used, before.Used);
  EXPECT_EQ(after.Count, before.Count);
  EXPECT_EQ(after.Max, before.Max);
  // With used back at 0 the limit falls from 650 to 600, so the count gains 100 and loses 50: 550
  // + 100 - 50 = 600.
  t->release(100);
  EXPECT_EQ(t->usedResources(), 0);
  EXPECT_EQ(t->semaphoreCount(), 600);
}

TEST(BackpressureTracker, EnableAboveTheLimitLeavesANegativeCount) {
  auto t = mustTracker(0.5, 0.95, 0.5, 1000, 1200);
  // used 1500, free 1200: limit min(1350, 1000) = 1000, count 1000 - 1500.
  EXPECT_EQ(t->onEnable(1500), -500);
  EXPECT_LT(t->tryReserve(1), 0);
  EXPECT_EQ(t->semaphoreCount(), -500);
  EXPECT_EQ(t->onEnable(0), -500);
  // Disabling takes the 1500 off again: the limit is 0.5 × 1200 = 600 and, with nothing used, so
  // is the count.
  t->onDisable(1500);
  EXPECT_EQ(t->usedResources(), 0);
  EXPECT_EQ(t->semaphoreCount(), 600);
}

TEST(BackpressureTracker, ReserveEndsWithTheContext) {
  auto t = mustTracker(0.5, 0.95, 0.5, 1000, 1200);
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  // The context is cancelled before the call, so a request for one unit more than the 600 there
  // ends with an error instead of waiting. The pair then carries the untouched count.
  cancel();
  auto [count, err] = t->reserve(ctx, 601);
  EXPECT_TRUE(err);
  EXPECT_EQ(count, 600);
  EXPECT_EQ(t->semaphoreCount(), 600);
  auto [left, ok] = t->reserve(base::Context::Background(), 600);
  // `ok` holds the error, so false means that the reservation went through.
  EXPECT_FALSE(ok);
  EXPECT_EQ(left, 0);
}

TEST(BackpressureTracker, DelayScale) {
  struct Case {
    double minT, maxT, used;  // used out of a limit of 1000
    double want;
  };
  // In the first row (0.725 - 0.5) / (0.95 - 0.5) = 0.225 / 0.45 = 0.5. The rows with both
  // thresholds at 1.0 test the step: exactly full still gives 0, one unit more gives 1.
  const std::vector<Case> cases = {
      {0.5, 0.95, 725, 0.5}, {0.5, 0.95, 400, 0}, {0.5, 0.95, 970, 1}, {0.5, 0.95, 500, 0},
      {1.0, 1.0, 999, 0},    {1.0, 1.0, 1000, 0}, {1.0, 1.0, 1001, 1},
  };
  for (const auto& c : cases) {
    // A large free count keeps the limit at the cap of 1000.
    auto t = mustTracker(c.minT, c.maxT, 1.0, 1000, 1'000'000);
    (void)t->onEnable(static_cast<int64_t>(c.used));
    EXPECT_NEAR(t->delayScale(), c.want, 1e-9) << c.minT << " " << c.maxT << " " << c.used;
  }
}

TEST(BackpressureTracker, ZeroLimitGivesNoNaN) {
  // The cap of 0 forces the limit to 0, so a plain division would be 0 / 0 here and 10 / 0 for
  // `full`.
  auto empty = mustTracker(0.5, 0.95, 0.5, 0, 0);
  EXPECT_EQ(empty->usedFrac(), 0);
  EXPECT_EQ(empty->delayScale(), 0);
  auto full = mustTracker(0.5, 0.95, 0.5, 0, 0);
  (void)full->onEnable(10);
  EXPECT_EQ(full->usedFrac(), 1);
  EXPECT_EQ(full->delayScale(), 1);
  auto s = full->getStatus();
  EXPECT_FALSE(std::isnan(s.UsedFrac) || std::isnan(s.DelayScale));
}

TEST(BackpressureTracker, HugeFreeCountsStayInRange) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  // The int64 maximum, 2^63 - 1, rounds up to 2^63 as a double and no longer fits an int64. The
  // limit has to stop at kMaxLimit, the next double down, for the cast to be defined.
  auto t = mustTracker(0.5, 0.95, 1.0, max, max);
  EXPECT_EQ(t->currLimit(), kMaxLimit);
  EXPECT_EQ(t->semaphoreCount(), static_cast<int64_t>(kMaxLimit));
  t->updateFree(0);
  EXPECT_EQ(t->semaphoreCount(), 0);
}

TEST(BackpressureTracker, ConstructorErrorsInOrder) {
  struct Case {
    double minT, maxT, frac;
    int64_t limit, free;
    std::string want;
  };
  // Each row but the last also breaks a later check, so the message proves the order too: the
  // first row is wrong in all its arguments, yet only minThreshold is named.
  const std::vector<Case> cases = {
      {-0.1, -0.2, 0.001, -1, -1, "minThreshold=-0.100000 < 0.0"},
      {0.5, 0.4, 2.0, -1, -1, "maxThreshold=0.400000 < minThreshold=0.500000"},
      {0.5, 1.1, 0.001, -1, -1, "1.0 < maxThreshold=1.100000"},
      {0.5, 0.9, 0.001, -1, -1, "limitFrac=0.001000 < 0.01"},
      {0.5, 0.9, 1.5, -1, -1, "limitFrac=1.500000 > 1.0"},
      {0.5, 0.9, 0.5, -1, -1, "limit=-1 < 0"},
      {0.5, 0.9, 0.5, 10, -2, "initialFree=-2 < 0"},
  };
  for (const auto& c : cases) {
    auto t = newBackpressureTracker(c.minT, c.maxT, c.frac, c.limit, c.free);
    ASSERT_FALSE(t.ok()) << c.want;
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

TEST(QuotaBackpressureTracker, DelayScaleAndErrors) {
  auto q = newQuotaBackpressureTracker(1.0, 1.2);
  ASSERT_TRUE(q.ok());
  auto t = std::move(q).value();
  // A quota not known yet never delays.
  t.remoteUsedBytes = int64_t{1} << 50;
  EXPECT_EQ(t.delayScale(), 0);
  t.remoteUsedBytes = 1000;
  t.unflushedBytes = 100;
  t.quotaBytes = 1000;
  // (1000 + 100) / 1000 = 1.1 lies halfway between the thresholds 1.0 and 1.2.
  EXPECT_NEAR(t.delayScale(), 0.5, 1e-9);
  EXPECT_NEAR(t.getStatus().UsedFrac, 1.1, 1e-9);
  t.quotaBytes = 0;
  EXPECT_EQ(t.getStatus().UsedFrac, 1);
  EXPECT_EQ(t.delayScale(), 1);
  t.unflushedBytes = t.remoteUsedBytes = 0;
  EXPECT_EQ(t.getStatus().UsedFrac, 0);
  EXPECT_EQ(t.delayScale(), 0);

  auto low = newQuotaBackpressureTracker(-1, 1);
  ASSERT_FALSE(low.ok());
  EXPECT_EQ(low.error().Message(), "minThreshold=-1.000000 < 0.0");
  auto order = newQuotaBackpressureTracker(1.2, 1.0);
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().Message(), "maxThreshold=1.000000 < minThreshold=1.200000");
  EXPECT_TRUE(newQuotaBackpressureTracker(2.0, 3.0).ok());
}

const oxbeam1::UserOrTeamID kTrackedUser = oxbeam1::MakeTestUID(1).AsUserOrTeam();
const oxbeam1::UserOrTeamID kTeam = oxbeam1::MakeTestTeamID(2).AsUserOrTeam();

// Builds a journal tracker with a share of 0.5, which applies twice: to each hard cap, and to used
// plus free units. A byteLimit of 1000 thus gives a cap of 500, reached once used plus free is
// 1000.
journalTracker mustJournal(int64_t byteLimit, int64_t fileLimit, int64_t freeBytes,
                           int64_t freeFiles) {
  auto j = newJournalTracker(0.5, 0.95, 1.0, 1.2, 0.5, byteLimit, fileLimit, freeBytes, freeFiles);
  EXPECT_TRUE(j.ok()) << j.error().Message();
  return std::move(j).value();
}

TEST(JournalTracker, CapsAreRounded) {
  auto j = newJournalTracker(0.5, 0.95, 1.0, 1.2, 0.85, 200LL << 30, 6'000'000,
                             std::numeric_limits<int64_t>::max() / 2, 1LL << 40);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(j.value().byteTracker().getStatus().Limit, 182'536'110'080);
  EXPECT_EQ(j.value().fileTracker().getStatus().Limit, 5'100'000);
  EXPECT_EQ(shareOfLimit(3, 0.5), 2);
  EXPECT_EQ(shareOfLimit(std::numeric_limits<int64_t>::max(), 1.0), int64_t(kMaxLimit));
}

TEST(JournalTracker, QuotaUsageSaturatesOnAHugeServerFigure) {
  journalTracker j = mustJournal(1000, 100, 1000, 100);
  (void)j.onEnable(10, 10, 1, kTrackedUser);  // 10 bytes not yet flushed
  // 10 + (max - 5) would pass the int64 maximum by 5, so the sum stops there. The 10 unflushed
  // bytes survive the update, as the 110 below shows.
  j.updateRemote(std::numeric_limits<int64_t>::max() - 5, 1000, kTrackedUser);
  EXPECT_EQ(j.getQuotaInfo(kTrackedUser).first, std::numeric_limits<int64_t>::max());
  j.updateRemote(100, 1000, kTrackedUser);
  EXPECT_EQ(j.getQuotaInfo(kTrackedUser).first, 110);
}

TEST(JournalTracker, ConstructorErrorsComeFromTheFirstBadPart) {
  struct Case {
    double minT, maxT, qMin, qMax, frac;
    int64_t freeBytes, freeFiles;
    std::string want;
  };
  // The first two rows also have a bad quota threshold, which shows that the byte and file
  // trackers are checked before the quota.
  const std::vector<Case> cases = {
      {0.6, 0.5, -1, 0, 0.5, 10, 10, "maxThreshold=0.500000 < minThreshold=0.600000"},
      {0.5, 0.9, -1, 0, 0.5, 10, -1, "initialFree=-1 < 0"},
      {0.5, 0.9, -1, 0, 0.5, 10, 10, "minThreshold=-1.000000 < 0.0"},
      {0.5, 0.9, 1.3, 1.2, 0.5, 10, 10, "maxThreshold=1.200000 < minThreshold=1.300000"},
  };
  for (const auto& c : cases) {
    auto j = newJournalTracker(c.minT, c.maxT, c.qMin, c.qMax, c.frac, 100, 100, c.freeBytes,
                               c.freeFiles);
    ASSERT_FALSE(j.ok()) << c.want;
    EXPECT_EQ(j.error().Message(), c.want);
  }
}

TEST(JournalTracker, FailedFileReservationRollsBytesBack) {
  auto j = mustJournal(1000, 10, 2000, 2);  // byte limit 500, file limit 1
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  cancel();
  // One file fits and two are asked for, so the call fails as a whole: the 100 bytes must not stay
  // reserved, and the byte count is 500 afterwards.
  auto r = j.reserve(ctx, 100, 2);
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.availableBytes, 500);
  EXPECT_EQ(r.availableFiles, 1);
  EXPECT_EQ(j.getSemaphoreCounts(), std::make_pair(int64_t{500}, int64_t{1}));

  auto ok = j.reserve(base::Context::Background(), 100, 1);
  EXPECT_FALSE(ok.err);
  EXPECT_EQ(ok.availableBytes, 400);
  EXPECT_EQ(ok.availableFiles, 0);
  auto byteFail = j.reserve(ctx, 401, 1);
  EXPECT_TRUE(byteFail.err);
  EXPECT_EQ(byteFail.availableBytes, 400);
  EXPECT_EQ(byteFail.availableFiles, 0);
}

TEST(JournalTracker, AccountsPerChargedUserOrTeam) {
  auto j = mustJournal(1'000'000, 1000, 100'000, 1000);
  auto counts = j.onEnable(1000, 800, 3, kTrackedUser);
  EXPECT_EQ(counts, j.getSemaphoreCounts());
  j.updateRemote(9000, 10'000, kTrackedUser);
  // 800 unflushed + 9000 at the server. The team, with no update of its own, reads as 0 used of
  // the int64 maximum.
  EXPECT_EQ(j.getQuotaInfo(kTrackedUser), std::make_pair(int64_t{9800}, int64_t{10'000}));
  EXPECT_EQ(j.getQuotaInfo(kTeam),
            std::make_pair(int64_t{0}, std::numeric_limits<int64_t>::max()));

  ASSERT_FALSE(j.reserve(base::Context::Background(), 200, 1).err);
  // The commit adds its 200 to the unflushed bytes, 800 + 200 = 1000, while the rolled-back 50
  // leave no trace.
  j.commitOrRollback(200, 1, true, kTrackedUser);
  EXPECT_EQ(j.getQuotaInfo(kTrackedUser).first, 10'000);
  ASSERT_FALSE(j.reserve(base::Context::Background(), 50, 1).err);
  j.commitOrRollback(50, 1, false, kTrackedUser);
  EXPECT_EQ(j.getQuotaInfo(kTrackedUser).first, 10'000);
  auto info = j.getDiskLimitInfo();
  EXPECT_EQ(info.usedBytes, 1200);
  EXPECT_EQ(info.usedFiles, 4);
  EXPECT_EQ(info.limitBytes, 0.5 * (1200 + 100'000));
  // 0.5 × (4 + 1000) = 502 is cut to the cap of 500.
  EXPECT_EQ(info.limitFiles, 500);

  // 100% of the quota is at its lower threshold; a flush lowers the usage.
  EXPECT_EQ(j.getDelayScale(kTrackedUser), 0);
  j.updateRemote(10'000, 10'000, kTrackedUser);
  EXPECT_NEAR(j.getDelayScale(kTrackedUser), 0.5, 1e-9);
  // Flushed bytes leave the unflushed part at once; the server's figure stays at 10,000 until the
  // next updateRemote.
  j.onBlocksFlush(1000, kTrackedUser);
  EXPECT_EQ(j.getQuotaInfo(kTrackedUser).first, 10'000);
  EXPECT_EQ(j.getStatusLine(kTrackedUser),
            "journalBytes=1200, freeBytes=100000, journalFiles=4, freeFiles=1000, "
            "quotaUnflushedBytes=0, quotaRemoteUsedBytes=10000, quotaBytes=10000");

  // The journal's free bytes are the volume's plus what the limiter holds.
  j.updateFree(5000, 3000, 10);
  EXPECT_EQ(j.byteTracker().free(), 5000 + 3000 - 1200);
  EXPECT_EQ(j.fileTracker().free(), 10);

  j.release(1200, 4);
  j.onDisable(0, 0, 0, kTrackedUser);
  auto s = j.getStatus(kTrackedUser);
  EXPECT_EQ(s.ByteStatus.Used, 0);
  EXPECT_EQ(s.FileStatus.Used, 0);
  // The quota account outlives the journal's data: disabling keeps its entry with the last known
  // quota.
  EXPECT_EQ(s.QuotaStatus.QuotaBytes, 10'000);
}

}  // namespace
}  // namespace libtarn
