/*
 * Checks the text forms and comparisons of user versions, version vectors and chain locations. The
 * comparisons that should fail mostly change one field at a time, so that each field is shown to
 * count.
 */
#include "protocol/oxbeam1/user_version.h"

#include <gtest/gtest.h>

namespace oxbeam1 {
namespace {

const UID kVersionUid("00000000000000000000000000000019");

TEST(UserVersionTest, Texts) {
  UserVersion first{.Uid = kVersionUid, .EldestSeqno = 1};
  EXPECT_EQ(String(first), "00000000000000000000000000000019%1");
  EXPECT_EQ(PercentForm(first), "00000000000000000000000000000019");
  // An eldest number other than 1 must show up in the percent form, here as %12.
  UserVersion later{.Uid = kVersionUid, .EldestSeqno = 12};
  EXPECT_EQ(PercentForm(later), "00000000000000000000000000000019%12");
  EXPECT_TRUE(Eq(first, UserVersion{.Uid = kVersionUid, .EldestSeqno = 1}));
  EXPECT_FALSE(Eq(first, later));
  EXPECT_FALSE(Eq(first, UserVersion{.Uid = UID("00000000000000000000000000000000"), .EldestSeqno = 1}));
}

TEST(UserVersionVectorTest, Equal) {
  struct Case {
    UserVersionVector a, b;
    bool equal;
  };
  // The first row differs only in the fourth field, 4 against 9, and must still be equal. The next
  // two rows hold identical vectors that are unequal because of their zeros.
  const Case cases[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 9}, true},
      {{1, 0, 3, 0}, {1, 0, 3, 0}, false},  // sig hints unset on both sides
      {{0, 0, 0, 0}, {0, 0, 0, 0}, false},
      {{1, 2, 3, 0}, {1, 2, 4, 0}, false},
      {{1, 2, 3, 0}, {2, 2, 3, 0}, false},
      {{1, 2, 3, 0}, {1, 5, 3, 0}, false},
  };
  for (const Case& c : cases) {
    // Both orders are tried, since the result must be symmetric.
    EXPECT_EQ(Equal(c.a, c.b), c.equal);
    EXPECT_EQ(Equal(c.b, c.a), c.equal);
  }
}

TEST(SigChainLocationTest, Compare) {
  SigChainLocation pub5{.Seqno = 5, .SeqType = SeqType::PUBLIC};
  SigChainLocation pub6{.Seqno = 6, .SeqType = SeqType::PUBLIC};
  // Same number as pub5 but another type, so neither location may count as less than or equal to
  // the other.
  SigChainLocation priv5{.Seqno = 5, .SeqType = SeqType::SEMIPRIVATE};
  EXPECT_TRUE(Eq(pub5, pub5));
  EXPECT_FALSE(Eq(pub5, priv5));
  EXPECT_TRUE(LessThanOrEqualTo(pub5, pub6));
  EXPECT_TRUE(LessThanOrEqualTo(pub5, pub5));
  EXPECT_FALSE(LessThanOrEqualTo(pub6, pub5));
  EXPECT_FALSE(LessThanOrEqualTo(pub5, priv5));
  EXPECT_FALSE(LessThanOrEqualTo(priv5, pub5));
}

}  // namespace
}  // namespace oxbeam1
