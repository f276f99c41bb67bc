/*
 * Tests of lifetimes, tokens and the two card variants. Time moves only when a test advances its
 * FakeClock, so an hour passes at once and limits can be hit exactly. A base::Error is true when
 * it holds an error, which is why successful Set and Delete calls are checked with EXPECT_FALSE or
 * ASSERT_FALSE.
 */
#include "libob/track/track_cache.h"

#include <gtest/gtest.h>

#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"

namespace libob {
namespace {

using base::kMinute;

// The cache only holds outcomes; a stand-in pointer shows which one comes back.
std::shared_ptr<IdentifyOutcome> Outcome(const std::shared_ptr<int>& owner) {
  // The aliasing constructor shares ownership with the int but points to it under another type.
  // IdentifyOutcome is only declared here, so the pointer may be compared but not dereferenced;
  // the last release frees the int.
  return std::shared_ptr<IdentifyOutcome>(owner, reinterpret_cast<IdentifyOutcome*>(owner.get()));
}

TEST(TrackCacheTest, TokensLastAnHourFromInsertionWhateverTheReads) {
  base::FakeClock clock;
  TrackCache cache(clock);
  auto owner = std::make_shared<int>(1);
  base::Result<std::string> token = cache.Insert(Outcome(owner));
  ASSERT_TRUE(token.ok());
  // A read every minute would keep the entry alive if reads renewed its age. The last read is at
  // minute 59, and the next step of 2 goes to 61, past the hour.
  for (int minute = 1; minute <= 59; ++minute) {
    clock.Advance(kMinute);
    base::Result<std::shared_ptr<IdentifyOutcome>> got = cache.Get(*token);
    ASSERT_TRUE(got.ok()) << "minute " << minute;
    EXPECT_EQ(got->get(), Outcome(owner).get());
  }
  clock.Advance(2 * kMinute);
  base::Result<std::shared_ptr<IdentifyOutcome>> late = cache.Get(*token);
  EXPECT_TRUE(base::isType<IdentifyTimeoutError>(late.error()));
  EXPECT_EQ(late.error().Message(), "Identification expired.");
  // A lapsed entry counts as absent for Delete too.
  EXPECT_TRUE(base::isType<NotFoundError>(cache.Delete(*token)));
  cache.Shutdown();
}

TEST(TrackCacheTest, EachInsertDrawsAFreshToken) {
  base::FakeClock clock;
  TrackCache cache(clock);
  auto owner = std::make_shared<int>(1);
  base::Result<std::string> a = cache.Insert(Outcome(owner));
  base::Result<std::string> b = cache.Insert(Outcome(owner));
  // Checked before the tokens are dereferenced below.
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Both tokens name the same outcome, yet deleting one must leave the other usable.
  EXPECT_FALSE(cache.Delete(*a));
  EXPECT_TRUE(base::isType<IdentifyTimeoutError>(cache.Get(*a).error()));
  EXPECT_TRUE(cache.Get(*b).ok());
  cache.Shutdown();
}

TEST(UserCardCacheTest, TheFlagSelectsTheVariantAndDeleteTakesOnlyTheFlaggedOne) {
  base::FakeClock clock;
  UserCardCache cache(clock, 5 * kMinute);
  oxbeam1::UserCard card;
  card.Uid = oxbeam1::MakeTestUID(3);
  card.FullName = "Unflagged";
  ASSERT_FALSE(cache.Set(card, false));

  base::Result<std::optional<oxbeam1::UserCard>> flagged = cache.Get(card.Uid, true);
  ASSERT_TRUE(flagged.ok());
  EXPECT_FALSE(flagged->has_value());
  // The unflagged card is in the cache, but Delete looks only for the flagged one.
  EXPECT_TRUE(base::isType<NotFoundError>(cache.Delete(card.Uid)));

  card.FullName = "Flagged";
  ASSERT_FALSE(cache.Set(card, true));
  EXPECT_FALSE(cache.Delete(card.Uid));
  base::Result<std::optional<oxbeam1::UserCard>> kept = cache.Get(card.Uid, false);
  ASSERT_TRUE(kept.ok() && kept->has_value());
  // The second Set used the other key, so it neither replaced this card nor exposed it to Delete.
  EXPECT_EQ((*kept)->FullName, "Unflagged");
  cache.Shutdown();
}

// Copies are checked both ways: changing the card after Set, and changing the one that Get
// returned, must both leave the stored Bio alone.
TEST(UserCardCacheTest, CardsAreCopiesAndLapseAfterTheirAge) {
  base::FakeClock clock;
  UserCardCache cache(clock, 5 * kMinute);
  oxbeam1::UserCard card;
  card.Uid = oxbeam1::MakeTestUID(4);
  card.Bio = "stored";
  ASSERT_FALSE(cache.Set(card, true));
  card.Bio = "changed by the caller";
  base::Result<std::optional<oxbeam1::UserCard>> got = cache.Get(card.Uid, true);
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ((*got)->Bio, "stored");
  (*got)->Bio = "changed again";
  EXPECT_EQ((*cache.Get(card.Uid, true))->Bio, "stored");

  // One tick beyond the five minutes, so the entry is past its age whichever way the exact limit
  // is treated.
  clock.Advance(5 * kMinute + base::Duration(1));
  got = cache.Get(card.Uid, true);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
  cache.Shutdown();
}

// Pins the key format, in which the flag's suffix keeps a user's two cards apart.
TEST(UserCardCacheTest, KeysNameTheUserAndTheFlag) {
  EXPECT_EQ(UserCardKey(oxbeam1::UID("abc"), true), "abc:1");
  EXPECT_EQ(UserCardKey(oxbeam1::UID("abc"), false), "abc:0");
}

}  // namespace
}  // namespace libob
