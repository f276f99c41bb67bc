#include "libtarn/init/storage_root_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

// A root, or a folder of the user's data in it, that another user owns or
// can write to is refused before it is locked or written, with what is wrong
// and how to go on; the root as this program makes it, and as an earlier run
// left it, is taken.
TEST_F(StorageRootLockTest, ARootOrDataFolderOthersCanChangeIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
    const char* folder;  // below the root; empty for the root itself
    uid_t owner;
    mode_t mode;
    const char* reason;  // empty when the root is taken
    bool file = false;   // a file in the folder's place
  };
  const Case cases[] = {
      {"another user's root", "", kOther, 0755, "it is owned by user 65534, not by this user (0)"},
      {"a world-writable root", "", 0, 0777, "its mode 0777 opens it to other users; make it 0755"},
      {"a group-writable root", "", 0, 0770, "its mode 0770 opens it to other users; make it 0750"},
      {"another user's journal", "tarn_journal", kOther, 0700, "it is owned by user 65534"},
      {"a world-writable journal", "tarn_journal", 0, 0777, "its mode 0777 opens it to other users"},
      {"another user's cache", "tarn_block_cache", kOther, 0700, "it is owned by user 65534"},
      {"a world-writable sync cache", "tarn_sync_cache", 0, 0733, "its mode 0733 opens it to other users"},
      {"a root of an earlier run", "", 0, 0700, ""},
      {"a readable root", "", 0, 0755, ""},
      {"a journal of an earlier run", "tarn_journal", 0, 0700, ""},
      {"another user's folder that holds no data", "other", kOther, 0777, ""},
      {"a file in a data folder's place, left to its part", "tarn_block_cache", kOther, 0777, "", true},
  };
  const std::vector<std::string> data = {"tarn_journal", "tarn_block_cache", "tarn_sync_cache"};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = dir_ + "/root" + std::to_string(n++);
    const std::string folder = *c.folder ? root + "/" + c.folder : root;
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    if (c.file) {
      ASSERT_TRUE(std::ofstream(folder).good());
    } else if (*c.folder) {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    ASSERT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);

    base::Result<FolderLock> lock = lockStorageRoot(root, "me", data);
    if (!*c.reason) {
      EXPECT_TRUE(lock.ok()) << lock.error().Message();
      continue;
    }
    ASSERT_FALSE(lock.ok());
    EXPECT_TRUE(base::isType<StorageRootNotOwnError>(lock.error()));
    const std::string message = lock.error().Message();
    EXPECT_EQ(message.rfind("The storage root " + root + " cannot be used: \"" + folder +
                                "\" is not a folder of this user that no other user can change: ",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_NE(message.find("Give this program another -storage-root"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(root + "/tarn_holder")) << "nothing written before the check";
  }
}

}  // namespace
}  // namespace libtarn
