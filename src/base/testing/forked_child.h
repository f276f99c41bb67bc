// A statement run in a child forked from the calling thread, for a test of
// what ends the process. Unlike a death test in the threadsafe style, which
// starts the whole test afresh in a process of its own, the child shares
// everything the test set up: the parent sees what the child did to files,
// and the child makes none of its own that its end would leave behind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace base::testing {

struct ChildEnd {
  int status = -1;  // as waitpid gives it; -1 when no child ran
  std::string err;  // what the child wrote to standard error
};

// The child exits with 0 if `statement` returns. It has the calling thread
// only: `statement` may need no other.
inline ChildEnd RunInForkedChild(const std::function<void()>& statement) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (child == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    statement();
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildEnd end;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) end.err.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (::waitpid(child, &end.status, 0) != child) end.status = -1;
  return end;
}

}  // namespace base::testing
