#include "libob/api/http_args.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

TEST(HTTPArgsTest, EncodesSortedAndEscaped) {
  HTTPArgs args{{"text", S("it's (a) test")}, {"n", I(-3)}, {"b", B(true)}};
  args.Add("a k", S("x&y=z/\xc3\xa9~"));
  EXPECT_EQ(args.EncodeToString(), "a+k=x%26y%3Dz%2F%C3%A9~&b=1&n=-3&text=it%27s+%28a%29+test");
  EXPECT_EQ(HTTPArgs().EncodeToString(), "");
}

TEST(HTTPArgsTest, ValuesAndRawValues) {
  HTTPArgs args{{"b", B(false)}, {"i", I(42)}, {"s", S("x")}};
  EXPECT_EQ(args.ToValues(), (URLValues{{"b", {"0"}}, {"i", {"42"}}, {"s", {"x"}}}));
  // A raw name with several texts goes out once per text, in order.
  EXPECT_EQ(EncodeValues({{"z", {"2", "1"}}, {"a", {"x y"}}, {"e", {}}}), "a=x+y&z=2&z=1");
  EXPECT_EQ(EncodeValues({}), "");
}

}  // namespace
}  // namespace libob
