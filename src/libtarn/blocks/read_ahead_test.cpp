/*
 * Replays sequences of reads against readAheadWindows and compares the range each read asks for.
 * The first test runs a table of cases, each on a fresh object; the second interleaves many files
 * on one object. An expected range depends on the reads before it, so the order within a case
 * matters.
 */
#include "libtarn/blocks/read_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace libtarn {
namespace {

constexpr int64_t kW = readAheadWindows::kWindowBytes;
constexpr int64_t kMiB = 1 << 20;

// Distinct values of n give distinct IDs and so separate streams; the second part of the BlockRef
// stays at its default.
BlockRef File(uint8_t n) {
  std::vector<uint8_t> raw(33, 0);
  raw[0] = 1;  // a valid hash type
  raw[1] = n;
  return BlockRef{*tarnblock::IDFromBytes(raw), {}};
}

TEST(ReadAheadTest, AskedRangesFollowTheReads) {
  struct Read {
    uint8_t file;
    int64_t off, n;
    std::optional<readAheadWindows::range> want;
  };
  struct Case {
    std::string name;
    std::vector<Read> reads;
  };
  // The out-of-order case, in MiB: the first read asks for 1 to 9. The read of 2 to 3 moves the
  // window's end to 11 and asks for 9 to 11. The late read of 1 to 2 leaves the furthest end at 3,
  // so nothing new remains.
  const std::vector<Case> cases = {
      {"a sequential reader asks each byte once",
       {{1, 0, kMiB, {{kMiB, kMiB + kW}}},
        {1, kMiB, kMiB, {{kMiB + kW, 2 * kMiB + kW}}},
        {1, 2 * kMiB, kMiB, {{2 * kMiB + kW, 3 * kMiB + kW}}}}},
      {"reads served out of order ask nothing twice",
       {{1, 0, kMiB, {{kMiB, kMiB + kW}}},
        {1, 2 * kMiB, kMiB, {{kMiB + kW, 3 * kMiB + kW}}},
        {1, kMiB, kMiB, std::nullopt}}},
      {"a first read elsewhere than the start asks nothing",
       {{1, 5 * kMiB, 4096, std::nullopt}, {1, 5 * kMiB + 4096, 4096, {{5 * kMiB + 8192, 5 * kMiB + 8192 + kW}}}}},
      {"a jump far away starts again without asking",
       {{1, 0, kMiB, {{kMiB, kMiB + kW}}},
        {1, 100 * kMiB, 4096, std::nullopt},
        {1, 0, 4096, {{4096, 4096 + kW}}}}},
      {"files keep their own windows",
       {{1, 0, kMiB, {{kMiB, kMiB + kW}}}, {2, 0, kMiB, {{kMiB, kMiB + kW}}}, {1, kMiB, kMiB, {{kMiB + kW, 2 * kMiB + kW}}}}},
      {"a read from the start again asks again",
       {{1, 0, kMiB, {{kMiB, kMiB + kW}}}, {1, kMiB, kMiB, {{kMiB + kW, 2 * kMiB + kW}}}, {1, 0, kMiB, {{kMiB, kMiB + kW}}}}},
      {"random reads near each other ask nothing until one goes on from the furthest",
       {{1, 100 * kMiB, 4096, std::nullopt},
        {1, 103 * kMiB, 4096, std::nullopt},
        {1, 98 * kMiB, 4096, std::nullopt},
        {1, 103 * kMiB + 4096, 4096, {{103 * kMiB + 8192, 103 * kMiB + 8192 + kW}}}}},
      {"a jump away from a sequence asks nothing for reads near it",
       {{1, 0, kMiB, {{kMiB, kMiB + kW}}},
        {1, 100 * kMiB, 4096, std::nullopt},
        {1, 101 * kMiB, 4096, std::nullopt},
        {1, 99 * kMiB, 4096, std::nullopt}}},
      {"an empty read asks nothing", {{1, 0, 0, std::nullopt}, {1, 0, 10, {{10, 10 + kW}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readAheadWindows windows;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      SCOPED_TRACE(i);
      const Read& r = c.reads[i];
      const std::optional<readAheadWindows::range> got = windows.next(File(r.file), r.off, r.n);
      // Asserted, so that *r.want is not read when only one side has a range.
      ASSERT_EQ(got.has_value(), r.want.has_value());
      if (got) {
        EXPECT_EQ(*got, *r.want) << got->start << ".." << got->end;
      }
    }
  }
}

// Readers of many files at once, each in sequence, each keep their window
// wherever the table keeps it.
TEST(ReadAheadTest, ManyFilesReadTogetherKeepTheirWindows) {
  readAheadWindows windows;
  constexpr uint8_t kFiles = 32;
  for (int64_t step = 0; step < 3; ++step) {
    // Files are the inner loop, so 31 reads of other files fall between two reads of the same one.
    for (uint8_t f = 0; f < kFiles; ++f) {
      SCOPED_TRACE(std::to_string(f) + " at step " + std::to_string(step));
      const std::optional<readAheadWindows::range> got = windows.next(File(f), step * kMiB, kMiB);
      ASSERT_TRUE(got.has_value());
      // The first read asks from its own end, later ones from where the last window ended: step 1
      // reads 1 to 2 MiB and asks for 9 to 10 MiB.
      EXPECT_EQ(*got, (readAheadWindows::range{step * kMiB + (step == 0 ? kMiB : kW), (step + 1) * kMiB + kW}));
    }
  }
}

}  // namespace
}  // namespace libtarn
