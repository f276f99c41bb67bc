// A GoogleTest fixture that mounts a MemFs for each test and skips, saying
// why, where mounting is not possible. Header-only: the test binaries that
// include it bring GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/dokan1/testing/library.h"
#include "platform/dokan1/testing/memfs.h"
#include "platform/dokan1/testing/mounted_fs.h"

namespace dokan1::testing {

// Runs `fn` on a thread of its own; false when it has not finished within
// kMountTimeout (the thread is then left behind, so the test fails instead of
// hanging).
inline bool FinishesInTime(std::function<void()> fn) {
  base::Event done;
  std::thread([fn = std::move(fn), done] {
    fn();
    done.Set();
  }).detach();
  return done.WaitFor(kMountTimeout);
}

class MountFixture : public ::testing::Test {
 protected:
  // What the fixture mounts with; override to change.
  virtual MemFs::Settings FsSettings() { return {}; }
  virtual MountedFs::Settings MountSettings() { return {}; }

  void SetUp() override {
    auto library = LoadLibrary();
    ASSERT_TRUE(library.ok()) << library.error().Message();
    library_ = *library;
    fs_ = std::make_unique<MemFs>(library_, FsSettings());
    mount_ = std::make_unique<MountedFs>(library_, *fs_, MountSettings());
    const int code = mount_->Mount();
    if (auto reason = MountedFs::UnavailableReason(code)) GTEST_SKIP() << *reason;
    ASSERT_EQ(code, DOKAN_SUCCESS);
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
