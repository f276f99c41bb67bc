/*
 * Checks that text reaches the first standard error only once descriptor 2 points elsewhere, with
 * two nested temporary files as terminal and log.
 */
#include "tarndokan/startup_stderr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarndokan {
namespace {

// Points standard error at a fresh temporary file for its life.
class StderrFile {
 public:
  StderrFile() : saved_(::dup(STDERR_FILENO)) {
    char name[] = "/tmp/tarn-stderr-XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    ::dup2(fd_, STDERR_FILENO);
  }
  ~StderrFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fd_);
  }
  std::string Text() const {
    std::string out(4096, '\0');
    // Reading at offset 0 leaves alone the file offset shared with standard error, so later writes
    // still go after earlier ones.
    const ssize_t n = ::pread(fd_, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

 private:
  // The earlier standard error, put back by the destructor, so nested objects must end in reverse
  // order.
  int saved_;
  int fd_;
};

TEST(StartupStderrTest, TellsOnlyWhereStandardErrorMovedSince) {
  StderrFile terminal;
  const StartupStderr atStart;
  atStart.TellIfMoved("not moved\n");
  EXPECT_EQ(terminal.Text(), "");  // standard error is still the terminal
  {
    StderrFile logFile;
    atStart.TellIfMoved("moved\n");
    EXPECT_EQ(logFile.Text(), "");
  }
  EXPECT_EQ(terminal.Text(), "moved\n");
}

}  // namespace
}  // namespace tarndokan
