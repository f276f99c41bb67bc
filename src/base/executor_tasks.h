// What every executor of the process is doing right now, for the drive's
// profiles: its threads, the tasks waiting, and each running task named by
// the type of its callable (which says where the task was made) with the
// thread that runs it and how long it has run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/duration.h"

namespace base {

struct RunningTask {
  std::string task;  // the demangled type of the task's callable
  long thread = 0;   // the kernel's id of the thread running it
  Duration running;  // since it started
};

struct ExecutorTasks {
  int threads = 0;  // busy or idle
  int idle = 0;
  int queued = 0;
  uint64_t finished = 0;  // tasks run to their end so far
  std::vector<RunningTask> running;  // the longest-running first
};

// Every live executor, oldest first.
std::vector<ExecutorTasks> ProcessExecutorTasks();

}  // namespace base
