#include "libtarn/init/storage_root_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace libtarn {
namespace {

class StorageRootLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn-root-lock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

// A lock is per open folder, so a second take in this process stands for a
// second program.
TEST_F(StorageRootLockTest, OneHolderAtATimeAndTheOthersAreToldWho) {
  const std::string root = dir_ + "/a/root";
  std::optional<base::Result<FolderLock>> first = lockStorageRoot(root, "first, process 1");
  ASSERT_TRUE(first->ok()) << first->error().Message();
  struct stat st {};
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  base::Result<FolderLock> second = lockStorageRoot(root, "second");
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(base::isType<StorageRootInUseError>(second.error()));
  EXPECT_EQ(second.error().Message(),
            "The storage root " + root +
                " is in use by another running program (first, process 1): end that program, or give this one "
                "another -storage-root");

  first.reset();
  base::Result<FolderLock> third = lockStorageRoot(root, "third");
  ASSERT_TRUE(third.ok()) << "a root whose holder ended is free: " << third.error().Message();
  base::Result<FolderLock> fourth = lockStorageRoot(root, "fourth");
  ASSERT_FALSE(fourth.ok());
  EXPECT_NE(fourth.error().Message().find("(third)"), std::string::npos) << fourth.error().Message();
}

}  // namespace
}  // namespace libtarn
