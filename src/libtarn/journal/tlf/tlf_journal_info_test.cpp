/*
 * Runs the writers and readers of both files in a temporary directory. The two round-trip tests
 * pin the exact JSON text as well as the values, and they check the missing file first, since
 * their later steps create it. Tables of handwritten files then settle which contents are refused
 * and, where it matters, how the message begins.
 */
#include "libtarn/journal/tlf/tlf_journal_info.h"

#include <gtest/gtest.h>

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/testing/temp_dir.h"
#include "ioutil/write_file.h"
#include "libtarn/md/testing/fixed_signer.h"
#include "libtarn/md/testing/md_fixtures.h"

namespace libtarn {
namespace {

class TLFJournalInfoTest : public ioutil::testing::TempDirTest {
 protected:
  // Returns void because a gtest ASSERT returns from the function it stands in; a failure here
  // leaves only this helper, and the calling test goes on.
  void Write(const std::string& json) {
    // An Error is true when it holds a failure, so ASSERT_FALSE means the write succeeded.
    ASSERT_FALSE(ioutil::WriteFile(getTLFJournalInfoFilePath(dir_), base::AsBytes(json), 0600));
  }

  const oxbeam1::UID uid_ = oxbeam1::MakeTestUID(1);
  const tarncrypto::VerifyingKey key_ = testing::FixedKeySigner("laptop").GetVerifyingKey();
  const tlf::ID folder_ = testing::TestTlfID(tlf::Type::Private);
};

TEST_F(TLFJournalInfoTest, WrittenOnceAndReadBack) {
  EXPECT_EQ(getTLFJournalInfoFilePath(dir_), Path("info.json"));
  base::Result<tlfJournalInfo> missing = readTLFJournalInfoFile(dir_);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(ioutil::IsNotExist(missing.error())) << missing.error().Message();

  // A team rather than uid_, so a reader that ignored ChargedTo and fell back to the user would
  // fail below.
  const oxbeam1::UserOrTeamID team("0123456789abcdef0123456789abcd24");
  ASSERT_FALSE(writeTLFJournalInfoFile(dir_, {uid_, key_, folder_, team}));
  base::Result<base::Bytes> raw = ioutil::ReadFile(Path("info.json"));
  // The keys come out in alphabetical order, though the writer sets UID first. Comparing the raw
  // text catches a renamed key on which writer and reader would still agree.
  EXPECT_EQ(std::string(raw->begin(), raw->end()),
            base::Format(R"({"ChargedTo":"%s","TlfID":"%s","UID":"%s","VerifyingKey":"%s"})", team.String(),
                         folder_.String(), uid_.String(), key_.KID().String()));
  base::Result<tlfJournalInfo> info = readTLFJournalInfoFile(dir_);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->UID, uid_);
  EXPECT_EQ(info->VerifyingKey, key_);
  EXPECT_EQ(info->TlfID, folder_);
  EXPECT_EQ(info->ChargedTo, team);
}

TEST_F(TLFJournalInfoTest, FilesFromDisk) {
  const std::string fields = base::Format(R"("UID":"%s","VerifyingKey":"%s","TlfID":"%s")", uid_.String(),
                                          key_.KID().String(), folder_.String());
  struct Case {
    const char* name;
    std::string json;
    // A "*" accepts any error, for cases where only the refusal counts and not its wording.
    std::string error;  // a prefix; empty: it reads, charged to the user
  };
  const Case cases[] = {
      {"no ChargedTo", "{" + fields + "}", ""},
      {"empty ChargedTo", "{" + fields + R"(,"ChargedTo":""})", ""},
      {"not an object", "[]", "Invalid journal info file "},
      {"a number for a text", "{" + fields + R"(,"ChargedTo":5})", "Invalid ChargedTo in journal info file "},
      {"no user", R"({"UID":"","VerifyingKey":"00","TlfID":""})", "*"},
      {"a folder ID that does not parse",
       base::Format(R"({"UID":"%s","VerifyingKey":"%s","TlfID":"zz"})", uid_.String(), key_.KID().String()), "*"},
      {"not JSON", "{", "*"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Write(tc.json);
    base::Result<tlfJournalInfo> info = readTLFJournalInfoFile(dir_);
    if (tc.error.empty()) {
      ASSERT_TRUE(info.ok()) << info.error().Message();
      EXPECT_EQ(info->ChargedTo, uid_.AsUserOrTeam());
      continue;
    }
    ASSERT_FALSE(info.ok());
    if (tc.error != "*") {
      // On a message shorter than the prefix, substr returns what there is, so the comparison
      // fails instead of throwing. The path after the prefix is left out, as it changes with the
      // temporary directory.
      EXPECT_EQ(info.error().Message().substr(0, tc.error.size()), tc.error);
    }
  }
}

TEST_F(TLFJournalInfoTest, TheServersFileNamesTheServersAndTheirIDs) {
  base::Result<std::optional<ServerSet>> none = readTLFJournalServersFile(dir_);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_FALSE(none->has_value()) << "a missing file names no servers";

  // In the order MDServer, MDServerID, BlockServer, BlockServerID; all four values differ, so
  // swapped fields would show in the JSON below.
  const ServerSet servers{"dir:/srv", "dir:aa", "memory", "memory-bb"};
  ASSERT_FALSE(writeTLFJournalServersFile(dir_, servers));
  base::Result<base::Bytes> raw = ioutil::ReadFile(Path("servers.json"));
  EXPECT_EQ(raw->str(), R"({"BlockServer":"memory","BlockServerID":"memory-bb",)"
                        R"("MDServer":"dir:/srv","MDServerID":"dir:aa"})");
  base::Result<std::optional<ServerSet>> read = readTLFJournalServersFile(dir_);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->String(), servers.String());
  EXPECT_TRUE((*read)->sameServers(servers));
  ServerSet moved = servers;
  moved.MDServer = "dir:/elsewhere";
  EXPECT_TRUE(moved.sameServers(servers)) << "the IDs tell servers apart, not where they are reached";
  ServerSet other = servers;
  // MDServerID still matches here: one differing ID is enough to make them other servers.
  other.BlockServerID = "memory-cc";
  EXPECT_FALSE(other.sameServers(servers));

  struct Case {
    const char* name;
    std::string json;
    std::string error;  // a prefix
  };
  // The number case has no IDs either, yet its error names MDServer: the members are read, and
  // their types checked, before the IDs are looked at. A check for IDs moved ahead of that loop
  // would change this message.
  const Case cases[] = {
      {"not an object", "[]", "Invalid journal servers file "},
      {"a number for a text", R"({"MDServer":1})", "Invalid MDServer in journal servers file "},
      {"no IDs", R"({"MDServer":"memory","BlockServer":"memory"})", "Journal servers file "},
      {"not JSON", "{", "failed to unmarshal"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_FALSE(ioutil::WriteFile(Path("servers.json"), base::AsBytes(tc.json), 0600));
    base::Result<std::optional<ServerSet>> bad = readTLFJournalServersFile(dir_);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().Message().substr(0, tc.error.size()), tc.error) << bad.error().Message();
  }
}

}  // namespace
}  // namespace libtarn
