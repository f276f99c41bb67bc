#include "protocol/oxbeam1/enums.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"

namespace oxbeam1 {
namespace {

// Every enumeration: the two tables hold the rows and are inverses of each other.
#define EXPECT_TABLES(E, rows)                                      \
  do {                                                              \
    SCOPED_TRACE(#E);                                               \
    const auto& forward = E##Map();                                 \
    const auto& reverse = E##RevMap();                              \
    EXPECT_EQ(forward.size(), static_cast<size_t>(rows));           \
    EXPECT_EQ(reverse.size(), forward.size());                      \
    for (const auto& [text, value] : forward) {                     \
      auto it = reverse.find(value);                                \
      ASSERT_NE(it, reverse.end()) << text;                         \
      EXPECT_EQ(it->second, text);                                  \
    }                                                               \
  } while (0)

TEST(Enums, TablesAreInversesWithTheRowCounts) {
  EXPECT_TABLES(AppState, 4);
  EXPECT_TABLES(AsyncOps, 7);
  EXPECT_TABLES(BlockType, 2);
  EXPECT_TABLES(CheckResultFreshness, 3);
  EXPECT_TABLES(ChooseType, 2);
  EXPECT_TABLES(ClientType, 5);
  EXPECT_TABLES(DbType, 2);
  EXPECT_TABLES(DeviceType, 2);
  EXPECT_TABLES(DirentType, 4);
  EXPECT_TABLES(DismissReasonType, 2);
  EXPECT_TABLES(ExitCode, 3);
  EXPECT_TABLES(FileType, 3);
  EXPECT_TABLES(FolderType, 4);
  EXPECT_TABLES(ForkType, 4);
  EXPECT_TABLES(FSErrorType, 15);
  EXPECT_TABLES(FSNotificationType, 12);
  EXPECT_TABLES(FSStatusCode, 3);
  EXPECT_TABLES(GPGMethod, 3);
  EXPECT_TABLES(IdentifyReasonType, 8);
  EXPECT_TABLES(InstallAction, 5);
  EXPECT_TABLES(InstallStatus, 4);
  EXPECT_TABLES(KeyType, 3);
  EXPECT_TABLES(LogLevel, 8);
  EXPECT_TABLES(MerkleTreeID, 4);
  EXPECT_TABLES(OpenFlags, 6);
  EXPECT_TABLES(Outcome, 3);
  EXPECT_TABLES(PassphraseType, 4);
  EXPECT_TABLES(PathType, 2);
  EXPECT_TABLES(PromptDefault, 3);
  EXPECT_TABLES(PromptOverwriteType, 2);
  EXPECT_TABLES(ProofState, 12);
  EXPECT_TABLES(ProofStatus, 40);
  EXPECT_TABLES(ProofType, 12);
  EXPECT_TABLES(ProvisionMethod, 5);
  EXPECT_TABLES(PushReason, 3);
  EXPECT_TABLES(Reachable, 3);
  EXPECT_TABLES(RekeyEventType, 9);
  EXPECT_TABLES(SeqType, 3);
  EXPECT_TABLES(SignMode, 3);
  EXPECT_TABLES(StatusCode, 102);
  EXPECT_TABLES(TeamApplication, 3);
  EXPECT_TABLES(TeamInviteCategory, 5);
  EXPECT_TABLES(TeamRole, 5);
  EXPECT_TABLES(TLFIdentifyBehavior, 7);
  EXPECT_TABLES(TrackDiffType, 11);
  EXPECT_TABLES(TrackStatus, 7);
  EXPECT_TABLES(UPAKVersion, 2);
  EXPECT_TABLES(UPK2MinorVersion, 3);
  EXPECT_TABLES(UserOrTeamResult, 2);
  EXPECT_TABLES(VeldraSenderType, 8);
}

TEST(Enums, TextForms) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {String(StatusCode{2665}), "SCTeamMemberExists"},
      {String(StatusCode::SCOk), "SCOk"},
      {String(StatusCode{3}), ""},
      {String(StatusCode{999}), ""},
      {String(ExitCode{1}), ""},
      {String(OpenFlags{5}), ""},
      {String(OpenFlags::READ), "READ"},
      {String(OpenFlags::DIRECTORY), "DIRECTORY"},
      {String(ClientType{0}), "other"},
      {String(ClientType{7}), "other"},
      {String(ClientType::TARN), "TARN"},
      {String(ClientType::CLI), "command-line client"},
      {String(MerkleTreeID::TARN_PRIVATE), "2"},
      {String(MerkleTreeID{9}), "9"},
      {String(MerkleTreeID{-4}), "-4"},
      {String(InstallStatus{3}), ""},
      {String(InstallStatus::NOT_INSTALLED), "Not Installed"},
      {String(InstallAction::REINSTALL), "Re-Install"},
      {String(InstallAction{5}), ""},
      {String(ProofType{100001}), "TEST_PROOF"},
      {String(ProofStatus::INVALID_PVL), "INVALID_PVL"},
      {base::Format("%v %d %s", StatusCode::SCNotFound, StatusCode::SCNotFound, FolderType{7}),
       "SCNotFound 205 "},
      {base::Format("%q", LogLevel::WARN), "\"WARN\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Enums, NameLookupIsExact) {
  EXPECT_EQ(StatusCodeMap().at("SCOk"), StatusCode::SCOk);
  EXPECT_EQ(StatusCodeMap().count("scok"), 0u);
  EXPECT_EQ(ProofTypeMap().at("GENERIC_WEB_SITE"), ProofType::GENERIC_WEB_SITE);
  EXPECT_EQ(ProofStatusMap().find(std::string_view("HTTP_429"))->second, ProofStatus::HTTP_429);
}

}  // namespace
}  // namespace oxbeam1
