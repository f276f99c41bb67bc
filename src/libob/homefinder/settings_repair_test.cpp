#include "libob/homefinder/settings_repair.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "libob/util/testing/recording_logger.h"
#include "libob/util/testing/temp_dir.h"

namespace libob {
namespace {

using testing::Names;
using testing::ReadFile;
using testing::RecordingLogger;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// The roaming folder is XDG_CONFIG_HOME, the local one XDG_DATA_HOME.
class RepairTest : public ::testing::Test {
 protected:
  RepairTest()
      : roaming_env_("XDG_CONFIG_HOME", (dir_ / "roaming").c_str()),
        local_env_("XDG_DATA_HOME", (dir_ / "local").c_str()) {
    std::filesystem::create_directories(old_dir_);
    std::filesystem::create_directories(new_dir_);
  }

  base::Error Repair(const std::string& run_mode = "prod") {
    return RemoteSettingsRepairman(log_, [] { return std::string(); }, [run_mode] { return run_mode; },
                                   [](base::Duration) {});
  }

  TempDir dir_;
  ScopedEnv roaming_env_;
  ScopedEnv local_env_;
  const std::string old_dir_ = dir_ / "roaming/Oxbeam";
  const std::string new_dir_ = dir_ / "local/Oxbeam";
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
};

TEST_F(RepairTest, MovesKeyFilesThenTheRest) {
  WriteFile(old_dir_ + "/secretkeys.ann.mpack", "keys");
  WriteFile(old_dir_ + "/ann.ss", "secret");
  WriteFile(old_dir_ + "/config.json", "{}");
  WriteFile(old_dir_ + "/oxbeam.service.log", "log");
  WriteFile(old_dir_ + "/lockfile", "");
  std::filesystem::create_directories(old_dir_ + "/GPUCache");
  ASSERT_FALSE(Repair());
  EXPECT_EQ(Names(new_dir_), (std::vector<std::string>{"ann.ss", "config.json", "secretkeys.ann.mpack"}));
  EXPECT_EQ(ReadFile(new_dir_ + "/ann.ss"), "secret");
  EXPECT_EQ(Names(old_dir_), (std::vector<std::string>{"GPUCache", "lockfile", "oxbeam.service.log"}));
  EXPECT_TRUE(log_->Has("   moving config.json"));
  EXPECT_EQ(log_->Count("RemoteSettingsRepairman copying "), 2u);

  log_->Clear();
  ASSERT_FALSE(Repair());  // nothing left to move
  EXPECT_TRUE(log_->texts().empty());
}

TEST_F(RepairTest, OnlyInProduction) {
  WriteFile(old_dir_ + "/a.mpack", "keys");
  ASSERT_FALSE(Repair("devel"));
  EXPECT_EQ(Names(old_dir_), std::vector<std::string>{"a.mpack"});
}

TEST_F(RepairTest, ProductFolderWithSecretsIsLeftAlone) {
  WriteFile(old_dir_ + "/a.mpack", "keys");
  WriteFile(old_dir_ + "/config.json", "{}");
  WriteFile(new_dir_ + "/b.ss", "mine");
  ASSERT_FALSE(Repair());
  EXPECT_EQ(Names(old_dir_), (std::vector<std::string>{"a.mpack", "config.json"}));
  EXPECT_EQ(Names(new_dir_), std::vector<std::string>{"b.ss"});
}

TEST_F(RepairTest, KeyFileAlreadyInTheProductFolder) {
  WriteFile(old_dir_ + "/a.mpack", "old keys");
  WriteFile(new_dir_ + "/a.mpack", "new keys");
  WriteFile(old_dir_ + "/config.json", "{}");
  ASSERT_FALSE(Repair());
  EXPECT_EQ(ReadFile(new_dir_ + "/a.mpack"), "new keys");  // not copied over
  EXPECT_EQ(Names(old_dir_), std::vector<std::string>{});   // the roaming copy removed, the rest moved
  EXPECT_EQ(Names(new_dir_), (std::vector<std::string>{"a.mpack", "config.json"}));
}

TEST_F(RepairTest, FailedCopyRollsBack) {
  WriteFile(old_dir_ + "/a.mpack", "keys");
  // A folder that looks like a key file cannot be copied.
  std::filesystem::create_directories(old_dir_ + "/b.mpack");
  base::Error err = Repair();
  EXPECT_TRUE(err);
  EXPECT_EQ(Names(new_dir_), std::vector<std::string>{});
  EXPECT_EQ(Names(old_dir_), (std::vector<std::string>{"a.mpack", "b.mpack"}));
  EXPECT_EQ(log_->Count("RemoteSettingsRepairman fatal error copying "), 1u);
}

TEST_F(RepairTest, CreatesAMissingProductFolder) {
  std::filesystem::remove_all(new_dir_);
  WriteFile(old_dir_ + "/a.mpack", "keys");
  ASSERT_FALSE(Repair());
  EXPECT_EQ(ReadFile(new_dir_ + "/a.mpack"), "keys");
  EXPECT_EQ(testing::Mode(new_dir_), 0700);
}

}  // namespace
}  // namespace libob
