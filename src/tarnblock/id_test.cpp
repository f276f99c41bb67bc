/*
 * Exercises the ID makers, VerifyID, parsing and std::hash<ID>. Fixed entropy sources make the
 * random makers predictable, so an ID's place in a range can be compared with exact numbers, while
 * failing and short sources show that errors reach the caller. BigEndian turns a number into the
 * bytes to draw, and PlaceOf reads the number back out of the resulting ID.
 */
#include "tarnblock/id.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/nullable.h"
#include "crypto/entropy/testing/fixed_source.h"
#include "tarnhash/errors.h"

namespace tarnblock {
namespace {

using entropy::testing::FailingSource;
using entropy::testing::FixedSource;

TEST(BlockIDTest, PermanentIDsVerify) {
  const base::Bytes block = base::Bytes::FromString("encoded block");
  const ID id = *MakePermanentID(block);
  EXPECT_EQ(id, *MakePermanentID(block));
  EXPECT_EQ(id.hash(), *tarnhash::DefaultHash(block));
  EXPECT_TRUE(VerifyID(block, id).ok());

  base::Bytes changed = block;
  changed[3] ^= 1;
  base::Error err = VerifyID(changed, id);
  const auto* mismatch = base::errorAs<tarnhash::HashMismatchError>(err);
  ASSERT_NE(mismatch, nullptr);
  // ExpectedH is the hash computed from the bytes handed in and ActualH the one inside the ID,
  // which is easily read the other way round.
  EXPECT_EQ(mismatch->ExpectedH, *tarnhash::DefaultHash(changed));
  EXPECT_EQ(mismatch->ActualH, id.hash());
  // A default ID holds no valid hash, so the error is about the hash itself and not a mismatch.
  EXPECT_TRUE(base::causeIs<tarnhash::InvalidHashError>(VerifyID(block, ID())));
}

TEST(BlockIDTest, TemporaryIDsAreRandom) {
  const ID a = *MakeTemporaryID();
  const ID b = *MakeTemporaryID();
  // 33 bytes are the type byte 0x01 and a 32-byte digest.
  EXPECT_EQ(a.bytes().size(), 33u);
  EXPECT_EQ(a.bytes()[0], 0x01);
  EXPECT_NE(a, b);

  FailingSource failing(base::NewError("no entropy"));
  EXPECT_EQ(MakeTemporaryID(failing).error().Message(), "no entropy");
}

// The first 8 digest bytes of an ID drawn with the random number r.
uint64_t PlaceOf(const ID& id) {
  uint64_t v = 0;
  // Index 0 is the type byte, so the digest starts at index 1.
  for (int i = 1; i <= 8; ++i) v = v << 8 | id.bytes()[i];
  return v;
}

// The eight bytes to feed a FixedSource so that MakeRandomIDInRange draws exactly r.
std::vector<uint8_t> BigEndian(uint64_t r) {
  std::vector<uint8_t> out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(r >> (8 * i)));
  return out;
}

// Each row gives a range, the number drawn and the expected first 8 digest bytes. For [0.5, 0.75)
// the width is 2^62: r = 2^63 lands halfway, and the largest r, rounded down, lands one below the
// end at 0xC000000000000000.
TEST(BlockIDTest, RandomIDInRange) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    double start, end;
    uint64_t r;
    uint64_t place;
  };
  const std::vector<Case> cases = {
      {0.5, 0.75, 0, 0x8000000000000000},
      {0.5, 0.75, kMax, 0xBFFFFFFFFFFFFFFF},  // never the end of the range itself
      {0.5, 0.75, 0x8000000000000000, 0xA000000000000000},
      {0.0, 1.0, kMax, kMax},  // the whole space: r itself
      {0.0, 1.0, 12345, 12345},
      {0.0, 0.5, kMax, 0x7FFFFFFFFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Format("[%v, %v) r=%x", c.start, c.end, c.r));
    const std::vector<uint8_t> r = BigEndian(c.r);
    FixedSource rand(r);
    base::Result<ID> id = MakeRandomIDInRange(c.start, c.end, rand);
    ASSERT_TRUE(id.ok()) << id.error().Message();
    ASSERT_EQ(id->bytes().size(), 33u);
    EXPECT_EQ(id->bytes()[0], 0x01);
    EXPECT_EQ(PlaceOf(*id), c.place);
    // What follows the type byte and the 8 place bytes must stay zero.
    for (size_t i = 9; i < 33; ++i) EXPECT_EQ(id->bytes()[i], 0) << i;
  }
  for (int i = 0; i < 100; ++i) {
    // With system entropy the exact place is unknown, but 0.5 × 256 is 0x80 and 0.75 × 256 is
    // 0xC0, so the first digest byte must lie from 0x80 to 0xBF.
    const ID id = *MakeRandomIDInRange(0.5, 0.75);
    EXPECT_GE(id.bytes()[1], 0x80);
    EXPECT_LE(id.bytes()[1], 0xBF);
  }
}

TEST(BlockIDTest, HashesEveryByte) {
  // IDs that differ in one byte each, at its start, middle and end, the
  // placeholders in a range among them.
  std::vector<ID> ids;
  // Index 8 is the last byte that MakeRandomIDInRange fills, 9 the first that it leaves zero, and
  // 32 the end of the ID.
  for (size_t at : {size_t{1}, size_t{8}, size_t{9}, size_t{20}, size_t{32}}) {
    std::vector<uint8_t> bytes(33, 0);
    bytes[0] = 0x01;
    bytes[at] = 0x5a;
    base::Result<ID> id = IDFromBytes(bytes);
    ASSERT_TRUE(id.ok()) << id.error().Message();
    ids.push_back(*id);
  }
  // Over the whole space the place is r itself, so these two IDs differ only in the byte at index
  // 8.
  for (uint64_t r : {uint64_t{1}, uint64_t{2}}) {
    FixedSource rand(BigEndian(r));
    ids.push_back(*MakeRandomIDInRange(0.0, 1.0, rand));
  }
  const std::hash<ID> hash;
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(hash(ids[i]), hash(*IDFromBytes(ids[i].bytes()))) << "equal IDs hash alike";
    for (size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(hash(ids[i]), hash(ids[j])) << i << " and " << j;
  }
}

TEST(BlockIDTest, RandomIDRangeErrors) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Empty, negative, too large and reversed ranges are refused, as are NaN and infinity; NaN fails
  // because its comparisons are false.
  for (auto [start, end] : std::vector<std::pair<double, double>>{
           {0.5, 0.5}, {-0.1, 0.5}, {0.2, 1.1}, {0.7, 0.3}, {nan, 0.5}, {0.1, nan}, {-inf, 0.5}, {0.1, inf}}) {
    EXPECT_EQ(MakeRandomIDInRange(start, end).error().Message(), "Expected range within the interval [0.0, 1.0)")
        << start << " " << end;
  }
  // Three bytes cannot fill the eight needed, and the short read is reported instead of a partly
  // random ID.
  const std::vector<uint8_t> few = {1, 2, 3};
  FixedSource short_source(few);
  EXPECT_EQ(MakeRandomIDInRange(0, 1, short_source).error().Message(),
            "Unexpected short read from crypto.rand.Read()");
}

TEST(BlockIDTest, ParsesThroughTheHash) {
  const ID id = *MakePermanentID(base::AsBytes("x"));
  EXPECT_EQ(*IDFromString(id.String()), id);
  EXPECT_EQ(*IDFromBytes(id.bytes()), id);
  // 32 bytes are one short of a type byte with its digest.
  EXPECT_TRUE(base::causeIs<tarnhash::InvalidHashError>(IDFromBytes(base::Bytes(32, 1)).error()));
  EXPECT_FALSE(IDFromString("xyz").ok());
  ID target = id;
  // The returned error tests true when set, and a failed parse must leave the target as it was.
  EXPECT_TRUE(target.UnmarshalText("zz"));
  EXPECT_EQ(target, id);
}

}  // namespace
}  // namespace tarnblock
