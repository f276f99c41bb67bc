/*
 * Checks how writes and truncates combine into a collapsed list, and how a single range is
 * encoded. Lists are compared as short text, where 10+5 is a write of 5 bytes at 10 and T50 a
 * truncate to 50. Fixed cases pin exact results; the random test checks the list's rules after
 * every addition instead.
 */
#include "libtarn/data/write_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "codec/testing/bytes.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using Ranges = std::vector<WriteRange>;

// len must not be 0 here, since a range of length 0 is a truncate.
WriteRange W(uint64_t off, uint64_t len) { return WriteRange{off, len, {}}; }
WriteRange T(uint64_t off) { return WriteRange{off, 0, {}}; }

std::string Text(const Ranges& rs) {
  std::string out = "[";
  for (const WriteRange& r : rs) {
    // out starts as "[", so a size above 1 means a range has been printed already.
    if (out.size() > 1) out += ", ";
    out += r.isTruncate() ? base::Format("T%d", r.Off) : base::Format("%d+%d", r.Off, r.Len);
  }
  return out + "]";
}

// start has to be collapsed already, because addToCollapsedWriteRange searches it by halves.
Ranges AddAll(Ranges start, const Ranges& adds) {
  for (const WriteRange& r : adds) start = addToCollapsedWriteRange(std::move(start), r);
  return start;
}

TEST(WriteRangeTest, AddToCollapsed) {
  // Adding 40+30 to [0+50, T50] ends at 70, past both, so they merge into 0+70 and the truncate
  // moves to 70. Adding 60+10 reaches only the truncate, so 0+50 stays apart. Adding T80 fills 50
  // to 80: the write ending at 50 grows, but one ending at 40 does not touch the gap, which
  // becomes 50+30.
  const struct {
    Ranges start, adds;
    std::string want;
  } cases[] = {
      {{}, {W(10, 5)}, "[10+5]"},
      {{}, {W(10, 5), W(0, 4)}, "[0+4, 10+5]"},
      {{}, {W(10, 5), W(0, 4), W(4, 6)}, "[0+15]"},
      {{W(0, 10)}, {W(20, 5)}, "[0+10, 20+5]"},
      {{W(0, 10)}, {W(20, 5), W(10, 10)}, "[0+25]"},
      {{W(0, 100)}, {T(50)}, "[0+50, T50]"},
      {{W(0, 100)}, {T(0)}, "[T0]"},
      {{W(0, 50), T(50)}, {W(40, 30)}, "[0+70, T70]"},
      {{W(0, 50), T(50)}, {W(60, 10)}, "[0+50, 60+10, T70]"},
      {{W(0, 50), T(50)}, {T(80)}, "[0+80, T80]"},
      {{W(0, 40), T(50)}, {T(80)}, "[0+40, 50+30, T80]"},
      {{T(50)}, {T(20)}, "[T20]"},
      {{T(50)}, {T(80)}, "[50+30, T80]"},
      {{T(5)}, {T(5)}, "[T5]"},
      {{T(50)}, {W(10, 5)}, "[10+5, T50]"},
      {{}, {T(7)}, "[T7]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(AddAll(c.start, c.adds)), c.want) << Text(c.start) << " + " << Text(c.adds);
  }
}

TEST(WriteRangeTest, Affects) {
  // W(0, 5) covers bytes 0 to 4: it does not reach past T(5), yet it touches W(5, 1), which starts
  // where it ends.
  const struct {
    WriteRange a, b;
    bool want;
  } cases[] = {
      {T(5), T(9), true},     {T(5), W(0, 6), true},  {T(5), W(0, 5), false},  {W(0, 6), T(5), true},
      {W(0, 5), T(5), false}, {W(0, 5), W(5, 1), true}, {W(5, 1), W(0, 5), true}, {W(0, 5), W(6, 1), false},
      {W(2, 2), W(0, 10), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.Affects(c.b), c.want) << Text({c.a}) << " affects " << Text({c.b});
  }
  EXPECT_EQ(W(UINT64_MAX, 2).End(), 1u) << "ends wrap";
}

TEST(WriteRangeTest, Coalesce) {
  EXPECT_EQ(Text(coalesceWrites({}, W(3, 4))), "[3+4]");
  // The merged write runs from 0 to 25, so the truncate moves from 12 to 25.
  const Ranges run = {W(0, 10), T(12)};
  EXPECT_EQ(Text(coalesceWrites(run, W(5, 20))), "[0+25, T25]");
}

TEST(WriteRangeDeathTest, ProgrammingErrors) {
  EXPECT_DEATH((void)T(7).End(), "Truncates don't have an end");
  EXPECT_DEATH((void)coalesceWrites({}, T(3)), "coalesceWrites cannot be called with a new truncate\\.");
}

TEST(WriteRangeTest, Encoding) {
  auto c = tarncodec::NewCodecMsgpack();
  EXPECT_EQ(codec::testing::Hex(*c->Encode(W(1, 2))), "82 a1 6c 02 a1 6f 01");
  EXPECT_EQ(codec::testing::Hex(*c->Encode(T(9))), "81 a1 6f 09");
  WriteRange back;
  // Decode's result is false on success. With no length in the map Len stays 0, which makes this a
  // truncate.
  ASSERT_FALSE(c->Decode(codec::testing::FromHex("82 a1 6f 09 a1 7a 03"), &back));
  EXPECT_EQ(back.Off, 9u);
  EXPECT_TRUE(back.isTruncate());
  EXPECT_EQ(codec::testing::Hex(*c->Encode(back)), "82 a1 6f 09 a1 7a 03") << "unknown keys are kept";
}

// Random additions keep the list collapsed, and adding the last range again
// changes nothing.
TEST(WriteRangeTest, RandomAdditionsStayCollapsed) {
  // The seed differs on each run; the trace prints it on failure so that the run can be repeated.
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; ++round) {
    Ranges list;
    for (int step = 0; step < 40; ++step) {
      const uint64_t off = rng() % 200;
      // About one range in five is a truncate. The added 1 keeps a write's length above 0, and
      // offsets below 200 make overlaps frequent.
      const WriteRange r = rng() % 5 == 0 ? T(off) : W(off, 1 + rng() % 30);
      const Ranges before = list;
      list = addToCollapsedWriteRange(list, r);
      const std::string at = Text(before) + " + " + Text({r}) + " = " + Text(list);
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].isTruncate()) {
          EXPECT_EQ(i, list.size() - 1) << "a truncate is only last: " << at;
          // Skips the checks below, as End() would stop the program for a truncate.
          continue;
        }
        if (i > 0) {
          EXPECT_LE(list[i - 1].Off, list[i].Off) << "sorted: " << at;
        }
        if (i + 1 < list.size() && !list[i + 1].isTruncate()) {
          // Strictly less, because writes with end equal to the next offset should have been
          // merged.
          EXPECT_LT(list[i].End(), list[i + 1].Off) << "writes never touch: " << at;
        }
      }
      EXPECT_EQ(Text(addToCollapsedWriteRange(list, r)), Text(list)) << "re-adding changes nothing: " << at;
      // Ends at the first bad step, since later ones would build on a broken list.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace libtarn
