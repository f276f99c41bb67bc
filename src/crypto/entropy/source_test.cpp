/*
 * Checks how ReadFull joins short reads and reports the three ways a source can stop, using
 * scripted sources, and that the system source gives differing output.
 */
#include "crypto/entropy/source.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/entropy/testing/fixed_source.h"

namespace entropy {
namespace {

using testing::FailingSource;
using testing::FixedSource;

TEST(ReadFullTest, FillsAcrossShortReadsAndReadsNoFurther) {
  std::vector<uint8_t> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  // Chunks of 7 do not divide 32: the reads give 7, 7, 7, 7 and then 4, where ReadFull must ask
  // for no more than is left.
  FixedSource source(bytes, 7);
  std::vector<uint8_t> out(32);
  ASSERT_TRUE(ReadFull(source, out).ok());
  EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32));
  EXPECT_EQ(source.consumed(), 32u);
}

TEST(ReadFullTest, EndsOfTheSource) {
  std::vector<uint8_t> out(32);
  FixedSource empty({}, 8);
  EXPECT_EQ(ReadFull(empty, out), base::EndOfStream());
  // One byte short: 8, 8, 8 and 7 arrive before the end, so the error differs from the empty
  // source's.
  FixedSource short_source(std::vector<uint8_t>(31, 1), 8);
  const base::Error err = ReadFull(short_source, out);
  EXPECT_TRUE(base::isType<UnexpectedEndError>(err));
  EXPECT_EQ(err.Message(), "unexpected EOF");
  const base::Error broken = base::NewError("broken");
  FailingSource failing(broken);
  EXPECT_EQ(ReadFull(failing, out), broken);
}

TEST(SystemSourceTest, GivesFreshBytes) {
  std::vector<uint8_t> a(32), b(32);
  ASSERT_TRUE(ReadFull(System(), a).ok());
  ASSERT_TRUE(ReadFull(System(), b).ok());
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace entropy
