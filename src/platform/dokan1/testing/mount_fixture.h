// A GoogleTest fixture that mounts a MemFs for each test. It skips, saying
// why, only where the machine cannot mount FUSE file systems at all; any
// failure of the library's own mount fails the test. Header-only: the test
// binaries that include it bring GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dokan1/testing/library.h"
#include "platform/dokan1/testing/memfs.h"
#include "platform/dokan1/testing/mounted_fs.h"

namespace dokan1::testing {

// Mounts, failing the current test (fatally) when DokanMain does not mount.
inline void ExpectMounted(MountedFs& mount) {
  const int code = mount.Mount();
  ASSERT_EQ(code, DOKAN_SUCCESS) << "DokanMain failed with " << code
                                 << " although this machine can mount FUSE file systems";
}

class MountFixture : public ::testing::Test {
 protected:
  // What the fixture mounts with; override to change.
  virtual MemFs::Settings FsSettings() { return {}; }
  virtual MountedFs::Settings MountSettings() { return {}; }

  void SetUp() override {
    auto library = LoadLibrary();
    ASSERT_TRUE(library.ok()) << library.error().Message();
    if (auto reason = MountedFs::MachineCannotMount()) GTEST_SKIP() << *reason;
    library_ = *library;
    fs_ = std::make_unique<MemFs>(library_, FsSettings());
    mount_ = std::make_unique<MountedFs>(library_, *fs_, MountSettings());
    ExpectMounted(*mount_);
  }

  void TearDown() override {
    mount_.reset();
    fs_.reset();
  }

  // Ends the mount and waits for DokanMain to return 0.
  void Unmount() {
    ASSERT_TRUE(mount_->RemoveMountPoint());
    ASSERT_EQ(mount_->WaitForReturn(), DOKAN_SUCCESS);
  }

  std::string Path(const std::string& relative) const { return mount_->Path(relative); }

  Library library_;
  std::unique_ptr<MemFs> fs_;
  std::unique_ptr<MountedFs> mount_;
};

}  // namespace dokan1::testing
