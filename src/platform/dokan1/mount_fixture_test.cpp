// The mount fixture skips only where the machine cannot mount; a failure of
// the library's own mount fails the test that wanted it.
#include "platform/dokan1/testing/mount_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace dokan1 {
namespace {

using testing::Library;
using testing::MemFs;
using testing::MountedFs;

// A DokanMain whose mount the kernel refused, as after a malformed FUSE mount
// option of ours.
int RefusedMount(DOKAN_OPTIONS*, DOKAN_OPERATIONS*) { return DOKAN_MOUNT_ERROR; }

TEST(MountFixtureTest, AMountOurCodeFailsIsAFailureNotASkip) {
  if (auto reason = MountedFs::MachineCannotMount()) GTEST_SKIP() << *reason;
  auto library = testing::LoadLibrary();
  ASSERT_TRUE(library.ok()) << library.error().Message();
  Library broken = *library;
  broken.main = RefusedMount;
  MemFs fs(broken);
  MountedFs mount(broken, fs);
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    testing::ExpectMounted(mount);
  }
  ASSERT_EQ(results.size(), 1);
  EXPECT_TRUE(results.GetTestPartResult(0).fatally_failed());
  EXPECT_FALSE(results.GetTestPartResult(0).skipped());
  EXPECT_THAT(results.GetTestPartResult(0).message(), ::testing::HasSubstr("failed with -5"));
}

TEST(MountFixtureTest, TheMachineCanMountWhereTheRealLibraryMounts) {
  auto library = testing::LoadLibrary();
  ASSERT_TRUE(library.ok()) << library.error().Message();
  MemFs fs(*library);
  MountedFs mount(*library, fs);
  const int code = mount.Mount();
  // Where the library mounts, the machine must count as able to; where the
  // machine cannot, the library must not claim to have mounted.
  EXPECT_EQ(code == DOKAN_SUCCESS, !MountedFs::MachineCannotMount().has_value()) << code;
}

}  // namespace
}  // namespace dokan1
