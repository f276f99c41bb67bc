#include "libob/username/normalized_username.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

TEST(NormalizedUsernameTest, LowerCasesUnicodeAndKeepsBadBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Alice_42", "alice_42"},
      {"\xC3\x89LODIE", "\xC3\xA9lodie"},        // É
      {"\xCE\x91\xCE\x92", "\xCE\xB1\xCE\xB2"},  // Greek capitals
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, outside the BMP
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},                           // invalid and cut-off sequences
      {"\xED\xA0\x80X", "\xED\xA0\x80x"},  // an encoded surrogate is not a character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewNormalizedUsername(c.in).String(), c.want) << c.in;
  }
}

TEST(NormalizedUsernameTest, EqualityAndNil) {
  EXPECT_TRUE(NewNormalizedUsername("Bob").Eq(NewNormalizedUsername("bOB")));
  EXPECT_TRUE(NormalizedUsername().IsNil());
  EXPECT_FALSE(NewNormalizedUsername("x").IsNil());
  EXPECT_EQ(base::Format("%q", NewNormalizedUsername("Bob")), "\"bob\"");
}

}  // namespace
}  // namespace libob
