// The decoder's input and the list growth rule.
#include "codec/input.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/failure.h"
#include "codec/grow.h"
#include "codec/testing/bytes.h"

namespace codec {
namespace {

// The text of the failure `f` raises, or "" when it raises none.
template <typename F>
std::string FailureOf(F f) {
  try {
    f();
  } catch (const Failure& failure) {
    return failure.error.Message();
  }
  return "";
}

TEST(Input, UnreadingFromBytes) {
  base::Bytes data = testing::FromHex("01 02");
  Input in;
  in.ResetBytes(data.span());
  EXPECT_EQ(FailureOf([&] { in.Unread(); }), "cannot unread last byte read");
  EXPECT_EQ(in.ReadByte(), 1);
  in.Unread();
  EXPECT_EQ(in.Pos(), 0u);
  EXPECT_EQ(in.ReadByte(), 1);
  uint8_t b = 0;
  EXPECT_TRUE(in.TryReadByte(b));
  EXPECT_FALSE(in.TryReadByte(b));  // the end is an answer here, not a failure
  EXPECT_EQ(FailureOf([&] { in.ReadByte(); }), "EOF");
}

TEST(Input, UnreadingFromAStream) {
  testing::BytesReader stream(testing::FromHex("0a 0b 0c"), 1);
  Input in;
  in.ResetStream(&stream);
  EXPECT_EQ(FailureOf([&] { in.Unread(); }), "cannot unread - nothing has been read");
  EXPECT_EQ(in.ReadByte(), 0x0a);
  in.Unread();
  EXPECT_EQ(FailureOf([&] { in.Unread(); }), "cannot unread - last byte has not been read");
  size_t token = in.StartTrack();
  EXPECT_EQ(testing::Hex(in.ReadN(2)), "0a 0b");  // the given-back byte comes first
  EXPECT_EQ(testing::Hex(in.StopTrack(token)), "0a 0b");
  EXPECT_EQ(in.Pos(), 2u);
  EXPECT_EQ(FailureOf([&] { in.ReadN(2); }), "unexpected EOF");
}

TEST(Grow, CapacitiesFromTheRule) {
  struct Case {
    size_t old_capacity, element_size, more, want;
  };
  const Case cases[] = {{0, 1, 5, 16}, {100, 1, 10, 256}, {5000, 1, 1, 8768}, {2000, 16, 1, 2560},
                        {10, 4, 1, 32},  {20000, 1, 1, 25024}, {10000, 1, 1, 15040}};
  for (const Case& c : cases) {
    EXPECT_EQ(growCap(c.old_capacity, c.element_size, c.more), c.want)
        << c.old_capacity << " " << c.element_size << " " << c.more;
  }
}

}  // namespace
}  // namespace codec
