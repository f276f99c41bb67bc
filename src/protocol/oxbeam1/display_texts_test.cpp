#include "protocol/oxbeam1/display_texts.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace oxbeam1 {
namespace {

TEST(DisplayTextsTest, Table) {
  struct Row {
    int value;
    const char* install_status;
    const char* install_action;
    const char* client_type;
  };
  const Row rows[] = {
      {0, "Unknown", "Unknown", "other"},
      {1, "Error", "None", "command-line client"},
      {2, "Not Installed", "Upgrade", "desktop"},
      {3, "", "Re-Install", "TARN"},
      {4, "Installed", "Install", "desktop helper"},
      {5, "", "", "other"},
      {7, "", "", "other"},
      {-1, "", "", "other"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(String(static_cast<InstallStatus>(r.value)), r.install_status);
    EXPECT_EQ(String(static_cast<InstallAction>(r.value)), r.install_action);
    EXPECT_EQ(String(static_cast<ClientType>(r.value)), r.client_type);
  }
}

TEST(DisplayTextsTest, MerkleTreeIDPrintsItsNumber) {
  EXPECT_EQ(String(MerkleTreeID::TARN_PRIVATE), "2");
  EXPECT_EQ(String(static_cast<MerkleTreeID>(9)), "9");
  EXPECT_EQ(Number(MerkleTreeID::TARN_PRIVATETEAM), 3);
  EXPECT_EQ(base::Format("%v", MerkleTreeID::MASTER), "0");
}

}  // namespace
}  // namespace oxbeam1
