#include "ioutil/file_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "base/nullable.h"
#include "ioutil/fs.h"
#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/testing/temp_dir.h"
#include "ioutil/write_file.h"

namespace ioutil {
namespace {

using testing::CallLog;
using testing::TempDirTest;

class FileBatchTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_FALSE(MkdirAll(Path("sub"), 0700));
  }
  std::string Read(std::string_view name) {
    base::Result<base::Bytes> data = ReadFile(Path(name));
    return data.ok() ? data->str() : "<missing>";
  }
  size_t Count(std::string_view dir) { return ReadDir(Path(dir))->size(); }
  const std::vector<std::string> names_ = {"a", "sub/b", "c"};
};

TEST_F(FileBatchTest, ReplacesEveryFileAndKeepsExistingBits) {
  ASSERT_FALSE(WriteSerializedFile(Path("a"), base::AsBytes("old a"), 0600));
  ASSERT_EQ(::chmod(Path("a").c_str(), 0640), 0);
  FileBatch batch;
  const std::vector<std::string> contents = {"new a", "new b", ""};
  for (size_t i = 0; i < names_.size(); ++i) batch.Add(Path(names_[i]), base::AsBytes(contents[i]), 0600);
  ASSERT_FALSE(batch.Commit());
  EXPECT_EQ(batch.installed(), 3u);
  for (size_t i = 0; i < names_.size(); ++i) EXPECT_EQ(Read(names_[i]), contents[i]);
  EXPECT_EQ(Stat(Path("a"))->mode & 0777, 0640u);
  EXPECT_EQ(Stat(Path("c"))->mode & 0777, 0600u);
  EXPECT_EQ(Count(""), 3u) << "no temporary file is left";
}

// A file added as new, or as the program's own, takes its perm less the
// umask without a look at the target, yet is replaced whole: a failed rename
// leaves the target as it was.
TEST_F(FileBatchTest, ANewFileTakesItsPermLessTheUmaskAndIsNeverTorn) {
  const mode_t mask = ::umask(022);
  struct Case {
    const char* name;
    bool existing;  // a file was there: the caller was wrong, or it is the program's own
    bool renameFails;
    std::string content;
    mode_t mode;
  };
  const Case cases[] = {
      {"missing", false, false, "new", 0644},
      {"missing, rename fails", false, true, "<missing>", 0},
      {"there after all", true, false, "new", 0644},
      {"there after all, rename fails", true, true, "old", 0600},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_FALSE(RemoveAll(Path("n")));
    if (tc.existing) {
      ASSERT_FALSE(WriteSerializedFile(Path("n"), base::AsBytes("old"), 0600));
    }
    FileCalls calls = SystemCalls();
    if (tc.renameFails) calls.rename = testing::Failing(EXDEV);
    FileBatch batch(calls);
    batch.AddNew(Path("n"), base::AsBytes("new"), 0666);
    EXPECT_EQ(static_cast<bool>(batch.Commit()), tc.renameFails);
    EXPECT_EQ(Read("n"), tc.content);
    if (tc.mode != 0) {
      EXPECT_EQ(Stat(Path("n"))->mode & 0777, tc.mode);
    }
    EXPECT_EQ(Count(""), tc.content == "<missing>" ? 1u : 2u) << "no temporary file is left";
  }
  ::umask(mask);
}

// Borrowed bytes are written as they lie when the batch commits, beside owned
// ones, however many files the batch grew to hold.
TEST_F(FileBatchTest, BorrowedBytesAreWrittenAsTheCallerKeepsThem) {
  ASSERT_FALSE(WriteSerializedFile(Path("sub/old"), base::AsBytes("old, to be replaced"), 0600));
  std::vector<std::string> contents;
  for (int i = 0; i < 40; ++i) contents.push_back(std::string(static_cast<size_t>(i) * 97, static_cast<char>('a' + i % 26)));
  FileBatch batch;
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string path = Path("sub/f" + std::to_string(i));
    const std::span<const uint8_t> bytes = base::AsBytes(contents[i]);
    switch (i % 3) {
      case 0: batch.AddBorrowed(path, bytes, 0600); break;
      case 1: batch.AddFreshBorrowed(path, bytes, 0600); break;
      default: batch.Add(path, bytes, 0600); break;
    }
  }
  batch.AddBorrowed(Path("sub/old"), base::AsBytes(contents[5]), 0600);
  ASSERT_FALSE(batch.Commit());
  for (size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(Read("sub/f" + std::to_string(i)), contents[i]) << i;
  EXPECT_EQ(Read("sub/old"), contents[5]);
  EXPECT_EQ(Count("sub"), contents.size() + 1) << "no temporary file is left";
}

// Whatever step fails, the targets not yet renamed stay old, the renamed
// ones new, no temporary file is left and the failure names its file.
TEST_F(FileBatchTest, FailuresLeaveOldOrNewFilesAndNoTemporaries) {
  using testing::Failing;
  const auto nth = [](int n, auto real, auto fail) {
    return [n, real, fail, seen = 0](auto... args) mutable {
      return ++seen == n ? fail(args...) : real(args...);
    };
  };
  const FileCalls& real = SystemCalls();
  struct Case {
    std::string name;
    FileCalls calls;
    size_t installed;
    std::string message;
  };
  std::vector<Case> cases;
  FileCalls c = real;
  c.open = nth(2, real.open, Failing(EACCES));
  cases.push_back({"second open fails", c, 0, "failed to write file \"" + Path("sub/b") + "\": failed to open"});
  c = real;
  c.write = nth(3, real.write, Failing(ENOSPC));
  cases.push_back({"third write fails", c, 0, "write " + Path("c") + ": No space left on device"});
  c = real;
  c.fsync = nth(1, real.fsync, Failing(EIO));
  cases.push_back({"first sync fails", c, 0, "sync " + Path("a") + ": Input/output error"});
  c = real;
  c.rename = nth(2, real.rename, Failing(EXDEV));
  cases.push_back({"second rename fails", c, 1, "failed to write file \"" + Path("sub/b") + "\": failed to rename"});

  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (const std::string& name : names_) ASSERT_FALSE(WriteSerializedFile(Path(name), base::AsBytes("old"), 0600));
    FileBatch batch(tc.calls);
    batch.Add(Path("a"), base::AsBytes("new"), 0600);
    batch.Add(Path("sub/b"), base::AsBytes("new"), 0600, FileBatch::Errors::kFile);
    batch.Add(Path("c"), base::AsBytes("new"), 0600, FileBatch::Errors::kRecord, FileBatch::Order::kAfter);
    base::Error err = batch.Commit();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().rfind(tc.message, 0), 0u) << err.Message();
    EXPECT_EQ(batch.installed(), tc.installed);
    for (size_t i = 0; i < names_.size(); ++i) EXPECT_EQ(Read(names_[i]), i < tc.installed ? "new" : "old");
    EXPECT_EQ(Count(""), 3u);
    EXPECT_EQ(Count("sub"), 1u);
  }
}

// A folder sync that fails after the renames fails the change, whichever
// way the files were replaced: their new names may not last. A batch renames
// no file that must last after the others once a sync before it failed.
TEST_F(FileBatchTest, AFailedFolderSyncFailsTheReplacement) {
  const FileCalls calls = testing::FailingFolderSyncs(EIO, SystemCalls());
  const auto batch = [&](FileBatch::Order last) {
    FileBatch b(calls);
    b.Add(Path("a"), base::AsBytes("new"), 0600);
    b.Add(Path("sub/b"), base::AsBytes("new"), 0600);
    b.Add(Path("c"), base::AsBytes("new"), 0600, FileBatch::Errors::kRecord, last);
    return b.Commit();
  };
  struct Case {
    std::string name;
    std::function<base::Error()> replace;
    std::vector<std::string> renewed;
  };
  const std::vector<Case> cases = {
      {"a lone replacement", [&] { return ReplaceFile(Path("a"), base::AsBytes("new"), 0600, calls); }, {"a"}},
      {"a kept file renamed later",
       [&]() -> base::Error {
         base::Result<Replacement> r = Replacement::Begin(Path("a"), 0600, Perm::kUmask, calls);
         if (!r.ok()) return r.error();
         TARN_RETURN_IF_ERROR(r->Write(base::AsBytes("new")));
         TARN_RETURN_IF_ERROR(r->Keep());
         return RenameOver(r->temp_path(), Path("a"), calls);
       },
       {"a"}},
      {"a batch", [&] { return batch(FileBatch::Order::kAny); }, {"a", "sub/b", "c"}},
      {"a batch with a file after the others", [&] { return batch(FileBatch::Order::kAfter); }, {"a", "sub/b"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (const std::string& name : names_) ASSERT_FALSE(WriteSerializedFile(Path(name), base::AsBytes("old"), 0600));
    base::Error err = tc.replace();
    EXPECT_EQ(err.Message(), "sync " + dir_ + ": Input/output error");
    for (const std::string& name : names_) {
      const bool renewed = std::find(tc.renewed.begin(), tc.renewed.end(), name) != tc.renewed.end();
      EXPECT_EQ(Read(name), renewed ? "new" : "old") << name;
    }
    EXPECT_EQ(Count(""), 3u) << "no temporary file is left";
    EXPECT_EQ(Count("sub"), 1u);
  }
}

// What a power loss could leave: no target is ever renamed before its data
// is flushed, every new name is made to last before Commit returns, a file
// added `After` is renamed only once the names before it last, and each
// folder is synced once per stretch of renames.
TEST_F(FileBatchTest, FlushesBeforeRenamingAndSyncsEachFolderOnce) {
  struct Case {
    std::string name;
    std::vector<FileBatch::Order> orders;
    size_t folder_syncs;
  };
  const std::vector<Case> cases = {
      {"any order", {FileBatch::Order::kAny, FileBatch::Order::kAny, FileBatch::Order::kAny}, 2},
      {"last after", {FileBatch::Order::kAny, FileBatch::Order::kAny, FileBatch::Order::kAfter}, 3},
      {"middle after", {FileBatch::Order::kAny, FileBatch::Order::kAfter, FileBatch::Order::kAny}, 3},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    CallLog log;
    FileBatch batch(log.calls());
    for (size_t i = 0; i < names_.size(); ++i) {
      batch.Add(Path(names_[i]), base::AsBytes("x"), 0600, FileBatch::Errors::kRecord, tc.orders[i]);
    }
    ASSERT_FALSE(batch.Commit());
    EXPECT_EQ(log.Renamed(), (std::vector<std::string>{Path("a"), Path("sub/b"), Path("c")}));
    EXPECT_TRUE(log.Torn().empty());
    EXPECT_TRUE(log.Unsettled().empty());
    for (size_t i = 0; i < names_.size(); ++i) {
      if (tc.orders[i] == FileBatch::Order::kAfter) {
        EXPECT_TRUE(log.LastsAfterEarlier(Path(names_[i])));
      }
    }
    EXPECT_EQ(log.Syncs(), names_.size() + tc.folder_syncs);
  }
}

// A fresh file goes in place: no temporary file and no rename, whatever was
// there before, yet its data and its name last before the file added after
// it is renamed; a failure removes it rather than leave it torn.
TEST_F(FileBatchTest, AFreshFileIsWrittenInPlaceAndLastsBeforeTheFileNamingIt) {
  ASSERT_FALSE(WriteSerializedFile(Path("sub/b"), base::AsBytes("a leftover, longer than the new bytes"), 0600));
  CallLog log;
  FileBatch batch(log.calls());
  batch.AddFresh(Path("sub/b"), base::AsBytes("fresh"), 0600);
  batch.Add(Path("c"), base::AsBytes("names b"), 0600, FileBatch::Errors::kRecord, FileBatch::Order::kAfter);
  ASSERT_FALSE(batch.Commit());
  EXPECT_EQ(batch.installed(), 2u);
  EXPECT_EQ(Read("sub/b"), "fresh");
  EXPECT_EQ(Count("sub"), 1u) << "no temporary file";
  EXPECT_EQ(log.Renamed(), std::vector<std::string>{Path("c")});
  const std::vector<CallLog::Event> events = log.events();
  const auto at = [&](CallLog::Event::Kind kind, const std::string& path) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == kind && events[i].path == path) return i;
    }
    return events.size();
  };
  size_t rename_c = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == CallLog::Event::kRename) rename_c = i;
  }
  EXPECT_LT(at(CallLog::Event::kSync, Path("sub/b")), rename_c) << "b's data lasts first";
  EXPECT_LT(at(CallLog::Event::kSync, Path("sub")), rename_c) << "b's name lasts first";

  FileCalls failing = SystemCalls();
  failing.write = testing::Failing(ENOSPC);
  FileBatch doomed(failing);
  doomed.AddFresh(Path("sub/d"), base::AsBytes("never whole"), 0600);
  EXPECT_TRUE(doomed.Commit());
  EXPECT_EQ(Read("sub/d"), "<missing>");
}

// The checks above hold a lone replacement to the same rules.
TEST_F(FileBatchTest, LoneReplacementFlushesAndSettles) {
  CallLog log;
  ASSERT_FALSE(ReplaceFile(Path("a"), base::AsBytes("x"), 0600, log.calls()));
  EXPECT_EQ(log.Renamed(), std::vector<std::string>{Path("a")});
  EXPECT_TRUE(log.Torn().empty());
  EXPECT_TRUE(log.Unsettled().empty());
}

// The log itself: a writer that renames unflushed data, or never syncs the
// folder, is caught.
TEST_F(FileBatchTest, CallLogCatchesUnflushedAndUnsettledRenames) {
  CallLog log;
  const FileCalls& calls = log.calls();
  const std::string temp = Path("temp");
  const int fd = calls.open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(calls.write(fd, reinterpret_cast<const uint8_t*>("x"), 1), 1);
  ASSERT_EQ(calls.close(fd), 0);
  ASSERT_EQ(calls.rename(temp.c_str(), Path("a").c_str()), 0);
  ASSERT_FALSE(ReplaceFile(Path("c"), base::AsBytes("x"), 0600, calls));
  EXPECT_EQ(log.Torn(), std::vector<std::string>{Path("a")});
  EXPECT_TRUE(log.Unsettled().empty()) << "the later replacement synced the folder";
  EXPECT_FALSE(log.LastsAfterEarlier(Path("c"))) << "a's name was never made to last before c's";
  log.clear();
  ASSERT_EQ(calls.rename(Path("a").c_str(), Path("sub/b").c_str()), 0);
  EXPECT_EQ(log.Unsettled(), std::vector<std::string>{Path("sub/b")});
}

}  // namespace
}  // namespace ioutil
