/*
 * Checks the suffix text that tagged contexts produce and how tags are layered and converted. A
 * tag only names a key, and the value is looked up in the context when the suffix is built, so the
 * tests set values and tags separately. Deriving a context leaves its parent unchanged, which lets
 * a test compare the two afterwards.
 */
#include "logger/tags.h"

#include <gtest/gtest.h>

#include "base/rpc_tags.h"

namespace logger {
namespace {

constexpr base::ContextKey<std::string> kKeyA{"a"};
constexpr base::ContextKey<std::string> kKeyB{"b"};

TEST(TagsTest, Suffix) {
  base::Context bg = base::Context::Background();
  EXPECT_EQ(TagSuffix(bg), "");
  EXPECT_EQ(TagSuffix(NewContextWithLogTags(bg, {})), "");
  EXPECT_EQ(TagSuffix(NewContextWithLogTags(bg, {{TagKey(kKeyA), "A"}})), " [tags:]") << "values all missing";

  base::Context ctx = bg.WithValue(kKeyA, std::string("1")).WithValue(kKeyB, std::string("2"));
  ctx = NewContextWithLogTags(ctx, {{TagKey(kKeyA), "A"}, {TagKey(kKeyB), "B"}});
  std::string suffix = TagSuffix(ctx);
  // Typed keys sort by the address of the key object, so the order of A and B is not fixed and
  // both are accepted.
  EXPECT_TRUE(suffix == " [tags:A=1,B=2]" || suffix == " [tags:B=2,A=1]") << suffix;
}

TEST(TagsTest, NewTagsReplaceWithoutTouchingTheParent) {
  base::Context ctx = base::Context::Background().WithValue(kKeyA, std::string("v"));
  base::Context parent = NewContextWithLogTags(ctx, {{TagKey(kKeyA), "OLD"}});
  // Both maps use the same key, so NEW takes the place of OLD instead of adding a second entry.
  base::Context child = NewContextWithLogTags(parent, {{TagKey(kKeyA), "NEW"}});
  EXPECT_EQ(TagSuffix(child), " [tags:NEW=v]");
  EXPECT_EQ(TagSuffix(parent), " [tags:OLD=v]");
  ASSERT_TRUE(LogTagsFromContext(child).has_value());
  EXPECT_EQ(LogTagsFromContext(child)->size(), 1u);
  EXPECT_FALSE(LogTagsFromContext(ctx).has_value());
}

TEST(TagsTest, ConvertRPCTagsToLogTags) {
  base::Context bg = base::Context::Background();
  base::Context plain = ConvertRPCTagsToLogTags(bg);
  EXPECT_FALSE(LogTagsFromContext(plain).has_value());

  // As the RPC layer leaves a served call's context.
  base::Context call = base::AddRpcTagsToContext(bg, {{"peer", "p1"}, {"op", "%s%n"}});
  base::Context converted = ConvertRPCTagsToLogTags(call);
  EXPECT_FALSE(base::RpcTagsFromContext(converted).has_value()) << "the call's tags are cleared";
  // Named keys sort by name, so op comes before peer; "%s%n" must come out as plain text.
  EXPECT_EQ(TagSuffix(converted), " [tags:op=%s%n,peer=p1]");
  base::Context again = ConvertRPCTagsToLogTags(converted);
  EXPECT_EQ(TagSuffix(again), " [tags:op=%s%n,peer=p1]");
  EXPECT_EQ(LogTagsFromContext(again)->size(), 2u);
}

}  // namespace
}  // namespace logger
