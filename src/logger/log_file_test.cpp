/*
 * Runs LogFileWriter on real files in a temporary folder, with a fake clock that stands still
 * until a test advances it, so the stamps in rotated names can be compared exactly. The fixture's
 * Configure and Write fill app.log, and Rotated lists what lies beside it after the background
 * tasks have ended. Other tests plant files by hand to check which names count as rotated and in
 * what order, or look at error messages and file modes.
 */
#include "logger/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/clock.h"
#include "logger/testing/temp_dir.h"
#include "logging/log_backend.h"
#include "logging/registry.h"
#include "logging/string_formatter.h"
#include "logging/testing/recording_writer.h"

namespace logger {
namespace {

// 2017-08-15 14:08:27 at seven hours behind UTC.
base::Time Start() { return base::Time::FromUnix(1502831307).InFixedZone(-7 * 3600); }

class LogFileTest : public testing::Test {
 protected:
  LogFileTest() : clock_(Start()), writer_([this] { return clock_.Now(); }, false) {}

  base::Error Configure(int64_t max_size, base::Duration max_age, int keep) {
    return writer_.Configure({.Path = path_, .MaxSize = max_size, .MaxAge = max_age, .MaxKeepFiles = keep});
  }
  void Write(std::string_view text) { ASSERT_FALSE(writer_.Write(text)); }
  // The names in the folder other than the current file, sorted.
  std::vector<std::string> Rotated() {
    writer_.WaitForBackgroundTasks();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name != "app.log") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so the writer goes first and waits for its tasks while
  // the clock and the folder still exist.
  TempDir dir_;
  std::string path_ = dir_ / "app.log";
  base::FakeClock clock_;
  LogFileWriter writer_;
};

TEST_F(LogFileTest, NoLimitsNeverRotate) {
  ASSERT_FALSE(Configure(0, {}, 3));
  for (int i = 0; i < 100; ++i) {
    Write("a line of text\n");
    clock_.Advance(base::kHour * 1000);
  }
  EXPECT_TRUE(Rotated().empty());
  EXPECT_EQ(ReadFile(path_).size(), 1500u);
}

TEST_F(LogFileTest, RotatesOnlyPastTheSizeLimit) {
  ASSERT_FALSE(Configure(10, {}, 0));
  Write("12345");
  Write("12345");
  EXPECT_TRUE(Rotated().empty()) << "exactly the limit does not rotate";
  // 5 + 5 = 10 equals the limit; this byte makes 11 and rotates. The clock has not moved, so both
  // stamps show the start.
  Write("6");
  ASSERT_EQ(Rotated(), std::vector<std::string>{"app.log-20170815T140827-0700-20170815T140827-0700"});
  EXPECT_EQ(ReadFile(dir_ / Rotated()[0]), "12345123456") << "the line that passes the limit ends the old file";
  EXPECT_EQ(ReadFile(path_), "");
  Write("next");
  EXPECT_EQ(ReadFile(path_), "next");
}

TEST_F(LogFileTest, AnExistingFileCountsTowardsTheLimit) {
  WriteFile(path_, std::string(100, 'x'));
  ASSERT_FALSE(Configure(150, {}, 0));
  // OpenLocked takes the 100 bytes from fstat: these five lines reach exactly 150, and the sixth
  // makes 160.
  for (int i = 0; i < 5; ++i) Write("0123456789");
  EXPECT_TRUE(Rotated().empty());
  Write("0123456789");
  ASSERT_EQ(Rotated().size(), 1u);
  EXPECT_EQ(ReadFile(dir_ / Rotated()[0]).size(), 160u);
}

TEST_F(LogFileTest, RotatesByAgeOnTheClock) {
  ASSERT_FALSE(Configure(0, base::kHour, 0));
  Write("a");
  clock_.Advance(base::kHour);
  Write("b");
  EXPECT_TRUE(Rotated().empty()) << "exactly the age does not rotate";
  clock_.Advance(base::kSecond);
  // The age is now 3601 seconds, one past the limit, so this line ends the old file and the end
  // stamp reads 15:08:28.
  Write("c");
  EXPECT_EQ(Rotated(), std::vector<std::string>{"app.log-20170815T140827-0700-20170815T150828-0700"});
  clock_.Advance(base::kMinute);
  Write("d");
  EXPECT_EQ(Rotated().size(), 1u) << "the new file's age counts from its opening";
  EXPECT_EQ(ReadFile(path_), "d");
}

TEST_F(LogFileTest, KeepsTheNewestFiles) {
  // Each two-byte line passes MaxSize 1, giving five rotations. Keep 0 turns deletion off, keep 1
  // leaves room only for the current file, and keep 3 leaves two beside it.
  struct Case {
    int keep;
    size_t rotated;
  } cases[] = {{0, 5}, {1, 0}, {3, 2}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "app.log";
    ASSERT_FALSE(writer_.Configure({.Path = path, .MaxSize = 1, .MaxKeepFiles = c.keep}));
    for (int i = 0; i < 5; ++i) {
      clock_.Advance(base::kHour);
      ASSERT_FALSE(writer_.Write(std::to_string(i) + "\n"));
    }
    writer_.WaitForBackgroundTasks();
    auto old = ScanOldLogFiles(path);
    ASSERT_TRUE(old.ok()) << old.error().Message();
    EXPECT_EQ(old->size(), c.rotated) << "keep " << c.keep;
    if (c.keep == 3) {
      EXPECT_EQ(ReadFile((*old)[0]), "3\n");
      EXPECT_EQ(ReadFile((*old)[1]), "4\n");
    }
  }
}

TEST_F(LogFileTest, NamesThatDoNotMatchAreNeverDeleted) {
  // In order: one stamp only, text after the second stamp, a two-digit zone, a start that is no
  // stamp, another base name, and a base name not followed by a dash.
  const std::vector<std::string> strangers = {
      "app.log-20170815T140827-0700",
      "app.log-20170815T140827-0700-20170816T091512-0700.bak",
      "app.log-20170815T140827-0700-20170816T091512-07",
      "app.log-x-20170816T091512Z",
      "other.log-20170815T140827-0700-20170816T091512-0700",
      "app.logx-20170815T140827Z-20170816T091512Z",
  };
  for (const std::string& name : strangers) WriteFile(dir_ / name, "keep me");
  ASSERT_FALSE(Configure(1, {}, 1));
  Write("x");
  // The second byte rotates the file, and with keep 1 that file is deleted, leaving just the
  // strangers.
  Write("y");
  std::vector<std::string> want = strangers;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Rotated(), want);
}

TEST_F(LogFileTest, ScanOrdersByStartInstant) {
  const std::vector<std::string> names = {
      "app.log-20170101T000000-0500-20170101T010000-0500",  // 05:00 UTC
      "app.log-20170101T030000Z-20170101T040000Z",           // 03:00 UTC
      "app.log-20170101T040000+0000-20170101T050000Z",       // 04:00 UTC
  };
  for (const std::string& name : names) WriteFile(dir_ / name, "");
  auto found = ScanOldLogFiles(path_);
  ASSERT_TRUE(found.ok()) << found.error().Message();
  // As text the first name would sort first, but its start is 05:00 UTC, the latest of the three.
  EXPECT_EQ(*found, (std::vector<std::string>{dir_ / names[1], dir_ / names[2], dir_ / names[0]}));
}

TEST_F(LogFileTest, ScanReadsStampsWithoutZoneInLocalTime) {
  WriteFile(dir_ / "app.log-20170101T000000-20170101T010000", "");
  auto found = ScanOldLogFiles(path_);
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->size(), 1u);

  // Month 13 has the right shape but fits neither layout; the scan fails with both messages joined
  // instead of skipping the name.
  WriteFile(dir_ / "app.log-20171301T000000Z-20171301T010000Z", "");
  found = ScanOldLogFiles(path_);
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().Message().find("month out of range | parsing time"), std::string::npos)
      << found.error().Message();
}

TEST_F(LogFileTest, RotationsWithinOneSecondGetTheirOwnNames) {
  ASSERT_FALSE(Configure(1, {}, 0));
  Write("11");
  Write("22");
  // The third rotation finds the end times :27 and :28 taken and gets :29; the start stays the
  // same because the clock stands still.
  Write("33");
  ASSERT_EQ(Rotated(), (std::vector<std::string>{"app.log-20170815T140827-0700-20170815T140827-0700",
                                                 "app.log-20170815T140827-0700-20170815T140828-0700",
                                                 "app.log-20170815T140827-0700-20170815T140829-0700"}));
  EXPECT_EQ(ReadFile(dir_ / Rotated()[2]), "33");
}

TEST_F(LogFileTest, AFailedRotationKeepsLoggingAndRetries) {
  logging::SetFormatter(logging::MustStringFormatter("%{level} %{module} %{message}"));
  auto warnings = std::make_shared<logging::RecordingWriter>();
  logging::SetBackend(std::make_shared<logging::LogBackend>(warnings, "", 0));

  ASSERT_FALSE(Configure(5, {}, 0));
  // Take the file away from under its name; its lines still reach it.
  const std::string kept = dir_ / "kept";
  // The hard link keeps the contents reachable; with app.log unlinked, the rename finds no source
  // and fails.
  ASSERT_EQ(::link(path_.c_str(), kept.c_str()), 0);
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  Write("123456");
  writer_.WaitForBackgroundTasks();
  EXPECT_NE(warnings->Text().find("WARNING logger Rotation of the log file failed: rename " + path_), std::string::npos)
      << warnings->Text();
  Write("7");
  // With the name back on the same file, the next rename can succeed. At 59 seconds it is still
  // held back; at 60 the line "9" triggers it.
  ASSERT_EQ(::link(kept.c_str(), path_.c_str()), 0);
  clock_.Advance(LogFileWriter::kRetryDelay - base::kSecond);
  Write("8");
  EXPECT_EQ(Rotated(), std::vector<std::string>{"kept"}) << "no retry before the delay";
  clock_.Advance(base::kSecond);
  Write("9");
  std::vector<std::string> names = Rotated();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(ReadFile(dir_ / names[0]), "123456789");
  EXPECT_EQ(ReadFile(path_), "");
  // The formatter is global, so the default is put back for later tests.
  logging::SetFormatter(logging::DefaultFormatter());
}

TEST_F(LogFileTest, FilesAndFoldersArePrivate) {
  const std::string nested = dir_ / "a/b/app.log";
  ASSERT_FALSE(writer_.Configure({.Path = nested}));
  ASSERT_FALSE(writer_.Write("secret\n"));
  struct stat st;
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& folder : {dir_ / "a", dir_ / "a/b"}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

TEST_F(LogFileTest, PathErrors) {
  WriteFile(dir_ / "file", "");
  auto exists = FileExists(dir_ / "file");
  EXPECT_TRUE(exists.ok() && *exists);
  exists = FileExists(dir_ / "missing");
  EXPECT_TRUE(exists.ok() && !*exists);
  // `file` is a plain file, so stat gives ENOTDIR rather than ENOENT, and the answer is an error,
  // not false.
  exists = FileExists(dir_ / "file/x");
  ASSERT_FALSE(exists.ok());
  EXPECT_EQ(exists.error().Message(), "stat " + (dir_ / "file/x") + ": Not a directory");

  base::Error err = writer_.Configure({.Path = dir_ / "file/x/app.log"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "stat " + (dir_ / "file/x") + ": Not a directory");
  // The failed Configure left no descriptor and no pending reopen, so this write fails without
  // trying to open the file again.
  err = writer_.Write("x");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("log file is not open"), std::string::npos);
}

}  // namespace
}  // namespace logger
