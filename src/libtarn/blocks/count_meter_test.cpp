/*
 * Drives the meter with a fake clock, so minutes pass only when a test advances them and each
 * figure can be checked exactly.
 */
#include "libtarn/blocks/count_meter.h"

#include <gtest/gtest.h>

namespace libtarn {
namespace {

struct Figures {
  int64_t count;
  double rate1, rate5, rate15, mean;
};

void ExpectFigures(const Meter& m, Figures want) {
  EXPECT_EQ(m.Count(), want.count);
  EXPECT_EQ(m.Rate1(), want.rate1);
  EXPECT_EQ(m.Rate5(), want.rate5);
  EXPECT_EQ(m.Rate15(), want.rate15);
  EXPECT_EQ(m.RateMean(), want.mean);
}

TEST(CountMeterTest, BucketsMoveWithTheClock) {
  base::FakeClock clock;
  auto m = CountMeter::NewCountMeter(clock);
  ExpectFigures(*m, {0, 0, 0, 0, 0});

  m->Mark(3);
  clock.Advance(CountMeter::kTick);
  m->Mark(2);
  ExpectFigures(*m, {5, 2, 5, 5, 5});

  // The 3 leaves the 5-minute sum after five ticks in all, the 15-minute one
  // after fifteen, and always stays in the count.
  clock.Advance(CountMeter::kTick * 4);
  // After five ticks in all the 3 sits in bucket 5, outside the sum of buckets 0 to 4, while the 2
  // sits in bucket 4 and still counts.
  ExpectFigures(*m, {5, 0, 2, 5, 5});
  clock.Advance(CountMeter::kTick * 10);
  // Now the 3 is in bucket 15 and the 2 in bucket 14, the last one the 15-minute sum takes in.
  ExpectFigures(*m, {5, 0, 0, 2, 5});
  clock.Advance(CountMeter::kTick);
  ExpectFigures(*m, {5, 0, 0, 0, 5});
}

TEST(CountMeterTest, SnapshotIsFrozenAndShutdownStopsTicks) {
  base::FakeClock clock;
  auto m = CountMeter::NewCountMeter(clock);
  m->Mark(4);
  std::shared_ptr<const Meter> snap = m->Snapshot();
  m->Mark(6);
  ExpectFigures(*snap, {4, 4, 4, 4, 4});
  ExpectFigures(*snap->Snapshot(), {4, 4, 4, 4, 4});

  base::Event stopped = m->Shutdown();
  EXPECT_TRUE(stopped.IsSet());
  EXPECT_EQ(m->Shutdown(), stopped);
  EXPECT_EQ(clock.ArmedTimers(), 0);
  clock.Advance(CountMeter::kTick);
  // No tick moved the bucket, so the 4 and the 6 are both still in the current minute.
  EXPECT_EQ(m->Rate1(), 10);
}

TEST(CountMeterDeathTest, MarkOnSnapshotIsFatal) {
  MeterSnapshot snap(1, 1, 1, 1, 1);
  EXPECT_DEATH(snap.Mark(1), "Mark called on a MeterSnapshot");
}

}  // namespace
}  // namespace libtarn
