/*
 * Exercises parsing, comparison, kind tests, conversions and sharding of the IDs, mostly through
 * tables of cases run in a loop. Parser cases pin the exact error text, so rewording a message in
 * ParseId breaks them. IDs that the parser would refuse are built straight from the constructor,
 * which takes any text, to reach the checks that come later. The fatal conversions are covered by
 * a death test.
 */
#include "protocol/oxbeam1/user_or_team_id.h"

#include <gtest/gtest.h>

#include <string>

namespace oxbeam1 {
namespace {

// The four IDs differ only in their last byte, so a different outcome between them can come only
// from the suffix.
const std::string kUser00 = "0123456789abcdef0123456789abcd00";
const std::string kUser19 = "0123456789abcdef0123456789abcd19";
const std::string kTeam = "0123456789abcdef0123456789abcd24";
const std::string kSubteam = "0123456789abcdef0123456789abcd25";

TEST(UIDFromString, Cases) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The rows also fix the order of the checks. The 31-character text ending in d0 has a bad suffix
  // as well, yet the length error is expected. The z row has the right length and suffix, so it
  // gets as far as the hex check. The suffix 00 appears as 0x0 in the message because the number
  // is printed without padding.
  const Case cases[] = {
      {kUser00, ""},
      {kUser19, ""},
      {"0123456789ABCDEF0123456789ABCD19",  // one ID has one text: upper case is refused
       "Bad UID '0123456789ABCDEF0123456789ABCD19': must be lower-case hex"},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz00", "Bad UID 'zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz00': must be lower-case hex"},
      {"0123456789abcdef 123456789abcd00", "Bad UID '0123456789abcdef 123456789abcd00': must be lower-case hex"},
      {"", "Bad UID ''; must be 16 bytes long"},
      {"00", "Bad UID '00'; must be 16 bytes long"},
      {kUser00 + "0", "Bad UID '" + kUser00 + "0'; must be 16 bytes long"},
      {kTeam, "Bad UID '" + kTeam + "': must end in 0x0 or 0x19"},
      {"0123456789abcdef0123456789abcd0", "Bad UID '0123456789abcdef0123456789abcd0'; must be 16 bytes long"},
  };
  for (const Case& c : cases) {
    auto uid = UIDFromString(c.text);
    if (c.error.empty()) {
      // ASSERT leaves the test at the first failure, so the value below is read only from a
      // successful parse.
      ASSERT_TRUE(uid.ok()) << c.text << ": " << uid.error().Message();
      EXPECT_EQ(uid->String(), c.text);
    } else {
      ASSERT_FALSE(uid.ok()) << c.text;
      EXPECT_EQ(uid.error().Message(), c.error);
      // A failed result still holds a value, the nil ID, which can be read without stopping the
      // program.
      EXPECT_TRUE(uid->IsNil());
    }
  }
}

// Two spellings of the same 16 bytes are unequal as IDs but equal once decoded. The texts first
// differ at the eleventh character, where 'A' (0x41) is below 'a' (0x61).
TEST(UID, ComparesTextExactly) {
  UID lower = *UIDFromString("0123456789abcdef0123456789abcd19");
  UID upper("0123456789ABCDEF0123456789ABCD19");  // not from the parser, which refuses it
  EXPECT_FALSE(lower.Equal(upper));
  EXPECT_TRUE(lower.NotEqual(upper));
  EXPECT_TRUE(upper.Less(lower));  // 'A' sorts before 'a'
  EXPECT_EQ(lower.ToBytes(), upper.ToBytes());
  EXPECT_TRUE(UID().IsNil());
  EXPECT_FALSE(UID().Exists());
  EXPECT_TRUE(lower.Exists());
}

// IDs made apart from the same text are one ID; the empty text is none.
TEST(UserOrTeamID, EqualityAndOrderFollowTheText) {
  const UserOrTeamID user(kUser00);
  const UserOrTeamID copy = user;
  const UserOrTeamID again(kUser00);
  const UserOrTeamID team(kTeam);
  EXPECT_EQ(copy, user);
  EXPECT_EQ(again, user);
  EXPECT_NE(team, user);
  // The texts agree up to the suffix, so '0' against '2' in the second-last place decides the
  // order.
  EXPECT_LT(user, team);
  EXPECT_EQ(user.Compare(again), 0);
  EXPECT_EQ(user.Compare(team), -1);
  EXPECT_EQ(team.Compare(user), 1);

  // The braces matter: with round brackets this line would declare a function instead of an ID.
  const UserOrTeamID empty{std::string()};
  EXPECT_TRUE(empty.IsNil());
  EXPECT_FALSE(empty.Exists());
  EXPECT_EQ(empty, UserOrTeamID());
  EXPECT_EQ(empty.String(), "");
  EXPECT_LT(empty, user);
}

TEST(UID, ToBytes) {
  EXPECT_EQ(UID(kUser19).ToBytes().size(), 16u);
  EXPECT_EQ(UID(kUser19).ToBytes().back(), 0x19);
  // Both a non-hex character and an odd number of digits give null bytes, not a shortened buffer.
  EXPECT_TRUE(UID("zz").ToBytes().is_null());
  EXPECT_TRUE(UID("abc").ToBytes().is_null());
  EXPECT_EQ(UID("abcd").ToBytes().size(), 2u);  // no length check
}

TEST(UID, HexCheckOnlyInKindTests) {
  // Length and suffix are those of a user ID, so only the hex check can refuse this text.
  const std::string not_hex = "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz00";
  EXPECT_FALSE(UIDFromString(not_hex).ok());
  EXPECT_FALSE(UserOrTeamID(not_hex).IsUser());
  EXPECT_TRUE(UID(not_hex).ToBytes().is_null());
}

TEST(MakeTestUID, Forms) {
  EXPECT_EQ(MakeTestUID(1).String(), "01000000000000000000000000000000");
  // Four different bytes show the order: the lowest byte of the number, 01, is printed first.
  EXPECT_EQ(MakeTestUID(0x04030201).String(), "01020304000000000000000000000000");
  EXPECT_EQ(MakeTestTeamID(1).String(), "01000000000000000000000000000024");
  EXPECT_TRUE(MakeTestUID(7).AsUserOrTeam().IsUser());
  EXPECT_TRUE(MakeTestTeamID(7).AsUserOrTeam().IsTeam());
}

TEST(TeamIDFromString, Cases) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The two rows with a 'g' differ by one character in length: the 33-character one stops at the
  // length check, while the 32-character one reaches the hex check. The row with the user suffix
  // shows that a well-formed ID of the other kind is refused.
  const Case cases[] = {
      {kTeam, ""},
      {kSubteam, ""},
      {"", "Bad TeamID ''; must be 16 bytes long"},
      {kUser00, "Bad TeamID '" + kUser00 + "': must end in 0x24 or 0x25"},
      {kTeam.substr(1), "Bad TeamID '" + kTeam.substr(1) + "'; must be 16 bytes long"},
      {"0123456789ABCDEF0123456789ABCD24", "Bad TeamID '0123456789ABCDEF0123456789ABCD24': must be lower-case hex"},
      {"0123456789abcdef0123456789abcdg25", "Bad TeamID '0123456789abcdef0123456789abcdg25'; must be 16 bytes long"},
      {"0123456789abcdef0123456789abcg25", "Bad TeamID '0123456789abcdef0123456789abcg25': must be lower-case hex"},
  };
  for (const Case& c : cases) {
    auto team = TeamIDFromString(c.text);
    EXPECT_EQ(team.ok(), c.error.empty()) << c.text;
    // This runs for accepted rows too, so a successful result must report an empty error message.
    EXPECT_EQ(team.error().Message(), c.error);
  }
}

TEST(TeamID, Subteam) {
  TeamID sub(kSubteam);
  EXPECT_TRUE(sub.IsSubTeam());
  EXPECT_TRUE(sub.AsUserOrTeam().IsSubteam());
  EXPECT_TRUE(sub.AsUserOrTeam().IsTeamOrSubteam());
  EXPECT_FALSE(sub.AsUserOrTeam().IsTeam());
  EXPECT_FALSE(TeamID(kTeam).IsSubTeam());
  // A text shorter than the suffix must give false; EndsWith compares sizes first, so its
  // subtraction cannot wrap around.
  EXPECT_FALSE(TeamID("5").IsSubTeam());
  EXPECT_FALSE(TeamID("").IsSubTeam());
  EXPECT_TRUE(TeamID(kTeam).Eq(TeamID(kTeam)));
}

TEST(UserOrTeamID, KindTests) {
  struct Case {
    std::string text;
    bool user, team, subteam;
  };
  // Each refused row breaks one rule where it can: the 15-byte and 17-byte rows end in 00, so only
  // their length is wrong, and the zz row has a user's length and suffix but does not decode. No
  // row is true in two columns, since one last byte gives one kind.
  const Case cases[] = {
      {kUser00, true, false, false},
      {kUser19, true, false, false},
      {"0123456789ABCDEF0123456789ABCD19", true, false, false},  // either case of hex
      {kTeam, false, true, false},
      {kSubteam, false, false, true},
      {"0123456789abcdef0123456789abcd18", false, false, false},  // a device
      {"0123456789abcdef0123456789ab00", false, false, false},    // 15 bytes
      {"0123456789abcdef0123456789abcdef00", false, false, false},  // 17 bytes
      {"0123456789abcdef0123456789abcd0", false, false, false},   // odd length
      {"", false, false, false},
      {"0", false, false, false},
      {"zz23456789abcdef0123456789abcd00", false, false, false},
  };
  for (const Case& c : cases) {
    UserOrTeamID id(c.text);
    EXPECT_EQ(id.IsUser(), c.user) << c.text;
    EXPECT_EQ(id.IsTeam(), c.team) << c.text;
    EXPECT_EQ(id.IsSubteam(), c.subteam) << c.text;
    EXPECT_EQ(id.IsTeamOrSubteam(), c.team || c.subteam) << c.text;
    EXPECT_EQ(id.IsValidID(), c.user || c.team || c.subteam) << c.text;
    // The conversions must agree with the kind tests; AsTeam takes root teams and subteams alike.
    EXPECT_EQ(id.AsUser().ok(), c.user) << c.text;
    EXPECT_EQ(id.AsTeam().ok(), c.team || c.subteam) << c.text;
  }
}

TEST(UserOrTeamID, Conversions) {
  UserOrTeamID user(kUser00), team(kTeam);
  EXPECT_EQ(user.AsUser()->String(), kUser00);
  EXPECT_EQ(team.AsTeam()->String(), kTeam);
  // The two messages differ in form: the team conversion quotes the offending ID, the user
  // conversion does not.
  EXPECT_EQ(team.AsUser().error().Message(), "ID is not a UID");
  EXPECT_EQ(user.AsTeam().error().Message(), "ID is not a team ID (" + kUser00 + ")");
  EXPECT_EQ(user.AsUserOrBust(), UID(kUser00));
  EXPECT_EQ(team.AsTeamOrBust(), TeamID(kTeam));
}

// A user's or team's ID as a user-or-team ID is the same text, shared with
// the ID it came from rather than copied (the reader check does this on every
// read); a nil ID stays nil.
TEST(UserOrTeamID, FromAUserOrTeamSharesTheText) {
  const UID user(kUser19);
  const TeamID team(kSubteam);
  const UserOrTeamID fromUser = user.AsUserOrTeam(), fromTeam = team.AsUserOrTeam();
  EXPECT_EQ(fromUser, UserOrTeamID(kUser19));
  EXPECT_TRUE(fromUser.IsUser());
  // Comparing addresses, not contents, proves the sharing: an equal copy would pass the checks
  // above but fail here.
  EXPECT_EQ(&fromUser.String(), &user.String());
  EXPECT_EQ(fromTeam, UserOrTeamID(kSubteam));
  EXPECT_TRUE(fromTeam.IsSubteam());
  EXPECT_EQ(&fromTeam.String(), &team.String());
  EXPECT_TRUE(UID().AsUserOrTeam().IsNil());
}

TEST(UserOrTeamIDDeathTest, OrBustStopsOnTheOtherKind) {
  // EXPECT_DEATH runs the call in a child process and matches its standard error, so the
  // conversion's message has to be written there before the program stops.
  EXPECT_DEATH(UserOrTeamID(kTeam).AsUserOrBust(), "ID is not a UID");
  EXPECT_DEATH(UserOrTeamID(kUser00).AsTeamOrBust(), "ID is not a team ID");
}

TEST(UserOrTeamID, Compare) {
  // One-letter texts are no valid IDs; comparison works on them because it never decodes.
  UserOrTeamID a("a"), b("b");
  EXPECT_EQ(a.Compare(a), 0);
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  EXPECT_TRUE(a.Less(b));
  EXPECT_FALSE(b.Less(a));
}

TEST(UserOrTeamID, GetShard) {
  struct Case {
    std::string text;
    int shards;
    int want;
    bool ok;
  };
  // 0x04030201 is 67305985, which leaves 985 modulo 1000. The first two rows differ only in suffix
  // and share a shard, as only the first 4 bytes count. The ffffffff row would go wrong in signed
  // arithmetic: unsigned, 4294967295 modulo 7 is 3.
  const Case cases[] = {
      {"01020304000000000000000000000000", 1000, 985, true},  // 0x04030201 % 1000
      {"01020304000000000000000000000024", 1000, 985, true},
      {"ffffffff000000000000000000000019", 7, static_cast<int>(0xffffffffu % 7), true},
      {"01020304000000000000000000000000", 1, 0, true},
      {"01020304000000000000000000000018", 1000, 0, false},  // a device ID
      {"", 10, 0, false},
      {"0102", 10, 0, false},
      {"01020304000000000000000000000000", 0, 0, false},
  };
  for (const Case& c : cases) {
    auto shard = UserOrTeamID(c.text).GetShard(c.shards);
    EXPECT_EQ(shard.ok(), c.ok) << c.text;
    // Refused rows carry 0 only as a filler, so their value is not compared.
    if (c.ok) {
      EXPECT_EQ(*shard, c.want) << c.text;
    }
  }
  // This text decodes to 2 bytes, so it must be refused before bytes 2 and 3 are read.
  EXPECT_EQ(UserOrTeamID("0102").GetShard(10).error().Message(),
            "Bad ID, does not match any known valid type");
}

}  // namespace
}  // namespace oxbeam1
