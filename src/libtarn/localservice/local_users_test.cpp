#include "libtarn/localservice/local_users.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {
namespace {

std::string KeyIDsOf(const std::string& name) {
  return MakeLocalUserVerifyingKeyOrBust(name).KID().String() + " " +
         MakeLocalUserCryptPublicKeyOrBust(name).KID().String();
}

TEST(LocalKeysTest, SameKeyIDsInAChildProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string ids = KeyIDsOf("u3");
    ssize_t n = write(fds[1], ids.data(), ids.size());
    _exit(n == static_cast<ssize_t>(ids.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, KeyIDsOf("u3"));
  EXPECT_NE(KeyIDsOf("u3"), KeyIDsOf("u4"));
}

TEST(LocalKeysTest, SeedIsCutAt32Bytes) {
  const std::string base(32, 'x');
  EXPECT_EQ(KeyIDsOf(base + "a"), KeyIDsOf(base + "b"));
  const std::string shorter(31, 'x');
  // The signing suffix starts within the first 32 bytes, so it counts.
  EXPECT_NE(KeyIDsOf(shorter), KeyIDsOf(shorter + "b"));
}

TEST(LocalKeysTest, SeedsAreASetting) {
  LocalKeySeeds other;
  other.Filler = '#';
  EXPECT_NE(MakeLocalUserVerifyingKeyOrBust("u1", other).KID(), MakeLocalUserVerifyingKeyOrBust("u1").KID());
  other = LocalKeySeeds();
  other.CryptSuffix = "+other";
  EXPECT_NE(MakeLocalUserCryptPublicKeyOrBust("u1", other).KID(), MakeLocalUserCryptPublicKeyOrBust("u1").KID());
}

TEST(LocalKeysTest, GenerationIsOneCodePoint) {
  const std::string path = "/oxbeam/team/core";
  EXPECT_NE(MakeLocalTLFCryptKeyOrBust(path, 1).Data(), MakeLocalTLFCryptKeyOrBust(path, 49).Data());
  // Generation 1 appends the byte 0x01 right after the folder-key suffix.
  std::string seed = path + DefaultLocalKeySeeds().TLFCryptKeySuffix + "\x01";
  EXPECT_EQ(MakeLocalTLFCryptKeyOrBust(path, 1).Data(), tarncrypto::MakeFakeTLFCryptKeyOrBust(seed).Data());
}

TEST(LocalUsersTest, Fields) {
  std::vector<LocalUser> users = MakeLocalUsers({libob::NewNormalizedUsername("a"), libob::NewNormalizedUsername("b")});
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].Name.String(), "b");
  EXPECT_EQ(users[1].UID, oxbeam1::MakeTestUID(2));
  ASSERT_EQ(users[1].VerifyingKeys.size(), 1u);
  EXPECT_EQ(users[1].GetCurrentVerifyingKey().KID(), MakeLocalUserVerifyingKeyOrBust("b").KID());
  EXPECT_EQ(users[1].GetCurrentCryptPublicKey().KID(), MakeLocalUserCryptPublicKeyOrBust("b").KID());
  EXPECT_EQ(users[1].KIDNames.at(users[1].VerifyingKeys[0].KID()), "dev1");
  std::vector<oxbeam1::PublicKey> keys = users[1].GetPublicKeys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].IsSibkey);
  EXPECT_EQ(keys[0].KID, users[1].VerifyingKeys[0].KID());
  EXPECT_FALSE(keys[1].IsSibkey);
  EXPECT_EQ(keys[1].KID, users[1].CryptPublicKeys[0].KID());
}

TEST(LocalTeamsTest, SubteamRootMustComeFirst) {
  auto names = [](std::initializer_list<const char*> list) {
    std::vector<libob::NormalizedUsername> out;
    for (const char* n : list) out.push_back(libob::NewNormalizedUsername(n));
    return out;
  };
  std::vector<TeamInfo> inOrder = MakeLocalTeams(names({"a", "a.b"}));
  ASSERT_EQ(inOrder.size(), 2u);
  EXPECT_EQ(inOrder[1].RootID, inOrder[0].TID);
  EXPECT_EQ(inOrder[0].TID, oxbeam1::MakeTestTeamID(1));
  EXPECT_TRUE(inOrder[0].RootID.IsNil());
  std::vector<TeamInfo> reversed = MakeLocalTeams(names({"a.b", "a"}));
  EXPECT_TRUE(reversed[0].RootID.IsNil());

  EXPECT_EQ(inOrder[0].LatestKeyGen, 1);
  EXPECT_EQ(inOrder[0].CryptKeys.at(1).Data(), MakeLocalTLFCryptKeyOrBust("/oxbeam/team/a", 1).Data());
}

TEST(LocalTeamsTest, BuiltInMemberships) {
  std::vector<LocalUser> users = BuiltInLocalUsers();
  ASSERT_EQ(users.size(), 10u);
  std::vector<TeamInfo> teams = BuiltInLocalTeams(users);
  ASSERT_EQ(teams.size(), 3u);
  auto positions = [&](const std::map<oxbeam1::UID, bool>& set) {
    std::vector<int> out;
    for (size_t i = 0; i < users.size(); ++i) {
      if (set.count(users[i].UID)) out.push_back(static_cast<int>(i + 1));
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<int> writers, readers;
  } cases[] = {
      {"tarn", {1, 4, 5, 7, 8, 9}, {2, 3}},
      {"core", {2}, {1, 3, 4, 5, 7, 8, 9}},
      {"dokan", {}, {9, 10}},
  };
  for (size_t t = 0; t < 3; ++t) {
    SCOPED_TRACE(cases[t].name);
    EXPECT_EQ(teams[t].Name.String(), cases[t].name);
    EXPECT_EQ(positions(teams[t].Writers), cases[t].writers);
    EXPECT_EQ(positions(teams[t].Readers), cases[t].readers);
  }
  // Users 1 to 8 and 10 have one social assertion; user 9 none.
  for (size_t i = 0; i < users.size(); ++i) EXPECT_EQ(users[i].Asserts.size(), i == 8 ? 0u : 1u) << i;
  EXPECT_TRUE(users[0].Asserts[0].starts_with("github:"));
  EXPECT_TRUE(users[1].Asserts[0].starts_with("twitter:"));
}

}  // namespace
}  // namespace libtarn
