// The mount behaves like a local file system: one script of system calls run
// against the mount and against tmpfs gives the same results, and every open
// of the program is cleaned up and closed exactly once.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dokan1/testing/mount_fixture.h"
#include "platform/dokan1/testing/outcome.h"
#include "platform/dokan1/testing/tmpfs_directory.h"

namespace dokan1 {
namespace {

using ::testing::IsEmpty;
using testing::MemFs;
using testing::MountFixture;

// Runs the steps against one root directory and notes each outcome.
class Script {
 public:
  explicit Script(std::string root) : root_(std::move(root)) {}

  // The steps build on each other: a step that fails is noted and the script goes on, so a changed
  // or moved step alters what later ones find. The notes name files relative to the root, which
  // keeps the lines of two runs comparable.
  std::vector<std::string> Run() {
    Check("mkdir d", mkdir(P("d"), 0755));
    Check("mkdir d again", mkdir(P("d"), 0755));
    Check("mkdir below nothing", mkdir(P("none/sub"), 0755));
    Create("d/f", "hello");
    Check("create d/f exclusively again", Close(open(P("d/f"), O_CREAT | O_EXCL | O_WRONLY, 0644)));
    Read("d/f");
    Stat("d/f");

    Append("d/f", " world");
    Read("d/f");
    // The file holds the 11 bytes of "hello world", so a byte written at 20 leaves a gap of 9 that
    // must read as zeros. The size becomes 21.
    const int fd = open(P("d/f"), O_WRONLY);
    Check("pwrite past the end", static_cast<int>(pwrite(fd, "!", 1, 20)));
    Close(fd);
    Read("d/f");

    Check("truncate to 3", truncate(P("d/f"), 3));
    Read("d/f");
    // Growing by truncate: the 3 bytes left become 10, and the size alone is noted.
    Check("truncate to 10", truncate(P("d/f"), 10));
    Stat("d/f");
    Check("open with O_TRUNC", Close(open(P("d/f"), O_WRONLY | O_TRUNC)));
    Stat("d/f");
    // The size is asked through the descriptor that wrote, while it is still open: 3 bytes
    // written, cut to 1, must show as 1.
    const int rw = open(P("d/f"), O_RDWR);
    Check("write abc", static_cast<int>(write(rw, "abc", 3)));
    Check("ftruncate to 1", ftruncate(rw, 1));
    struct stat st;
    Check("fstat", fstat(rw, &st));
    Note("fstat size " + std::to_string(st.st_size));
    Close(rw);
    // These flags replace the default ones, whose O_EXCL would refuse the existing file.
    Create("d/f", "xyz", O_CREAT | O_TRUNC | O_WRONLY);
    Read("d/f");

    Check("rename d/f d/g", rename(P("d/f"), P("d/g")));
    Stat("d/f");
    Create("d/h", "other");
    // The replaced file's content must go: d/h reads "xyz" afterwards, not "other".
    Check("rename d/g over d/h", rename(P("d/g"), P("d/h")));
    Read("d/h");
    Stat("d/g");
    // The same source is tried on a taken name and then on a free one. The refusal must leave d/h
    // in place, or the second rename has nothing to move.
    Create("d/i", "i");
    Check("rename d/h onto d/i without replacing",
          renameat2(AT_FDCWD, P("d/h"), AT_FDCWD, P("d/i"), RENAME_NOREPLACE));
    Check("rename d/h to d/j without replacing",
          renameat2(AT_FDCWD, P("d/h"), AT_FDCWD, P("d/j"), RENAME_NOREPLACE));
    List("d");

    Check("mkdir d/sub", mkdir(P("d/sub"), 0755));
    Create("d/sub/x", "x");
    Check("rename a directory", rename(P("d/sub"), P("d/sub2")));
    Read("d/sub2/x");
    // From here to the open with O_DIRECTORY each step is meant to fail, and the errno is what
    // gets compared. None may change the tree, since d/i and d/sub2 are used again below.
    Check("rmdir a full directory", rmdir(P("d")));
    Check("rmdir a file", rmdir(P("d/i")));
    Check("unlink a directory", unlink(P("d/sub2")));
    Check("unlink nothing", unlink(P("d/nothing")));
    Check("open below a file", Close(open(P("d/i/x"), O_RDONLY)));
    Check("mkdir below a file", mkdir(P("d/i/x"), 0755));
    Check("open a directory for writing", Close(open(P("d"), O_WRONLY)));
    Check("open a file as a directory", Close(open(P("d/i"), O_RDONLY | O_DIRECTORY)));

    // Renames between kinds: a file and a directory cannot replace each other, and a directory can
    // replace only an empty one. So d/e2 ends up holding x from d/sub2, while d/e survives its
    // refused renames.
    Check("mkdir d/e", mkdir(P("d/e"), 0755));
    Check("rename a file over a directory", rename(P("d/j"), P("d/e")));
    Check("rename a directory over a file", rename(P("d/e"), P("d/i")));
    Check("mkdir d/e2", mkdir(P("d/e2"), 0755));
    Check("rename a directory over an empty one", rename(P("d/sub2"), P("d/e2")));
    List("d/e2");
    Check("mkdir d/full", mkdir(P("d/full"), 0755));
    Create("d/full/y", "y");
    Check("rename a directory over a full one", rename(P("d/e"), P("d/full")));
    List("d/e");
    Stat("d/e");

    // The descriptor is opened before the name goes and must still give the one byte "i", while a
    // stat of the name fails. The zeroed buffer ends the text that is noted.
    const int kept = open(P("d/i"), O_RDONLY);
    Check("unlink an open file", unlink(P("d/i")));
    char buffer[8] = {};
    Check("read the removed file", static_cast<int>(read(kept, buffer, sizeof(buffer))));
    Note(std::string("it read ") + buffer);
    Stat("d/i");
    Close(kept);
    List("d");

    // Files go before their directories and d goes last, as rmdir takes only empty directories.
    // The closing list of the root shows whether anything was left behind.
    for (const char* file : {"d/e2/x", "d/full/y", "d/j"}) {
      Check(std::string("unlink ") + file, unlink(P(file)));
    }
    for (const char* dir : {"d/e", "d/e2", "d/full", "d"}) {
      Check(std::string("rmdir ") + dir, rmdir(P(dir)));
    }
    List("");
    return lines_;
  }

 private:
  const char* P(const std::string& relative) {
    paths_.push_back(root_ + "/" + relative);
    return paths_.back().c_str();
  }

  void Note(const std::string& line) { lines_.push_back(line); }

  // The errno's name goes into the line, so two runs must fail for the same reason and not merely
  // both fail. It is read here, after the step, so no other call that sets errno should come in
  // between. A result of 0 or more is kept as a number, which makes a short write visible.
  void Check(const std::string& step, int result) {
    Note(step + ": " + (result < 0 ? std::string("errno ") + strerrorname_np(errno)
                                   : "ok " + std::to_string(result)));
  }

  // Closes a descriptor that an open gave; passes a failed open through.
  int Close(int fd) {
    // A failed open returns before close is called, so its errno is still there for Check. Success
    // gives 0 instead of the descriptor, whose number may differ between runs.
    if (fd < 0) return fd;
    close(fd);
    return 0;
  }

  void Create(const std::string& file, const std::string& text,
              int flags = O_CREAT | O_EXCL | O_WRONLY) {
    const int fd = open(P(file), flags, 0644);
    // The noted result is the number of bytes written, "ok 5" for "hello", or the errno of the
    // open when there was no descriptor to write to.
    Check("create " + file, fd < 0 ? fd : static_cast<int>(write(fd, text.data(), text.size())));
    Close(fd);
  }

  void Append(const std::string& file, const std::string& text) {
    // Without O_CREAT the file must exist already. O_APPEND leaves the position to the file
    // system, which has to find the current end itself.
    const int fd = open(P(file), O_WRONLY | O_APPEND);
    Check("append to " + file,
          fd < 0 ? fd : static_cast<int>(write(fd, text.data(), text.size())));
    Close(fd);
  }

  void Read(const std::string& file) {
    const int fd = open(P(file), O_RDONLY);
    if (fd < 0) return Check("read " + file, fd);
    std::string content;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) content.append(buffer, n);
    close(fd);
    // Zero bytes become the digit 0 so that gaps show in the line: the write at 20 gives "hello
    // world000000000!".
    std::replace(content.begin(), content.end(), '\0', '0');
    Note("read " + file + ": " + content);
  }

  void Stat(const std::string& file) {
    struct stat st;
    if (stat(P(file), &st) != 0) return Check("stat " + file, -1);
    // A directory is noted without its size, which each file system counts in its own way.
    Note("stat " + file + ": " +
         (S_ISDIR(st.st_mode) ? std::string("directory")
                              : "file of " + std::to_string(st.st_size) + " bytes"));
  }

  void List(const std::string& dir) {
    DIR* d = opendir(P(dir));
    if (d == nullptr) return Check("list " + dir, -1);
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      // The slash puts the entry's type into the line, so a directory listed as a file is a
      // difference too.
      names.push_back(std::string(e->d_name) + (e->d_type == DT_DIR ? "/" : ""));
    }
    closedir(d);
    // readdir promises no order, so the names are sorted before they are compared. After the
    // renames without replacing, the line is "list d: ../ ./ i j".
    std::sort(names.begin(), names.end());
    std::string line = "list " + dir + ":";
    for (const std::string& name : names) line += " " + name;
    Note(line);
  }

  std::string root_;
  std::vector<std::string> paths_;
  std::vector<std::string> lines_;
};

class SemanticsTest : public MountFixture {};

TEST_F(SemanticsTest, ScriptGivesWhatTmpfsGives) {
  const auto tmpfs = testing::TmpfsDirectory::Make();
  ASSERT_NE(tmpfs, nullptr) << "no tmpfs to compare with";
  const std::vector<std::string> expected = Script(tmpfs->path()).Run();
  const std::vector<std::string> actual = Script(mount_->path()).Run();
  // Equal lengths are required first, since the loop indexes both lists. Comparing line by line
  // then reports each step that differs.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]);

  // Every successful create was cleaned up and closed once; failed ones never.
  Unmount();
  const MemFs::Counts counts = fs_->counts();
  // Without a lower bound the equalities below would also hold for a program that was never
  // called.
  EXPECT_GT(counts.creates, 50);
  EXPECT_EQ(counts.cleanups, counts.creates);
  EXPECT_EQ(counts.closes, counts.creates);
  EXPECT_THAT(fs_->violations(), IsEmpty());
}

TEST_F(SemanticsTest, FailedCreatesAreNeverCleanedUp) {
  struct stat st;
  // Only differences are compared, which leaves out the opens made before the test. Opens that
  // succeed along the way may occur, as long as each has its cleanup and close by the end.
  const MemFs::Counts before = fs_->counts();
  for (int i = 0; i < 5; ++i) EXPECT_NE(stat(Path("missing").c_str(), &st), 0);
  EXPECT_EQ(open(Path("missing/below").c_str(), O_CREAT | O_WRONLY, 0644), -1);
  const MemFs::Counts after = fs_->counts();
  EXPECT_EQ(after.creates - before.creates, after.cleanups - before.cleanups);
  EXPECT_EQ(after.creates - before.creates, after.closes - before.closes);
  EXPECT_THAT(fs_->violations(), IsEmpty());
}

TEST_F(SemanticsTest, NamesCarryOverExactly) {
  // The first character, U+1F600, is four bytes in UTF-8 and the two units D83D DE00 in UTF-16; é
  // is two bytes and one unit. The listing must give back the very same bytes.
  const std::string name = "\xf0\x9f\x98\x80 caf\xc3\xa9.txt";  // a surrogate pair on the way
  const int fd = open(Path(name).c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  DIR* d = opendir(mount_->path().c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(".", "..", name));

  struct Case {
    std::string name;
    int err;
  };
  // The byte ff occurs nowhere in UTF-8, and c0 af is an overlong form of the slash, which a lax
  // decoder would turn into a separator. A backslash is valid text but separates path components
  // on Windows, hence the different errno.
  const Case refused[] = {{"bad\xff", EILSEQ}, {"over\xc0\xaf", EILSEQ}, {"back\\slash", EINVAL}};
  for (const Case& c : refused) {
    // Cleared for each case, as the EILSEQ of the first would otherwise still be there to satisfy
    // the second.
    errno = 0;
    EXPECT_EQ(open(Path(c.name).c_str(), O_CREAT | O_WRONLY, 0644), -1);
    EXPECT_EQ(errno, c.err) << c.name;
  }
}

TEST_F(SemanticsTest, AttributesTimesAndOwner) {
  const std::string file = Path("attributes");
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  struct stat st;
  // The write bits are taken away and given back, so the read-only attribute has to follow in both
  // directions.
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // FILETIME counts in units of 100 ns, so the nanoseconds are a multiple of 100; 123456789 could
  // not come back exactly. The two times differ, which would expose a swap.
  const timespec times[2] = {{1600000000, 0}, {1700000000, 123456700}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
  EXPECT_EQ(st.st_atim.tv_sec, 1600000000);

  ASSERT_EQ(chown(file.c_str(), 4321, 8765), 0);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
}

// fsync, fdatasync and their directory forms reach the program's flush with
// the handle they were called on, and its failure is theirs: a directory's
// fsync is how a program makes a rename or a new name last.
TEST_F(SemanticsTest, FsyncReachesTheFlushAndReturnsItsAnswer) {
  ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
  const int file = open(Path("d/synced").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "data", 4), 4);
  const int dir = open(Path("d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // The mount's root is opened as well as a directory below it, so both must lead to a flush.
  const int root = open(mount_->path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  struct Case {
    NTSTATUS answer;
    const char* outcome;
  };
  const Case cases[] = {
      {STATUS_SUCCESS, "ok 0"},
      {STATUS_DISK_FULL, "errno ENOSPC"},
      {STATUS_ACCESS_DENIED, "errno EACCES"},
      {STATUS_MEDIA_WRITE_PROTECTED, "errno EROFS"},
      {STATUS_INTERNAL_ERROR, "errno EIO"},
      {STATUS_NOT_IMPLEMENTED, "errno EOPNOTSUPP"},
      {STATUS_SUCCESS, "ok 0"},  // a refusal disables nothing
  };
  for (const Case& c : cases) {
    fs_->AnswerFlushesWith(c.answer);
    // Three descriptors with two calls each make six flushes per answer. The descriptors stay open
    // across all the cases, so an earlier failure must not stick to a handle.
    for (int fd : {file, dir, root}) {
      const bool directory = fd != file;
      for (bool data_only : {false, true}) {
        SCOPED_TRACE(std::string(c.outcome) + (directory ? ", a directory" : ", a file") +
                     (data_only ? ", fdatasync" : ", fsync"));
        const MemFs::Counts before = fs_->counts();
        EXPECT_EQ(testing::Outcome(data_only ? fdatasync(fd) : fsync(fd)), c.outcome);
        const MemFs::Counts after = fs_->counts();
        // Exactly one more: an answer given without asking the program fails here, and so does a
        // flush sent twice.
        EXPECT_EQ(after.flushes, before.flushes + 1);
        EXPECT_EQ(after.directory_flushes, before.directory_flushes + (directory ? 1 : 0));
      }
    }
  }
  for (int fd : {file, dir, root}) close(fd);
  EXPECT_THAT(fs_->violations(), IsEmpty());
}

TEST_F(SemanticsTest, FreeSpaceAndVolume) {
  struct statvfs st;
  ASSERT_EQ(statvfs(mount_->path().c_str(), &st), 0);
  EXPECT_EQ(st.f_bsize, 4096u);
  // The program's sizes in bytes come back as counts of 4096-byte blocks: 1 GiB is 262144 blocks,
  // and the 512 MiB available are 131072.
  EXPECT_EQ(st.f_blocks, (uint64_t{1} << 30) / 4096);
  EXPECT_EQ(st.f_bavail, (uint64_t{1} << 29) / 4096);
  EXPECT_EQ(st.f_namemax, 200u);  // the volume's longest name
}

// The content is made anew for an open and grows with its generation, so a size learned earlier is
// too small. A read that stopped at that size would lose the end of the text.
TEST_F(SemanticsTest, GeneratedContentIsReadInFull) {
  fs_->AddGeneratedFile(u"made");
  std::string previous;
  for (int i = 0; i < 3; ++i) {
    const int fd = open(Path("made").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string content;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) content.append(buffer, n);
    close(fd);
    // The size the kernel saw before the open is an older generation's.
    int generation = 0;
    // The text names its own generation, and the expected content is built from that number. The
    // test thus does not depend on how many opens came before.
    ASSERT_EQ(sscanf(content.c_str(), "generation %d", &generation), 1);
    const std::string expected = MemFs::GeneratedContent(generation);
    EXPECT_EQ(content.size(), expected.size());
    // Compared as a plain condition, so that a failure does not print both texts in full.
    EXPECT_TRUE(content == expected);
    // Growth from round to round is what makes an outdated size matter; the first round compares
    // with an empty string.
    EXPECT_GT(content.size(), previous.size());
    previous = content;
  }
}

class PatternListingTest : public MountFixture {
 protected:
  // Wires the pattern callback, which Program::List prefers to FindFiles; the other settings keep
  // their defaults.
  MemFs::Settings FsSettings() override { return {.list_with_pattern = true}; }
};

// Lists a filled directory and an empty one, where just the two dot entries may appear. The order
// is left open, as readdir promises none.
TEST_F(PatternListingTest, ListsThroughFindFilesWithPattern) {
  ASSERT_EQ(mkdir(Path("empty").c_str(), 0755), 0);
  close(open(Path("file").c_str(), O_CREAT | O_WRONLY, 0644));
  for (const auto& [dir, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"", {".", "..", "empty", "file"}}, {"empty", {".", ".."}}}) {
    DIR* d = opendir(Path(dir).c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    EXPECT_THAT(names, ::testing::UnorderedElementsAreArray(expected)) << dir;
  }
}

}  // namespace
}  // namespace dokan1
