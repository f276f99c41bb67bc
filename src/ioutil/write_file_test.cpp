/*
 * Tests whole-file replacement in a real temporary folder that the fixture makes afresh for each
 * test. The checks look at the target's content, its permission bits and the names in the folder,
 * where an extra name means a temporary file was left behind. Failures are forced by swapping
 * steps in a copy of SystemCalls(), which is passed to ReplaceFile directly or installed through
 * ScopedFileCalls. The later tests drive Replacement by hand, with Begin or BeginAt, then Write,
 * then Commit or Keep, and fork a child that dies inside its write.
 */
#include "ioutil/write_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/nullable.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/replace_file.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/testing/temp_dir.h"

namespace ioutil {
namespace {

using testing::TempDirTest;

class WriteFileTest : public TempDirTest {
 protected:
  std::string Read(std::string_view name) {
    base::Result<base::Bytes> data = ReadFile(Path(name));
    // A failed read returns "", which a test expecting an empty file would accept, so this check
    // is what makes such a test fail.
    EXPECT_TRUE(data.ok()) << data.error().Message();
    return data.ok() ? data->str() : "";
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    const base::Result<std::vector<FileInfo>> entries = ReadDir(dir_);
    for (const FileInfo& e : entries.value()) names.push_back(e.name);
    return names;
  }
  // The mask strips the file type bits, which would otherwise make a comparison with 0600 fail.
  uint32_t Mode(std::string_view name) { return Stat(Path(name))->mode & 07777; }
};

TEST_F(WriteFileTest, ReplacesWholeContent) {
  for (auto write : {&WriteFile, &WriteSerializedFile}) {
    ASSERT_TRUE(write(Path("f"), base::AsBytes("a much longer old content"), 0600).ok());
    // The new text is shorter than the old, so any bytes left over from the old content would show
    // in the read below.
    ASSERT_TRUE(write(Path("f"), base::AsBytes("new"), 0600).ok());
    EXPECT_EQ(Read("f"), "new");
    ASSERT_TRUE(write(Path("f"), {}, 0600).ok());
    EXPECT_EQ(Read("f"), "");
    // An empty write over an existing file and one that makes a new file are separate cases:
    // neither has any data to write, yet both must leave a file.
    ASSERT_TRUE(write(Path("empty"), {}, 0600).ok());
    EXPECT_EQ(Read("empty"), "");
    EXPECT_EQ(Names(), (std::vector<std::string>{"empty", "f"}));
    // Both names go, so that the second writer also starts with no file at either path.
    ASSERT_TRUE(Remove(Path("f")).ok());
    ASSERT_TRUE(Remove(Path("empty")).ok());
  }
}

TEST_F(WriteFileTest, NewFilesTakeThePermissionBitsExistingOnesKeepTheirs) {
  ASSERT_TRUE(WriteSerializedFile(Path("new"), base::AsBytes("x"), 0600).ok());
  EXPECT_EQ(Mode("new"), 0600u);
  // 0640 differs from the 0600 passed to both writes, so the last check can tell a kept mode from
  // a newly applied one.
  ASSERT_EQ(::chmod(Path("new").c_str(), 0640), 0);
  ASSERT_TRUE(WriteSerializedFile(Path("new"), base::AsBytes("y"), 0600).ok());
  EXPECT_EQ(Mode("new"), 0640u);
}

TEST_F(WriteFileTest, MissingDirectoryIsAnOpenFailure) {
  const std::string path = Path("no/such/f");
  base::Error err = WriteSerializedFile(path, base::AsBytes("x"), 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("failed to open \"" + path + "\": ", 0), 0u) << err.Message();
  // The added "failed to open" text must not hide the cause: IsNotExist still has to find it in
  // the wrapped error.
  EXPECT_TRUE(IsNotExist(err));
}

// A failure at any step leaves the old file as it was and removes the
// temporary file.
TEST_F(WriteFileTest, InjectedFailuresLeaveTheTargetUnchanged) {
  using testing::Failing;
  struct Case {
    std::string name;
    FileCalls calls;
    std::string message;
  };
  FileCalls half_then_full = SystemCalls();
  // The first call writes half of what it is given and reports that count; later calls fail with
  // ENOSPC. The writer thus has to go on after a partial write and then clean up a temporary file
  // that already holds data. The flag lives in the closure, hence mutable.
  half_then_full.write = [first = true](int fd, const uint8_t* data, size_t size) mutable -> std::ptrdiff_t {
    if (!first) {
      errno = ENOSPC;
      return -1;
    }
    first = false;
    return ::write(fd, data, size / 2);
  };
  FileCalls short_write = SystemCalls();
  // Zero is neither progress nor an error with an errno, so the writer must give up with a text of
  // its own instead of looping.
  short_write.write = [](int, const uint8_t*, size_t) -> std::ptrdiff_t { return 0; };
  FileCalls sync_fails = SystemCalls();
  sync_fails.fsync = Failing(EIO);
  FileCalls close_fails = SystemCalls();
  // The descriptor is really closed before the failure is reported, so the injected fault does not
  // leak one per run.
  close_fails.close = [](int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
  };
  // Both steps fail here, and the expected message names the write: the error of the later close
  // must not replace the first one.
  FileCalls write_and_close_fail = close_fails;
  write_and_close_fail.write = Failing(EDQUOT);
  FileCalls rename_fails = SystemCalls();
  rename_fails.rename = Failing(EXDEV);
  FileCalls open_fails = SystemCalls();
  open_fails.open = Failing(EACCES);

  const std::string target = Path("target");
  // Each message is matched as a prefix only. The write, sync and close texts name the target, not
  // the temporary file the step worked on.
  const std::vector<Case> cases = {
      {"write fails part way", half_then_full, "write " + target + ": No space left on device"},
      {"write makes no progress", short_write, "short write"},
      {"sync fails", sync_fails, "sync " + target + ": Input/output error"},
      {"close fails", close_fails, "close " + target + ": Input/output error"},
      {"write and close fail", write_and_close_fail, "write " + target + ": Disk quota exceeded"},
      {"rename fails", rename_fails, "failed to rename"},
      {"open fails", open_fails, "failed to open \"" + target + "\": open "},
  };
  // Written once for all cases: each case relies on the one before it having left this content in
  // place.
  ASSERT_TRUE(WriteSerializedFile(target, base::AsBytes("old content"), 0600).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Given to the call, and installed for every writer that takes the default.
    base::Error given = ReplaceFile(target, base::AsBytes("new content, longer than the old"), 0600, c.calls);
    base::Error installed;
    {
      // The block ends the fault's lifetime, and its destructor puts the earlier calls back before
      // the checks below and the real write at the end.
      testing::ScopedFileCalls faults(c.calls);
      installed = WriteSerializedFile(target, base::AsBytes("new content, longer than the old"), 0600);
    }
    for (const base::Error& err : {given, installed}) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message().rfind(c.message, 0), 0u) << err.Message();
      EXPECT_NE(err.get()->Stack(), nullptr);
    }
    EXPECT_EQ(Read("target"), "old content");
    // The target as the only name shows that the temporary file was removed, or, when open fails,
    // that none was made.
    EXPECT_EQ(Names(), std::vector<std::string>{"target"});
  }
  ASSERT_TRUE(WriteSerializedFile(target, base::AsBytes("new"), 0600).ok()) << "the real calls are back";
  EXPECT_EQ(Read("target"), "new");
}

TEST_F(WriteFileTest, PermissionRules) {
  struct Case {
    Perm rule;
    uint32_t existing;  // 0: no file yet
    uint32_t want;
  };
  // With mask 022 a requested 0666 becomes 0644, so the cases can tell a masked mode from an exact
  // one. Over an existing 0640, kKeepExisting gives 0640, kUmask 0644 and kExact 0666.
  const mode_t mask = ::umask(022);
  const std::vector<Case> cases = {
      {Perm::kKeepExisting, 0, 0644}, {Perm::kKeepExisting, 0640, 0640}, {Perm::kUmask, 0640, 0644},
      {Perm::kUmask, 0, 0644},        {Perm::kExact, 0, 0666},           {Perm::kExact, 0604, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.rule) << " over " << std::oct << c.existing);
    const std::string target = Path("f");
    if (c.existing != 0) {
      ASSERT_TRUE(WriteSerializedFile(target, base::AsBytes("old"), 0600).ok());
      // chmod is not subject to the umask, so the file has exactly the bits the case names,
      // whatever the write above gave it.
      ASSERT_EQ(::chmod(target.c_str(), c.existing), 0);
    }
    base::Result<Replacement> r = Replacement::Begin(target, 0666, c.rule);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ASSERT_TRUE(r->Write(base::AsBytes("new")).ok());
    ASSERT_TRUE(r->Commit().ok());
    EXPECT_EQ(Mode("f"), c.want);
    // The next case may need a path with no file, which is what existing == 0 stands for.
    ASSERT_TRUE(Remove(target).ok());
  }
  ::umask(mask);
}

// A temporary file the caller named survives Keep and is renamed later; one
// that is dropped before it goes.
TEST_F(WriteFileTest, KeptTemporaryFileIsRenamedLater) {
  const std::string target = Path("doc");
  const std::string temp = Path("doc.pending");
  ASSERT_TRUE(WriteSerializedFile(target, base::AsBytes("old"), 0600).ok());
  // The second pass begins on the temporary file the first one kept. Its text is shorter, so
  // reading back just "second" shows that the old draft was cut off and not merely overwritten at
  // the start.
  for (std::string_view text : {"first draft that is longer", "second"}) {
    base::Result<Replacement> r = Replacement::BeginAt(temp, target, 0600, Perm::kUmask);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ASSERT_TRUE(r->Write(base::AsBytes(text)).ok());
    ASSERT_TRUE(r->Keep().ok());
  }
  EXPECT_EQ(Read("doc.pending"), "second");
  EXPECT_EQ(Read("doc"), "old");
  ASSERT_TRUE(RenameOver(temp, target).ok());
  EXPECT_EQ(Read("doc"), "second");
  {
    // Neither Commit nor Keep is called, so the end of this block destroys an unfinished
    // Replacement, which must take its temporary file with it.
    base::Result<Replacement> dropped = Replacement::BeginAt(temp, target, 0600, Perm::kUmask);
    ASSERT_TRUE(dropped.ok());
    ASSERT_TRUE(dropped->Write(base::AsBytes("never")).ok());
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"doc"});
  // The temporary file is gone by now, so the rename has no source and must say so with a
  // not-exist error.
  base::Error missing = RenameOver(temp, target);
  EXPECT_TRUE(IsNotExist(missing)) << missing.Message();
}

// A process that dies in the middle of a write leaves the old file whole.
// The child is forked by hand: a death test run in the threadsafe style
// starts the test afresh in a folder of its own, so the parent would check a
// file the crash never touched.
TEST_F(WriteFileTest, CrashDuringWriteLeavesOldFile) {
  const std::string target = Path("target");
  ASSERT_TRUE(WriteSerializedFile(target, base::AsBytes("old content"), 0600).ok());
  const pid_t child = ::fork();
  ASSERT_NE(child, -1) << std::strerror(errno);
  // The child leaves through _exit on both paths, so it runs no destructors and none of the
  // parent's test code. Status 3 comes from inside the injected write, after 5 of the 11 bytes if
  // they arrive in one call; status 0 would mean ReplaceFile returned without that write.
  if (child == 0) {
    FileCalls crashing = SystemCalls();
    crashing.write = [](int fd, const uint8_t* data, size_t size) -> std::ptrdiff_t {
      (void)::write(fd, data, size / 2);
      ::_exit(3);
    };
    (void)ReplaceFile(target, base::AsBytes("new content"), 0600, crashing);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the child's write never ran";
  EXPECT_EQ(Read("target"), "old content");
  // Unlike the injected failures above, a dead process cannot clean up, so the second name is
  // expected here.
  EXPECT_EQ(Names().size(), 2u) << "the crash leaves its half-written temporary file beside the target";
}

}  // namespace
}  // namespace ioutil
