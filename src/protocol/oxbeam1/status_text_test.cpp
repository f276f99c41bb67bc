#include "protocol/oxbeam1/status_text.h"

#include <gtest/gtest.h>

namespace oxbeam1 {
namespace {

TEST(StatusTextTest, SuccessHasNoTextAndNoError) {
  Status ok{.Code = 0, .Name = "SCOk", .Desc = "all is well"};
  EXPECT_EQ(Error(ok), "");
  EXPECT_TRUE(ToError(ok).ok());
}

TEST(StatusTextTest, FailureText) {
  Status s{.Code = 205, .Name = "SCNotFound", .Desc = "no such user"};
  EXPECT_EQ(Error(s), "no such user (SCNotFound/205)");
  base::Error err = ToError(s);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "no such user (SCNotFound/205)");
}

TEST(StatusTextTest, DescriptionIsTakenLiterally) {
  Status s{.Code = 218, .Name = "SCGeneric", .Desc = "100%d done %s"};
  EXPECT_EQ(ToError(s).Message(), "100%d done %s (SCGeneric/218)");
}

TEST(StatusTextTest, NegativeAndUnnamedCodes) {
  EXPECT_EQ(Error(Status{.Code = -3}), " (/-3)");
}

}  // namespace
}  // namespace oxbeam1
