/*
 * Runs the file helpers and SafeWriteToFile against real files in a temporary folder. A
 * base::Error is true when it holds a failure, so EXPECT_FALSE on a call expects success. Retries
 * are tested without waiting: a pause hook counts the pauses and in some tests clears the obstacle
 * on the second. The writer tests check that the target ends up whole or unchanged, with no
 * temporary file left beside it.
 */
#include "libob/util/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "ioutil/testing/file_faults.h"
#include "libob/util/safe_writer.h"
#include "libob/util/sys_error.h"
#include "libob/util/testing/recording_logger.h"
#include "libob/util/testing/temp_dir.h"

namespace libob {
namespace {

using testing::Mode;
using testing::Names;
using testing::ReadFile;
using testing::RecordingLogger;
using testing::TempDir;
using testing::WriteFile;

// A source that hands out fixed text a few bytes at a time, then fails or ends.
class TextSource : public ByteSource {
 public:
  // The end error is given on every read after the text has run out; by default it is the normal
  // end of stream.
  TextSource(std::string text, base::Error end = base::EndOfStream()) : text_(std::move(text)), end_(end) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    if (pos_ == text_.size()) return end_;
    // At most 3 bytes a read, so lines straddle reads: "one" comes first, its carriage return and
    // line feed with the next read.
    const size_t n = std::min<size_t>({out.size(), 3, text_.size() - pos_});
    std::copy_n(text_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
  base::Error end_;
};

TEST(FileUtilTest, OpenTempFile) {
  TempDir dir;
  const std::string prefix = dir / "config.json";
  base::Result<TempFile> tmp = OpenTempFile(prefix, ".tmp", 0);
  ASSERT_TRUE(tmp.ok()) << tmp.error().Message();
  ::close(tmp->fd);
  // The prefix, a dot, 32 random characters and the 4 of ".tmp".
  ASSERT_EQ(tmp->name.size(), prefix.size() + 1 + 32 + 4);
  EXPECT_TRUE(tmp->name.starts_with(prefix + "."));
  EXPECT_TRUE(tmp->name.ends_with(".tmp"));
  EXPECT_EQ(Mode(tmp->name), 0600);

  base::Result<TempFile> other = OpenTempFile(prefix, "", 0640);
  ASSERT_TRUE(other.ok());
  ::close(other->fd);
  EXPECT_EQ(Mode(other->name), 0640 & ~0);

  base::Result<TempFile> empty = OpenTempFile("", "", 0);
  EXPECT_EQ(empty.error().Message(), "Prefix was an empty string");
  // OpenTempFile does not create folders; that is left to MakeParentDirs.
  base::Result<TempFile> missing = OpenTempFile(dir / "no/such/dir/x", "", 0);
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST(FileUtilTest, MakeParentDirsAndFileExists) {
  TempDir dir;
  RecordingLogger log;
  EXPECT_FALSE(MakeParentDirs(log, dir / "f"));
  EXPECT_TRUE(log.texts().empty());  // an existing folder: nothing done, nothing logged

  EXPECT_FALSE(MakeParentDirs(log, dir / "a/b/f"));
  EXPECT_EQ(Mode(dir / "a"), 0700);
  EXPECT_EQ(Mode(dir / "a/b"), 0700);
  EXPECT_TRUE(log.Has("Created parent directory " + (dir / "a/b")));

  EXPECT_TRUE(*FileExists(dir / "a"));
  EXPECT_FALSE(*FileExists(dir / "nothing"));
  WriteFile(dir / "plain", "x");
  // "plain" is a file, so the check fails instead of reporting absence, and the result holds false
  // beside the error.
  base::Result<bool> under_file = FileExists(dir / "plain/x");
  EXPECT_FALSE(under_file.ok());
  EXPECT_FALSE(under_file.value_or(true));
  // The parent "plain/x" can't be examined, so this stops at the check, with one error logged and
  // no folder attempted.
  EXPECT_TRUE(MakeParentDirs(log, dir / "plain/x/y"));
  EXPECT_EQ(log.texts(logger::Op::kError).size(), 1u);
}

TEST(FileUtilTest, RenameRetries) {
  TempDir dir;
  RecordingLogger log;
  WriteFile(dir / "from", "new");
  // A non-empty folder in the way refuses the rename until it is cleared.
  std::filesystem::create_directories(dir / "to/inside");
  int pauses = 0;
  auto pause = [&](base::Duration d) {
    EXPECT_EQ(d, base::kMillisecond * 10);
    // Attempts one and two fail; clearing the way in the second pause lets the third succeed.
    if (++pauses == 2) std::filesystem::remove_all(dir / "to");
  };
  EXPECT_FALSE(renameFile(log, dir / "from", dir / "to", pause));
  EXPECT_EQ(ReadFile(dir / "to"), "new");
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(log.Count("Retrying failed os.Rename - "), 2u);

  pauses = 0;
  base::Error err = renameFile(log, dir / "missing", dir / "x", [&](base::Duration) { ++pauses; });
  EXPECT_TRUE(IsNotExist(err));
  // Five attempts have four gaps between them.
  EXPECT_EQ(pauses, 4);
}

TEST(FileUtilTest, CopyFile) {
  TempDir dir;
  // Larger than the 64 KiB copy buffer, so the copy takes several reads.
  std::string big(200000, 'q');
  WriteFile(dir / "src", big);
  WriteFile(dir / "dst", "old and longer than nothing");
  EXPECT_FALSE(copyFile(dir / "src", dir / "dst"));
  EXPECT_EQ(ReadFile(dir / "dst"), big);
  EXPECT_FALSE(copyFile(dir / "src", dir / "fresh"));
  EXPECT_EQ(Mode(dir / "fresh"), 0600);
  // The source fails to open before the target is touched, so no "dst2" appears.
  EXPECT_TRUE(IsNotExist(copyFile(dir / "none", dir / "dst2")));
  EXPECT_FALSE(*FileExists(dir / "dst2"));
}

TEST(FileUtilTest, CanExec) {
  TempDir dir;
  WriteFile(dir / "tool", "#!/bin/sh\n");
  ::chmod((dir / "tool").c_str(), 0755);
  WriteFile(dir / "data", "x");
  EXPECT_FALSE(canExec(dir / "tool"));
  // Has a separator, so it is checked in place, but no execute bit.
  EXPECT_TRUE(canExec(dir / "data"));
  // A bare name is looked up as "name/", which is never an executable file.
  testing::ScopedEnv path("PATH", dir.path().c_str());
  // LookPath does find the bare name through PATH, which shows that canExec refuses it because of
  // the added slash.
  EXPECT_TRUE(LookPath("tool").ok());
  base::Error err = canExec("tool");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("\"tool/\""), std::string::npos) << err.Message();
  // A name with a separator is looked up as it stands.
  const std::string windows = canExec("C:\\Tools\\gpg.exe").Message();
  EXPECT_NE(windows.find("gpg.exe\""), std::string::npos) << windows;
}

TEST(FileUtilTest, DrainPipe) {
  std::vector<std::string> lines;
  auto sink = [&](std::string_view l) { lines.emplace_back(l); };
  // Covers a carriage return before the line feed, an empty line and a last line without a line
  // feed.
  TextSource source("one\r\ntwo\n\nlast");
  EXPECT_FALSE(DrainPipe(source, sink));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last"}));

  lines.clear();
  // The longest line that fits; a second line shows that reading goes on after it.
  TextSource fits(std::string(65535, 'a') + "\n" + "b\n");
  EXPECT_FALSE(DrainPipe(fits, sink));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 65535u);

  // One byte more fails at that byte, before the line feed is seen.
  TextSource too_long(std::string(65536, 'a') + "\n");
  EXPECT_TRUE(DrainPipe(too_long, sink));
  // The complete line "x" still reaches the sink before the error is returned.
  TextSource failing("x\n", base::NewError("pipe broke"));
  EXPECT_EQ(DrainPipe(failing, sink).Message(), "pipe broke");
}

// A writer whose content write fails, or that writes fixed text.
class TestWriter : public SafeWriter {
 public:
  TestWriter(std::string filename, std::string text, bool fail)
      : filename_(std::move(filename)), text_(std::move(text)), fail_(fail) {}
  std::string GetFilename() const override { return filename_; }
  base::Result<int64_t> WriteTo(ByteSink& w) const override {
    // Counted before the failure, so the count equals the attempts that reached the writer.
    ++calls_;
    if (fail_) return base::NewError("disk full");
    base::Result<size_t> n = w.Write(base::AsBytes(text_));
    return base::Result<int64_t>(static_cast<int64_t>(n.value_or(0)), n.error());
  }
  // Mutable because WriteTo is const.
  mutable int calls_ = 0;

 private:
  std::string filename_;
  std::string text_;
  bool fail_;
};

TEST(SafeWriterTest, ReplacesTheTargetWhole) {
  TempDir dir;
  RecordingLogger log;
  File file(dir / "info", base::Bytes::FromString("content"), 0644);
  ASSERT_FALSE(file.Save(log));
  EXPECT_EQ(ReadFile(dir / "info"), "content");
  EXPECT_EQ(Mode(dir / "info"), 0644);
  // The temporary file was renamed into place, not left beside the target.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"info"});
  EXPECT_TRUE(log.Has("+ Writing to " + (dir / "info")));
  EXPECT_TRUE(log.Has("- Wrote to " + (dir / "info") + " -> ok"));
}

TEST(SafeWriterTest, FailingWriterLeavesTheTargetAlone) {
  TempDir dir;
  RecordingLogger log;
  WriteFile(dir / "t", "old");
  TestWriter writer(dir / "t", "", true);
  int pauses = 0;
  base::Error err = SafeWriteToFile(log, writer, 0, [&](base::Duration) { ++pauses; });
  EXPECT_EQ(err.Message(), "disk full");
  // Each attempt writes the content anew, and five attempts make four pauses.
  EXPECT_EQ(writer.calls_, 5);
  EXPECT_EQ(pauses, 4);
  EXPECT_EQ(log.Count("Retrying failed safeWriteToFileOnce - disk full"), 4u);
  EXPECT_EQ(log.Count("Error writing temporary file "), 5u);
  EXPECT_EQ(ReadFile(dir / "t"), "old");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"t"});  // every temporary file removed
}

// Failures of the file calls themselves: every attempt is made, each logs the
// step that failed, and the target and the folder stay as they were.
TEST(SafeWriterTest, FailingFileCallsAreRetriedAndLeaveTheTarget) {
  struct Case {
    std::string name;
    ioutil::FileCalls calls;
    std::string logged;
  };
  // Four copies of the working calls; each case then replaces one call, so the steps before it
  // really run.
  std::vector<Case> cases(4, Case{"", ioutil::SystemCalls(), ""});
  cases[0] = {"write", cases[0].calls, "Error writing temporary file "};
  cases[0].calls.write = ioutil::testing::Failing(ENOSPC);
  cases[1] = {"sync", cases[1].calls, "Error closing temporary file "};
  cases[1].calls.fsync = ioutil::testing::Failing(EIO);
  cases[2] = {"rename", cases[2].calls, "Error renaming file "};
  cases[2].calls.rename = ioutil::testing::Failing(EXDEV);
  cases[3] = {"open", cases[3].calls, "| Temporary file generated: "};
  cases[3].calls.open = ioutil::testing::Failing(EACCES);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RecordingLogger log;
    WriteFile(dir / "t", "old");
    TestWriter writer(dir / "t", "fresh", false);
    base::Error err;
    {
      // Limited to the save, so the checks below read the folder with the working calls.
      ioutil::testing::ScopedFileCalls faults(c.calls);
      err = SafeWriteToFile(log, writer, 0, [](base::Duration) {});
    }
    EXPECT_TRUE(err);
    // When open fails there is no file to write to, so the writer is never asked.
    EXPECT_EQ(writer.calls_, c.name == "open" ? 0 : 5);
    EXPECT_EQ(log.Count(c.logged), 5u);
    EXPECT_EQ(ReadFile(dir / "t"), "old");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"t"});
  }
}

TEST(SafeWriterTest, RenameThatFailsTwice) {
  TempDir dir;
  RecordingLogger log;
  // A non-empty folder at the target makes the rename fail after the steps before it have
  // succeeded.
  std::filesystem::create_directories(dir / "t/blocker");
  TestWriter writer(dir / "t", "fresh", false);
  int pauses = 0;
  base::Error err = SafeWriteToFile(log, writer, 0, [&](base::Duration) {
    if (++pauses == 2) std::filesystem::remove_all(dir / "t");
  });
  EXPECT_FALSE(err) << err.Message();
  // A retry repeats the whole save, not just the rename, so two failures and a success write the
  // content three times.
  EXPECT_EQ(writer.calls_, 3);
  EXPECT_EQ(log.Count("Retrying failed safeWriteToFileOnce - "), 2u);
  EXPECT_EQ(ReadFile(dir / "t"), "fresh");
  // Mode 0 asks for the default, 0600.
  EXPECT_EQ(Mode(dir / "t"), 0600);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"t"});
}

}  // namespace
}  // namespace libob
