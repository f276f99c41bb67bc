/*
 * These tests pass results between threads and check that the first Put wins, that an ended
 * context stops a waiting Take, and that a second Take dies.
 */
#include "base/hand_off.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace base {
namespace {

TEST(HandOffTest, ValueReachesWaitingConsumer) {
  HandOff<std::unique_ptr<std::string>> slot;
  // The lambda's copy of slot shares one state with the consumer's, and Put is const, so no
  // mutable is needed.
  std::thread producer([slot] { slot.Put(std::make_unique<std::string>("block")); });
  auto [ctx, cancel] = Context::Background().WithTimeout(kSecond * 60);
  Result<std::unique_ptr<std::string>> got = slot.Take(ctx);
  producer.join();
  cancel();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(**got, "block") << "move-only values pass";
}

TEST(HandOffTest, FirstResultWins) {
  HandOff<int> slot;
  Error failure = NewError("no such block");
  EXPECT_TRUE(slot.Put(failure));
  EXPECT_FALSE(slot.Put(7));
  EXPECT_TRUE(slot.Ready().IsSet());
  Result<int> got = slot.Take(Context::Background());
  EXPECT_EQ(got.error(), failure);
  EXPECT_FALSE(got.has_value());
}

TEST(HandOffTest, TakeEndsWithItsContext) {
  FakeClock clock;
  HandOff<int> slot;
  auto [ctx, cancel] = Context::Background().WithTimeout(kSecond, clock);
  Error err;
  std::thread consumer([&, ctx = ctx] { err = slot.Take(ctx).error(); });
  // The clock may advance before the consumer starts waiting; Take then finds the context already
  // ended and returns the same error.
  clock.Advance(kSecond);
  consumer.join();
  EXPECT_EQ(err, DeadlineExceeded());

  // The timed-out Take left the slot untouched, so this is still its first Put.
  slot.Put(3);
  EXPECT_EQ(*slot.Take(ctx), 3) << "a result that is there wins over an ended context";
  cancel();
}

TEST(HandOffDeathTest, SecondTakeIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HandOff<int> slot;
  slot.Put(1);
  ASSERT_TRUE(slot.Take(Context::Background()).ok());
  EXPECT_DEATH(static_cast<void>(slot.Take(Context::Background())), "taken twice");
}

}  // namespace
}  // namespace base
