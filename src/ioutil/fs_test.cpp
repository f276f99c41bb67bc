/*
 * Runs the file system wrappers against real files in a temporary directory. Many tests are
 * tables: a row holds a path or a call with the answer it should give, and one loop runs the rows,
 * with SCOPED_TRACE naming the one that failed. Rows can share the directory, so what one leaves
 * behind may be the next one's starting point. Errors are judged by part of their message and by
 * IsNotExist and IsExist, and one test swaps the system calls for a scope to make a removal fail.
 */
#include "ioutil/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/nullable.h"
#include "ioutil/errors.h"
#include "ioutil/file.h"
#include "ioutil/replace_file.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/testing/temp_dir.h"
#include "ioutil/write_file.h"

namespace ioutil {
namespace {

using testing::TempDirTest;

class FsTest : public TempDirTest {
 protected:
  // The parent folder must exist already, so tests call MkdirAll before writing into a subfolder.
  // A failed ASSERT marks the test failed but returns from this helper only, and the calling test
  // runs on.
  void Write(std::string_view name, std::string_view text) {
    ASSERT_TRUE(WriteFile(Path(name), base::AsBytes(text), 0600).ok());
  }
};

// Every wrapper names its path, and its error still answers IsNotExist or
// IsExist as the system error inside it does, also when wrapped once more.
TEST_F(FsTest, FailuresNameThePathAndKeepTheirCause) {
  Write("file", "x");
  // A folder that holds something, so that removing it has to fail; "file" serves as a path that
  // exists but cannot hold children.
  ASSERT_TRUE(MkdirAll(Path("full/inner"), 0700).ok());
  const std::string missing = Path("missing");
  // Both flags false means a failure of a third kind, such as a path that runs through a regular
  // file; no row sets both.
  struct Case {
    std::string name;
    std::function<base::Error()> run;
    std::string message_prefix;
    bool not_exist;
    bool exist;
  };
  // The lambdas capture by reference, so `missing` has to outlive the table. Rows that look alike
  // can differ: MkdirWithParent over a file answers IsExist, MkdirAllNew over the same file
  // answers neither, and removing a folder that still has entries counts as IsExist.
  const std::vector<Case> cases = {
      {"ReadDir", [&] { return ReadDir(missing).error(); }, "failed to read dir \"" + missing + "\": ", true, false},
      {"ReadFile", [&] { return ReadFile(missing).error(); }, "failed to read file \"" + missing + "\": ", true,
       false},
      {"Stat", [&] { return Stat(missing).error(); }, "failed to stat \"" + missing + "\": ", true, false},
      {"Remove", [&] { return Remove(missing); }, "failed to remove \"" + missing + "\": ", true, false},
      {"Rename", [&] { return Rename(missing, Path("to")); },
       "failed to rename \"" + missing + "\" to \"" + Path("to") + "\": ", true, false},
      {"OpenFile", [&] { return OpenFile(missing, O_RDONLY, 0).error(); }, "failed to open \"" + missing + "\": ",
       true, false},
      {"OpenFile exclusive", [&] { return OpenFile(Path("file"), O_WRONLY | O_CREAT | O_EXCL, 0600).error(); },
       "failed to open \"" + Path("file") + "\": ", false, true},
      {"Remove non-empty dir", [&] { return Remove(Path("full")); }, "failed to remove \"" + Path("full") + "\": ",
       false, true},
      {"RemoveDir", [&] { return RemoveDir(missing); }, "failed to remove \"" + missing + "\": ", true, false},
      {"RemoveDir non-empty dir", [&] { return RemoveDir(Path("full")); },
       "failed to remove \"" + Path("full") + "\": ", false, true},
      {"MkdirAll under a file", [&] { return MkdirAll(Path("file/sub"), 0700); },
       "failed to mkdir (all) \"" + Path("file/sub") + "\": ", false, false},
      {"MkdirAllNew under a file", [&] { return MkdirAllNew(Path("file/sub/deeper"), 0700); },
       "failed to mkdir (all) \"" + Path("file/sub/deeper") + "\": ", false, false},
      {"MkdirAllNew over a file", [&] { return MkdirAllNew(Path("file"), 0700); },
       "failed to mkdir (all) \"" + Path("file") + "\": ", false, false},
      {"MkdirWithParent under a file", [&] { return MkdirWithParent(Path("file/sub"), 0700).error(); },
       "failed to mkdir \"" + Path("file/sub") + "\": ", false, false},
      {"MkdirWithParent with parents under a file",
       [&] { return MkdirWithParent(Path("file/sub/deeper"), 0700).error(); },
       "failed to mkdir \"" + Path("file/sub/deeper") + "\": ", false, false},
      {"MkdirWithParent over a file", [&] { return MkdirWithParent(Path("file"), 0700).error(); },
       "failed to mkdir \"" + Path("file") + "\": ", false, true},
      {"TempDir", [&] { return TempDir(missing, "p").error(); },
       "failed to make temp dir in \"" + missing + "\" with prefix \"p\": ", true, false},
      {"WriteFile", [&] { return WriteFile(missing + "/f", base::AsBytes("x"), 0600); },
       "failed to write file \"" + missing + "/f\": ", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Error err = c.run();
    ASSERT_TRUE(err);
    // rfind from position 0 can match only at the start, which makes this a prefix test; what
    // follows the prefix is left out of the comparison.
    EXPECT_EQ(err.Message().rfind(c.message_prefix, 0), 0u) << err.Message();
    EXPECT_NE(err.get()->Stack(), nullptr);
    for (const base::Error& e : {err, base::Wrap(err, "outer")}) {
      EXPECT_EQ(IsNotExist(e), c.not_exist);
      EXPECT_EQ(IsExist(e), c.exist);
    }
  }
  // An empty Error is success and so neither kind. The last check shows that wording does not
  // count: an error made from a plain message is not taken for a missing path, though its text
  // says so.
  EXPECT_FALSE(IsExist(base::Error()));
  EXPECT_FALSE(IsNotExist(base::Error()));
  EXPECT_FALSE(IsNotExist(base::NewError("no such file or directory")));
}

TEST_F(FsTest, ReadDirSortsByName) {
  // Created as b, a, c, so a listing in creation order would fail the check. Each file holds its
  // own name, hence the size of 1 below.
  for (const char* name : {"b", "a", "c"}) Write(name, name);
  ASSERT_TRUE(MkdirAll(Path("d"), 0700).ok());
  base::Result<std::vector<FileInfo>> entries = ReadDir(dir_);
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> names;
  for (const FileInfo& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ((*entries)[0].size, 1);
  EXPECT_TRUE((*entries)[3].IsDir());
  EXPECT_TRUE((*entries)[0].IsRegular());
}

TEST_F(FsTest, ReadFileGivesEveryByte) {
  // Around the size of one read's chunk, and far past it.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{200 * 1024},
                      size_t{(1 << 20) + 3}}) {
    SCOPED_TRACE(size);
    std::string data(size, 'z');
    // Sparse marks on the filler: bytes 0, 4093 and 8186 become 0, 77 and 154, and so on, staying
    // below 251. The marks do not line up with 65536, so a chunk that is lost, repeated or out of
    // place shows in the comparison.
    for (size_t i = 0; i < size; i += 4093) data[i] = static_cast<char>(i % 251);
    Write("f", data);
    base::Result<base::Bytes> got = ReadFile(Path("f"));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->str(), data);
    // Holds for size 0 as well: an empty file gives empty bytes, not null ones.
    EXPECT_FALSE(got->is_null());
  }
  // A file that tells no size still reads whole.
  base::Result<base::Bytes> status = ReadFile("/proc/self/status");
  ASSERT_TRUE(status.ok());
  EXPECT_NE(status->str().find("Name:"), std::string::npos);
}

// The probes of a missing path answer without an error, and fail as
// ReadFile and Stat do on anything else.
TEST_F(FsTest, ProbesTellAMissingPathFromAFailure) {
  Write("file", "x");
  ASSERT_TRUE(MkdirAll(Path("dir"), 0700).ok());
  struct Case {
    std::string name;
    std::string path;
    bool exists;
    std::optional<std::string> read;  // none: not read
    std::string read_error_prefix;
  };
  const std::vector<Case> cases = {
      {"missing", Path("missing"), false, std::nullopt, ""},
      {"missing parent", Path("missing/f"), false, std::nullopt, ""},
      {"file", Path("file"), true, "x", ""},
      {"directory", Path("dir"), true, std::nullopt, "failed to read file \"" + Path("dir") + "\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<bool> exists = Exists(c.path);
    ASSERT_TRUE(exists.ok()) << exists.error().Message();
    EXPECT_EQ(*exists, c.exists);
    base::Result<std::optional<base::Bytes>> read = ReadFileIfExists(c.path);
    if (!c.read_error_prefix.empty()) {
      // Reading a folder fails although Exists says true. The row ends here, since a failed Result
      // has no value to look into.
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().Message().rfind(c.read_error_prefix, 0), 0u) << read.error().Message();
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_EQ(read->has_value(), c.read.has_value());
    if (c.read) {
      EXPECT_EQ((*read)->str(), *c.read);
    }
  }
  // A path below a regular file is not taken for missing: Exists fails here, while it answered
  // false for "missing/f", whose parent is absent.
  base::Result<bool> under_file = Exists(Path("file/sub"));
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().Message().rfind("failed to stat \"" + Path("file/sub") + "\": ", 0), 0u);
}

TEST_F(FsTest, MkdirAllMakesParentsWithTheMode) {
  struct Case {
    const char* name;
    std::function<base::Error(const std::string&)> mkdir;
  };
  // MkdirWithParent gives a Result<bool>, so its error is taken out to fit the common signature; a
  // success gives an empty Error, which tests false.
  const Case cases[] = {
      {"MkdirAll", [](const std::string& p) { return MkdirAll(p, 0700); }},
      {"MkdirAllNew", [](const std::string& p) { return MkdirAllNew(p, 0700); }},
      {"MkdirWithParent", [](const std::string& p) { return MkdirWithParent(p, 0700).error(); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Clears what the row before made, so that each function starts without "a"; in the first
    // round there is nothing to remove, and that succeeds too.
    ASSERT_TRUE(RemoveAll(Path("a")).ok());
    const std::string deep = Path("a/b/c/");
    ASSERT_FALSE(tc.mkdir(deep));
    ASSERT_FALSE(tc.mkdir(deep)) << "exists already";
    ASSERT_FALSE(tc.mkdir(Path("a/b/d"))) << "beside one that exists";
    for (const char* sub : {"a", "a/b", "a/b/c", "a/b/d"}) {
      base::Result<FileInfo> info = Stat(Path(sub));
      ASSERT_TRUE(info.ok());
      EXPECT_TRUE(info->IsDir());
      // 0700 has no group or other bits, so a usual umask such as 022 takes nothing from it and
      // the result can be compared exactly.
      EXPECT_EQ(info->mode & 0777, 0700u) << sub;
    }
  }
}

// Whether it made the folder is what its caller takes for "nothing is in it".
TEST_F(FsTest, MkdirWithParentTellsWhetherItMadeTheFolder) {
  struct Case {
    const char* name;
    std::string path;
    bool made;
  };
  // The rows build on one another: the first makes p and p/new, the second needs p to be there,
  // and the third and fourth find the folders that the first two made.
  const Case cases[] = {
      {"its parent missing", Path("p/new"), true},
      {"its parent there", Path("p/beside"), true},
      {"there already", Path("p/new"), false},
      {"there already, with a slash", Path("p/beside/"), false},
      {"parents above missing too", Path("q/r/s"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<bool> made = MkdirWithParent(c.path, 0700);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    EXPECT_EQ(*made, c.made);
    base::Result<FileInfo> info = Stat(c.path);
    ASSERT_TRUE(info.ok());
    EXPECT_TRUE(info->IsDir());
  }
}

TEST_F(FsTest, RemoveAllTakesTheTreeAndIgnoresMissing) {
  ASSERT_TRUE(MkdirAll(Path("t/u"), 0700).ok());
  Write("t/u/f", "x");
  EXPECT_TRUE(RemoveAll(Path("t")).ok());
  EXPECT_TRUE(IsNotExist(Stat(Path("t")).error()));
  EXPECT_TRUE(RemoveAll(Path("t")).ok());
}

// The folder stays for what is written next, with only the kept entry.
TEST_F(FsTest, RemoveAllInKeepsTheFolderAndTheKeptEntry) {
  ASSERT_TRUE(MkdirAll(Path("t/u"), 0700).ok());
  Write("t/u/f", "x");
  Write("t/EARLIEST", "1");
  Write("t/g", "y");
  EXPECT_TRUE(RemoveAllIn(Path("t"), "EARLIEST").ok());
  base::Result<std::vector<FileInfo>> left = ReadDir(Path("t"));
  ASSERT_TRUE(left.ok()) << left.error().Message();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().name, "EARLIEST");
  EXPECT_TRUE(RemoveAllIn(Path("t")).ok());
  // Without a name to keep the folder ends up empty, and that it can still be listed shows that it
  // was not removed itself.
  EXPECT_TRUE(ReadDir(Path("t"))->empty());
  EXPECT_TRUE(RemoveAllIn(Path("missing")).ok());
}

// Whatever the tree holds goes, and nothing outside it: a link goes as a
// link, also one to a folder whose contents stay.
TEST_F(FsTest, RemoveAllTakesEveryShapeOfTreeAndFollowsNoLink) {
  ASSERT_TRUE(MkdirAll(Path("outside/kept"), 0700).ok());
  Write("outside/kept/f", "x");
  struct Case {
    const char* name;
    std::function<void(const std::string& top)> make;
  };
  // `top` is Path("t") in every row, which is why some build through it and others through
  // Write("t/..."). A failed ASSERT inside a row returns from its lambda alone.
  const std::vector<Case> cases = {
      {"a file", [&](const std::string&) { Write("t", "x"); }},
      {"an empty folder", [&](const std::string& top) { ASSERT_TRUE(MkdirAll(top, 0700).ok()); }},
      {"nested folders and files",
       [&](const std::string& top) {
         ASSERT_TRUE(MkdirAll(top + "/a/b/c", 0700).ok());
         ASSERT_TRUE(MkdirAll(top + "/d", 0700).ok());
         for (const char* f : {"t/f", "t/a/f", "t/a/b/f", "t/a/b/c/f", "t/a/b/c/g"}) Write(f, "x");
       }},
      {"links to a folder and to a file",
       [&](const std::string& top) {
         ASSERT_TRUE(MkdirAll(top + "/in", 0700).ok());
         ASSERT_EQ(::symlink(Path("outside/kept").c_str(), (top + "/in/dir").c_str()), 0);
         ASSERT_EQ(::symlink(Path("outside/kept/f").c_str(), (top + "/file").c_str()), 0);
       }},
      {"a link as the top", [&](const std::string& top) {
         ASSERT_EQ(::symlink(Path("outside/kept").c_str(), top.c_str()), 0);
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top = Path("t");
    c.make(top);
    EXPECT_TRUE(RemoveAll(top).ok());
    struct stat st;
    // lstat looks at the name itself, so a link left behind would be found even if it pointed
    // nowhere.
    EXPECT_NE(::lstat(top.c_str(), &st), 0);
    // Checked after each row: had a removal gone through a link, the file behind it would be gone.
    EXPECT_EQ(ReadFile(Path("outside/kept/f"))->str(), "x");
  }
}

// A removal that fails stops the walk with an error naming the top, and
// what was not reached stays.
TEST_F(FsTest, RemoveAllReportsTheFirstFailedRemoval) {
  ASSERT_TRUE(MkdirAll(Path("t/stuck"), 0700).ok());
  Write("t/stuck/f", "x");
  const std::string stuck = Path("t/stuck/f");
  FileCalls calls = SystemCalls();
  // Fails for one path and hands the others to the real call. The comma expression sets errno
  // before it yields -1, as a failing system call does.
  calls.remove = [stuck](const char* path, bool dir) {
    if (stuck == path) return (errno = EACCES, -1);
    return SystemCalls().remove(path, dir);
  };
  {
    // The end of the block ends the installation, so that the RemoveAll after it runs on the real
    // calls and clears the tree; `calls` is declared outside and outlives it.
    testing::ScopedFileCalls installed(calls);
    const base::Error err = RemoveAll(Path("t"));
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(Path("t")), std::string::npos) << err.Message();
  }
  EXPECT_EQ(ReadFile(stuck)->str(), "x");
  EXPECT_TRUE(RemoveAll(Path("t")).ok());
}

TEST_F(FsTest, TempDirsAreUniqueAndPrefixed) {
  base::Result<std::string> a = TempDir(dir_, "pre-");
  base::Result<std::string> b = TempDir(dir_, "pre-");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->rfind(dir_ + "/pre-", 0), 0u);
  EXPECT_TRUE(Stat(*a)->IsDir());
  EXPECT_FALSE(TempDir(dir_, "a/b").ok());
}

TEST_F(FsTest, RenameAndRemove) {
  Write("from", "data");
  ASSERT_TRUE(Rename(Path("from"), Path("to")).ok());
  EXPECT_EQ(ReadFile(Path("to"))->str(), "data");
  EXPECT_TRUE(IsNotExist(Stat(Path("from")).error()));
  ASSERT_TRUE(MkdirAll(Path("empty"), 0700).ok());
  EXPECT_TRUE(Remove(Path("empty")).ok());
  EXPECT_TRUE(Remove(Path("to")).ok());
}

// Either removal takes a file and an empty directory alike, whichever it
// expected, and never follows a link.
TEST_F(FsTest, RemoveAndRemoveDirTakeEitherShape) {
  using Removal = base::Error (*)(std::string_view);
  for (const auto& [name, remove] :
       std::vector<std::pair<std::string, Removal>>{{"Remove", &Remove}, {"RemoveDir", &RemoveDir}}) {
    SCOPED_TRACE(name);
    Write("file", "x");
    ASSERT_TRUE(MkdirAll(Path("empty"), 0700).ok());
    ASSERT_TRUE(MkdirAll(Path("target"), 0700).ok());
    ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
    for (const char* path : {"file", "empty", "link"}) {
      EXPECT_TRUE(remove(Path(path)).ok()) << path;
      // For the link this says that the link itself has gone, as the folder it pointed to is still
      // there, which the check after the loop confirms.
      EXPECT_TRUE(IsNotExist(Stat(Path(path)).error())) << path;
    }
    EXPECT_TRUE(Stat(Path("target"))->IsDir());
    ASSERT_TRUE(Remove(Path("target")).ok());
  }
}

TEST_F(FsTest, OpenFileReadsAndWrites) {
  base::Result<File> file = OpenFile(Path("f"), O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->Write(base::AsBytes("hello world")).ok());
  // "hello world" becomes "hello World" with the byte at offset 6 replaced, and cutting it to 9
  // bytes leaves "hello Wor".
  ASSERT_TRUE(file->WriteAt(base::AsBytes("W"), 6).ok());
  ASSERT_TRUE(file->Truncate(9).ok());
  ASSERT_TRUE(file->Sync().ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_TRUE(file->Close().ok()) << "a second close does nothing";
  EXPECT_EQ(ReadFile(Path("f"))->str(), "hello Wor");
}

}  // namespace
}  // namespace ioutil
