#include "logger/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fatal.h"
#include "logger/standard.h"
#include "logger/testing/temp_dir.h"
#include "logging/registry.h"
#include "logging/string_formatter.h"

namespace logger {
namespace {

// Death tests run first, while the log is still the console. The console
// writer keeps standard error as it was at start; a death test points
// standard error elsewhere afterwards, and the line must be found there.
TEST(FatalDeathTest, TheLineReachesStandardErrorAsItIsNow) {
  EnsureStarted();
  EXPECT_DEATH(base::Fatal("a line for the redirected standard error"),
               "CRITICAL .*setup_test.cpp:[0-9]+: a line for the redirected standard error");
}

// The log goes to a file once per process, so this is one story.
TEST(SetLogFileConfigTest, TheLogMovesIntoTheFileWithStandardError) {
  TempDir dir;
  const int saved_stderr = ::dup(2);
  ASSERT_GE(saved_stderr, 0);
  logging::SetFormatter(logging::MustStringFormatter("%{level} %{module} %{message}"));
  auto early = New("early");  // INFO in the console backend
  logging::LeveledBackend* console = &logging::InstalledBackend();

  WriteFile(dir / "file", "");
  base::Error err = SetLogFileConfig({.Path = dir / "file/x/app.log"});
  ASSERT_TRUE(err);
  EXPECT_EQ(&logging::InstalledBackend(), console) << "a failed first set-up keeps the console";
  EXPECT_EQ(CurrentLogFileWriter(), nullptr);

  const std::string path = dir / "logs/app.log";
  ASSERT_FALSE(SetLogFileConfig({.Path = path}));
  EXPECT_FALSE(StderrIsTerminal());
  ASSERT_NE(CurrentLogFileWriter(), nullptr);
  early->Debug("the new backend logs every module at DEBUG");
  ASSERT_EQ(::write(2, "raw standard error\n", 19), 19);
  std::fprintf(stderr, "stdio too\n");
  EXPECT_EQ(ReadFile(path), "DEBUG early the new backend logs every module at DEBUG\nraw standard error\nstdio too\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Later calls reconfigure the same writer; the backend stays.
  logging::LeveledBackend* file_backend = &logging::InstalledBackend();
  const std::string moved = dir / "moved.log";
  early->Configure("", false, moved);
  ASSERT_FALSE(early->RotateLogFile());
  EXPECT_EQ(&logging::InstalledBackend(), file_backend);
  early->Info("into the moved file");
  EXPECT_EQ(ReadFile(moved), "INFO early into the moved file\n") << "the backend keeps the format it first wrote with";
  EXPECT_EQ(ReadFile(path).find("moved"), std::string::npos);

  ASSERT_EQ(::dup2(saved_stderr, 2), 2);
  ::close(saved_stderr);
  logging::SetFormatter(logging::DefaultFormatter());
}

}  // namespace
}  // namespace logger
