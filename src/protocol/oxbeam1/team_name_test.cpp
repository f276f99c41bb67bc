#include "protocol/oxbeam1/team_name.h"

#include <gtest/gtest.h>

#include "protocol/oxbeam1/team_role.h"

namespace oxbeam1 {
namespace {

TeamName MustParse(std::string_view s) {
  base::Result<TeamName> n = TeamNameFromString(s);
  EXPECT_TRUE(n.ok()) << s << ": " << n.error().Message();
  return n.ok() ? *n : TeamName{};
}

constexpr const char* kLengthError = "team names must be between 2 and 16 characters long";

TEST(TeamNameTest, Parse) {
  struct Case {
    const char* text;
    const char* printed;  // null: fails with `error`
    const char* error;
  };
  const Case cases[] = {
      {"Alpha.Beta_1", "alpha.beta_1", nullptr},
      {"abc", "abc", nullptr},
      {"a-b.x!", "a-b.x!", nullptr},
      {"ABCDEFGHIJKLMNOP", "abcdefghijklmnop", nullptr},
      {"abcdefghijklmnopq", nullptr, kLengthError},
      {"-----------------", nullptr, kLengthError},
      {"a", nullptr, kLengthError},
      {"", nullptr, kLengthError},
      {"abc..def", nullptr, kLengthError},
      {"abc.", nullptr, kLengthError},
      {"--", nullptr, "Bad name component: -- (at pos 0)"},
      {"abc.__", nullptr, "Bad name component: __ (at pos 1)"},
      {"ab.cd.!?", nullptr, "Bad name component: !? (at pos 2)"},
      // What would not print back as "name@team" or in a folder name.
      {"xx.yy@zz", nullptr, "Bad name component: yy@zz (at pos 1)"},
      {"ab:cd", nullptr, "Bad name component: ab:cd (at pos 0)"},
      {"ab.c,d", nullptr, "Bad name component: c,d (at pos 1)"},
      {"ab.c+d", nullptr, "Bad name component: c+d (at pos 1)"},
      {"ab.c&&d", nullptr, "Bad name component: c&&d (at pos 1)"},
      {"ab.c|d", nullptr, "Bad name component: c|d (at pos 1)"},
      {"ab.(cd)", nullptr, "Bad name component: (cd) (at pos 1)"},
      {"ab.c#d", nullptr, "Bad name component: c#d (at pos 1)"},
      {"ab.c d", nullptr, "Bad name component: c d (at pos 1)"},
      {"ab.c\td", nullptr, "Bad name component: c\td (at pos 1)"},
      {"!ab", nullptr, "Bad name component: !ab (at pos 0)"},
      {"//ab", nullptr, "Bad name component: //ab (at pos 0)"},
      {"ab.!c", "ab.!c", nullptr},
      {"_ab.-cd", "_ab.-cd", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<TeamName> n = TeamNameFromString(c.text);
    if (c.printed) {
      ASSERT_TRUE(n.ok()) << n.error().Message();
      EXPECT_EQ(String(*n), c.printed);
    } else {
      ASSERT_FALSE(n.ok());
      EXPECT_EQ(n.error().Message(), c.error);
      EXPECT_FALSE(n.has_value());
    }
  }
}

TEST(TeamNameTest, PartsAndShape) {
  TeamName n = MustParse("Alpha.Beta_1");
  ASSERT_EQ(n.Parts.size(), 2u);
  EXPECT_EQ(n.Parts[0], "alpha");
  EXPECT_EQ(n.Parts[1], "beta_1");
  EXPECT_EQ(Depth(n), 2);
  EXPECT_FALSE(IsRootTeam(n));
  EXPECT_FALSE(IsNil(n));
  EXPECT_EQ(LastPart(n), "beta_1");
  EXPECT_EQ(String(RootAncestorName(n)), "alpha");
  EXPECT_TRUE(IsRootTeam(RootAncestorName(n)));
  EXPECT_TRUE(Eq(n, MustParse("alpha.BETA_1")));
  EXPECT_FALSE(Eq(n, MustParse("alpha")));

  TeamName empty;
  EXPECT_TRUE(IsNil(empty));
  EXPECT_EQ(Depth(empty), 0);
  EXPECT_EQ(LastPart(empty), "");
  EXPECT_TRUE(IsNil(RootAncestorName(empty)));
}

TEST(TeamNameTest, Parent) {
  base::Result<TeamName> p = Parent(MustParse("abc.def"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(String(*p), "abc");

  TeamName root = MustParse("abc");
  p = Parent(root);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "root team has no parent");
  EXPECT_TRUE(Eq(*p, root));

  p = Parent(TeamName{});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "empty team name");
  EXPECT_TRUE(IsNil(*p));
}

TEST(TeamNameTest, AppendChecksAndLowerCasesTheNewPart) {
  TeamName abc = MustParse("abc");
  base::Result<TeamName> n = Append(abc, "x.y");
  ASSERT_FALSE(n.ok()) << "x and y are one letter each";
  EXPECT_EQ(n.error().Message(), kLengthError);

  n = Append(abc, "xx.YY");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(Depth(*n), 3);
  EXPECT_EQ(String(*n), "abc.xx.yy");
  EXPECT_EQ(String(abc), "abc") << "the source is unchanged";

  n = Append(abc, "!!");
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Message(), "Bad name component: !! (at pos 1)");
}

TEST(TeamNameTest, SwapLastPart) {
  base::Result<TeamName> n = SwapLastPart(MustParse("abc.def"), "Ghi");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(String(*n), "abc.ghi");

  TeamName root = MustParse("abc");
  n = SwapLastPart(root, "ghi");
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Message(), "root team has no parent");
  EXPECT_TRUE(Eq(*n, root));
}

TEST(TeamNameTest, RootTeamIDFromSha256) {
  EXPECT_EQ(ToTeamID(MustParse("abc")).String(), "ba7816bf8f01cfea414140de5dae2224");
  EXPECT_EQ(ToTeamID(MustParse("ABC")), ToTeamID(MustParse("abc")));
  // Not parsed, so not lower-cased: the digest still is of the lower-cased text.
  TeamName upper;
  upper.Parts.push_back("ABC");
  EXPECT_EQ(ToTeamID(upper).String(), "ba7816bf8f01cfea414140de5dae2224");
  TeamID sub = ToTeamID(MustParse("abc.def"));
  EXPECT_EQ(sub.String().size(), 32u);
  EXPECT_EQ(sub.String().substr(30), "24") << "the root suffix whatever the depth";
  EXPECT_TRUE(TeamIDFromString(sub.String()).ok());
}

TEST(TeamRoleTest, Compare) {
  EXPECT_FALSE(IsOrAbove(TeamRole::WRITER, TeamRole::ADMIN));
  EXPECT_TRUE(IsOrAbove(TeamRole::OWNER, TeamRole::ADMIN));
  EXPECT_TRUE(IsOrAbove(TeamRole::ADMIN, TeamRole::ADMIN));
  EXPECT_TRUE(IsAdminOrAbove(TeamRole::ADMIN));
  EXPECT_TRUE(IsAdminOrAbove(TeamRole::OWNER));
  EXPECT_FALSE(IsAdminOrAbove(TeamRole::WRITER));
  EXPECT_TRUE(IsReaderOrAbove(TeamRole::READER));
  EXPECT_FALSE(IsReaderOrAbove(TeamRole::NONE));
}

TEST(TeamInviteTypeTest, String) {
  struct Case {
    TeamInviteType t;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {{.C__ = TeamInviteCategory::OXBEAM}, "oxbeam", ""},
      {{.C__ = TeamInviteCategory::EMAIL}, "email", ""},
      {{.C__ = TeamInviteCategory::NONE}, "", ""},
      {{.C__ = static_cast<TeamInviteCategory>(9)}, "", ""},
      {{.C__ = TeamInviteCategory::UNKNOWN, .Unknown__ = "phone"}, "phone", ""},
      {{.C__ = TeamInviteCategory::SBS, .Sbs__ = "twitter"}, "twitter", ""},
      {{.C__ = TeamInviteCategory::UNKNOWN}, "", "unexpected nil value for Unknown__"},
      {{.C__ = TeamInviteCategory::SBS}, "", "unexpected nil value for Sbs__"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<std::string> s = String(c.t);
    EXPECT_EQ(s.error().Message(), c.error);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, c.text);
  }
}

}  // namespace
}  // namespace oxbeam1
