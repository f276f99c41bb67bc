// Holds the generated name tables of the local service's enumerations against
// the rows typed by hand in testdata/local_service_enums.txt.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/testing/testdata.h"

namespace oxbeam1 {
namespace {

using Rows = std::vector<std::string>;

template <typename E>
Rows RowsOf(const std::map<E, std::string>& rev) {
  Rows rows;
  for (const auto& [value, name] : rev) rows.push_back(name + "=" + std::to_string(static_cast<int32_t>(value)));
  return rows;
}

#define ROWS(E) {#E, [] { return RowsOf(E##RevMap()); }}

const std::map<std::string, std::function<Rows()>>& Generated() {
  static const auto* tables = new std::map<std::string, std::function<Rows()>>{
      ROWS(AsyncOps),           ROWS(CheckResultFreshness), ROWS(ChooseType),
      ROWS(DbType),             ROWS(DirentType),           ROWS(DismissReasonType),
      ROWS(ExitCode),           ROWS(FileType),             ROWS(FolderType),
      ROWS(ForkType),           ROWS(FSErrorType),          ROWS(FSNotificationType),
      ROWS(FSStatusCode),       ROWS(GPGMethod),            ROWS(IdentifyReasonType),
      ROWS(InstallAction),      ROWS(InstallStatus),        ROWS(KeyType),
      ROWS(OpenFlags),          ROWS(Outcome),              ROWS(PassphraseType),
      ROWS(PathType),           ROWS(PromptDefault),        ROWS(PromptOverwriteType),
      ROWS(ProofState),         ROWS(ProofStatus),          ROWS(ProofType),
      ROWS(ProvisionMethod),    ROWS(PushReason),           ROWS(Reachable),
      ROWS(RekeyEventType),     ROWS(SignMode),             ROWS(TeamApplication),
      ROWS(TeamInviteCategory), ROWS(TeamRole),             ROWS(TLFIdentifyBehavior),
      ROWS(TrackDiffType),      ROWS(TrackStatus),          ROWS(UPAKVersion),
      ROWS(UPK2MinorVersion),   ROWS(VeldraSenderType),
  };
  return *tables;
}

TEST(EnumRowsTest, EveryEnumerationHasExactlyItsRows) {
  auto lines = testing::ReadTable("local_service_enums.txt", ' ');
  ASSERT_EQ(lines.size(), Generated().size());
  for (const auto& line : lines) {
    const std::string& name = line[0];
    SCOPED_TRACE(name);
    auto it = Generated().find(name);
    ASSERT_NE(it, Generated().end());
    Rows want(line.begin() + 1, line.end());
    Rows got = it->second();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // "*=value": the name is ours to choose, only the value is fixed.
      if (want[i].starts_with("*=")) {
        EXPECT_EQ(got[i].substr(got[i].find('=')), want[i].substr(1));
      } else {
        EXPECT_EQ(got[i], want[i]);
      }
    }
  }
}

}  // namespace
}  // namespace oxbeam1
