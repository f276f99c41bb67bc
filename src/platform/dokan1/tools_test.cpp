// Everyday tools work on the mount.
#include <gtest/gtest.h>

#include <string>

#include "base/testing/command.h"
#include "platform/dokan1/testing/mount_fixture.h"

namespace dokan1 {
namespace {

using base::testing::CommandResult;
using testing::MountFixture;
using base::testing::RunCommand;

// Each test gets the mount from MountFixture and its own scratch directory outside it. The source
// tree lives in that scratch directory, so what is read back through the mount can be compared
// with files kept elsewhere.
class ToolsTest : public MountFixture {
 protected:
  void SetUp() override {
    MountFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function. Without this
    // check the code below would go on to Run, which dereferences mount_.
    if (IsSkipped() || HasFatalFailure()) return;
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/dev/shm/dokan1-tools-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    // The sizes cover the edges: an empty file, one byte, exactly 4096 bytes, and 1048593 bytes,
    // which is 1 MiB plus 17 and so ends in a partial block.
    const CommandResult made = Run(
        "mkdir -p $S/sub/deeper $S/sub/empty-dir && : > $S/empty.txt && printf 1 > $S/one && "
        "head -c 4096 /dev/urandom > $S/page.bin && head -c 1048593 /dev/urandom > $S/big.bin && "
        "echo text > \"$S/name with spaces \xc3\xa9.txt\" && seq 1 5000 > $S/sub/deeper/file.txt");
    ASSERT_EQ(made.status, 0) << made.output;
  }

  void TearDown() override {
    // An empty scratch_ means SetUp stopped early and there is nothing to remove. Run reads
    // mount_->path(), so this comes before the base TearDown.
    if (!scratch_.empty()) Run("rm -rf $T");
    MountFixture::TearDown();
  }

  // Runs a shell script (with -e) where $S is a source tree, $M the mount and
  // $T a scratch directory on tmpfs; gathers what it prints.
  CommandResult Run(const std::string& script) {
    // The single quotes keep the outer shell from expanding $S, $M and $T, which the inner sh
    // takes from its environment. A script therefore cannot contain a single quote itself. A
    // command that hangs is ended after 120 seconds and gives a nonzero status.
    return RunCommand("S=" + scratch_ + "/source M=" + mount_->path() + " T=" + scratch_ +
                      " timeout 120 sh -ec '" + script + "' 2>&1");
  }

  std::string scratch_;
};

TEST_F(ToolsTest, CopyListCatAndCompareATree) {
  CommandResult r = Run("cp -r $S $M/copy && diff -r $S $M/copy");
  EXPECT_EQ(r.status, 0) << r.output;
  r = Run("ls -la $M/copy > /dev/null && ls -R $M/copy | grep -q deeper && "
          "ls $M/copy/sub/empty-dir");
  EXPECT_EQ(r.status, 0) << r.output;
  // cmp prints nothing when its inputs match, so the whole output is the single byte of the file
  // one.
  r = Run("cat $M/copy/big.bin | cmp - $S/big.bin && cat $M/copy/one");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "1");
}

TEST_F(ToolsTest, DdWritesAndReadsInAnyBlockSize) {
  // Writes 48 × 64 KiB = 3 MiB in 1 MiB blocks and reads it back in 4 KiB blocks. Then 4 KiB of
  // zeros go in at offset 3 × 4096 = 12288 in both copies; conv=notrunc keeps the data after them,
  // which dd would otherwise cut off.
  const CommandResult r = Run(
      "dd if=/dev/urandom of=$T/dd.source bs=64k count=48 status=none && "
      "dd if=$T/dd.source of=$M/dd.bin bs=1M status=none && "
      "dd if=$M/dd.bin of=$T/dd.back bs=4k status=none && cmp $T/dd.source $T/dd.back && "
      "dd if=/dev/zero of=$M/dd.bin bs=4k count=1 seek=3 conv=notrunc status=none && "
      "dd if=/dev/zero of=$T/dd.source bs=4k count=1 seek=3 conv=notrunc status=none && "
      "cmp $M/dd.bin $T/dd.source");
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(ToolsTest, MoveAndRemove) {
  CommandResult r =
      Run("cp -r $S $M/copy && mv $M/copy $M/moved && test ! -e $M/copy && diff -r $S $M/moved");
  EXPECT_EQ(r.status, 0) << r.output;
  r = Run("mv $M/moved/sub/deeper/file.txt $M/moved/file.txt && cmp $M/moved/file.txt "
          "$S/sub/deeper/file.txt && test ! -e $M/moved/sub/deeper/file.txt");
  EXPECT_EQ(r.status, 0) << r.output;
  // Across file systems mv copies, keeping times, modes and owners.
  r = Run("cp -r $S $T/across && mv $T/across $M/across && test ! -e $T/across && "
          "diff -r $S $M/across");
  EXPECT_EQ(r.status, 0) << r.output;
  // ls -A also shows hidden names, so the exact output below proves that the removals left nothing
  // behind in the root.
  r = Run("touch $M/touched && rm -r $M/moved $M/across && ls -A $M");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "touched\n");
}

}  // namespace
}  // namespace dokan1
