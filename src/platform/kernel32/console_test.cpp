/*
 * Checks the attribute escapes, the terminal test, redirection of standard output and the
 * conversion between handles and descriptors. Pipes serve as descriptors that are not consoles,
 * and a pseudo-terminal serves as a real one whose output can be read back.
 */
#include "platform/kernel32/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <type_traits>

namespace kernel32 {
namespace {

// In 0xE1 the text is 1, blue, giving 30 + 4 = 34. The background is 14, intensity with red and
// green, giving 100 + 1 + 2 = 103.
TEST(ConsoleTest, AttributesAsAnsi) {
  struct Case {
    WORD attribute;
    std::string want;
  } cases[] = {
      {7, "\x1b[0m"},       {4, "\x1b[0;31m"},      {12, "\x1b[0;91m"},
      {5, "\x1b[0;35m"},    {3, "\x1b[0;36m"},      {0x17, "\x1b[0;37;44m"},
      {0xE1, "\x1b[0;34;103m"}, {0, "\x1b[0;30m"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnsiForAttribute(c.attribute), c.want) << c.attribute;
}

TEST(ConsoleTest, OnlyTerminalsAreConsoles) {
  // The pipe's descriptor is valid, so the refusals come from isatty and not from the handle
  // conversion.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_FALSE(GetConsoleMode(HandleFromFd(pipe_fds[1]), nullptr));
  EXPECT_FALSE(SetConsoleTextAttribute(HandleFromFd(pipe_fds[1]), 4));
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // The terminal side can be opened only after grantpt and unlockpt. O_NOCTTY keeps it from
  // becoming the controlling terminal of the test process.
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  DWORD mode;
  EXPECT_TRUE(GetConsoleMode(HandleFromFd(terminal), &mode));
  EXPECT_TRUE(SetConsoleTextAttribute(HandleFromFd(terminal), 4));
  char buf[16] = {};
  ssize_t n = read(master, buf, sizeof(buf));
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "\x1b[0;31m");
  close(terminal);
  close(master);
}

TEST(ConsoleTest, SetStdHandleRedirects) {
  // SetStdHandle closes the old descriptor 1, so this copy is the only way back to the real
  // standard output.
  int saved = dup(1);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, HandleFromFd(pipe_fds[1])));
  ASSERT_EQ(write(1, "x", 1), 1);
  // Restored before the checks that follow, so that their failure messages do not vanish into the
  // pipe.
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, HandleFromFd(saved)));
  char c = 0;
  EXPECT_EQ(read(pipe_fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  EXPECT_FALSE(SetStdHandle(12345, HandleFromFd(pipe_fds[1])));
  EXPECT_EQ(FdFromHandle(GetStdHandle(STD_ERROR_HANDLE)), 2);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(saved);
}

// One handle type for every stand-in, and descriptors that survive the trip.
TEST(ConsoleTest, HandlesAreTheSharedTypeAndStandForDescriptors) {
  static_assert(std::is_same_v<HANDLE, wintypes::HANDLE>);
  // Descriptor 0 becomes a null pointer, yet it is a valid handle here.
  for (int fd : {0, 2, 1000}) EXPECT_EQ(FdFromHandle(HandleFromFd(fd)), fd);
  EXPECT_EQ(HandleFromFd(-1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FdFromHandle(INVALID_HANDLE_VALUE), -1);
  EXPECT_EQ(GetStdHandle(12345), INVALID_HANDLE_VALUE);
  // Refused before dup2 is reached, so standard output stays as it was.
  EXPECT_FALSE(SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE));
  EXPECT_FALSE(GetConsoleMode(INVALID_HANDLE_VALUE, nullptr));
}

}  // namespace
}  // namespace kernel32
