/*
 * Pins the word list by its two ends, its order and its spelling, and checks that the set holds
 * exactly the words of the list.
 */
#include "libob/secwords/secwords.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace libob {
namespace {

TEST(Secwords, ListIsThePublishedOne) {
  EXPECT_EQ(secwords[0], "abandon");
  EXPECT_EQ(secwords[1], "ability");
  EXPECT_EQ(secwords[2046], "zone");
  EXPECT_EQ(secwords[2047], "zoo");
  std::set<std::string_view> words;
  std::set<std::string_view> prefixes;
  for (size_t i = 0; i < secwords.size(); ++i) {
    std::string_view w = secwords[i];
    ASSERT_GE(w.size(), 3u) << w;
    ASSERT_LE(w.size(), 8u) << w;
    for (char c : w) ASSERT_TRUE(c >= 'a' && c <= 'z') << w;
    // Strict ascending order also rules out duplicates, and allows a binary search of the list.
    if (i > 0) {
      ASSERT_LT(secwords[i - 1], w);
    }
    words.insert(w);
    // A three-letter word such as "zoo" is its own prefix. With 2048 distinct prefixes, the first
    // four letters are enough to tell a word.
    prefixes.insert(w.substr(0, 4));
  }
  EXPECT_EQ(words.size(), kSecwordCount);
  EXPECT_EQ(prefixes.size(), kSecwordCount);
}

TEST(Secwords, SetMembershipIsExact) {
  const auto& set = secwordSet();
  EXPECT_EQ(set.size(), kSecwordCount);
  for (std::string_view w : secwords) EXPECT_TRUE(set.at(w));
  EXPECT_TRUE(set.contains("zoo"));
  // Near misses: another case, a leading blank, a word cut short, nothing at all, and a word with
  // a letter added.
  for (const char* not_member : {"Zoo", " zoo", "zo", "", "zoos"}) {
    EXPECT_FALSE(set.contains(not_member)) << not_member;
  }
}

}  // namespace
}  // namespace libob
