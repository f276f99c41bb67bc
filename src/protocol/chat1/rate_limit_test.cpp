/*
 * Checks the exact JSON text of a RateLimit, reading it back, and what the reader tolerates or
 * refuses. Refused input must also leave the target record as it was.
 */
#include "protocol/chat1/rate_limit.h"

#include <gtest/gtest.h>

namespace chat1 {
namespace {

TEST(RateLimitTest, JSONRoundTripInKeyOrder) {
  const RateLimit limit{.Name = "send", .CallsRemaining = 3, .WindowReset = 60, .MaxCalls = -1};
  const std::string json = MarshalJSON(limit);
  EXPECT_EQ(json, R"({"name":"send","callsRemaining":3,"windowReset":60,"maxCalls":-1})");
  RateLimit read;
  ASSERT_FALSE(UnmarshalJSON(json, read));
  EXPECT_EQ(read, limit);
}

TEST(RateLimitTest, LenientOnKeysStrictOnTypes) {
  RateLimit read;
  ASSERT_FALSE(UnmarshalJSON(R"({"maxCalls":5,"other":[1,2]})", read));
  EXPECT_EQ(read, (RateLimit{.MaxCalls = 5}));

  // The kept name would reveal a partial write. Among the inputs, 2147483648 is one above the
  // int32 range and -2147483649 one below it.
  const RateLimit before{.Name = "kept"};
  for (const char* bad :
       {"", "{", "[1]", R"({"name":7})", R"({"maxCalls":"5"})", R"({"maxCalls":1.5})",
        R"({"maxCalls":2147483648})", R"({"windowReset":-2147483649})",
        R"({"callsRemaining":99999999999999999999})", "\"\xff\""}) {
    read = before;
    EXPECT_TRUE(UnmarshalJSON(bad, read)) << bad;
    EXPECT_EQ(read, before) << bad;
  }
  read = before;
  EXPECT_FALSE(UnmarshalJSON("null", read));
  EXPECT_EQ(read, before);
}

TEST(RateLimitTest, DeepNestingIsAnErrorNotACrash) {
  // Recursing once per bracket without a depth limit could exhaust the stack on 200000 levels.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  RateLimit read;
  EXPECT_TRUE(UnmarshalJSON(deep, read));
}

TEST(RateLimitTest, NameIsEscaped) {
  const RateLimit limit{.Name = "a\"q\"\\\n<"};
  RateLimit read;
  ASSERT_FALSE(UnmarshalJSON(MarshalJSON(limit), read));
  EXPECT_EQ(read, limit);
}

TEST(RateLimitTest, NameThatIsNotUTF8StillMarshals) {
  const std::string json = MarshalJSON(RateLimit{.Name = "a\xff"});
  RateLimit read;
  ASSERT_FALSE(UnmarshalJSON(json, read));
  // The byte ff is not valid UTF-8 and comes back as U+FFFD, encoded EF BF BD, so such a name does
  // not survive unchanged.
  EXPECT_EQ(read.Name, "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace chat1
