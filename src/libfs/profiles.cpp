/*
 * Builds the text of the heap, threads and tasks profiles and keeps a registry that serves them by
 * name. ProcessProfiler registers the three writers; ProfileGet wraps one in a read function,
 * which produces the text anew at each call. Thread data comes from /proc/self/task and task data
 * from the executors, and both writers use WriteStack for stacks at detail 2. A thread may end
 * while a profile is being written, so missing thread data leaves a gap or a note in the text
 * instead of failing the read.
 */
#include "libfs/profiles.h"

#include <dirent.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>

#include "base/executor_tasks.h"
#include "base/format.h"
#include "libfs/stack_frames.h"
#include "libfs/thread_stacks.h"

namespace libfs {
namespace {

base::Result<std::string> HeapProfile(int) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  if (f == nullptr) return base::NewError("cannot make the heap profile's buffer");
  const int rc = malloc_info(0, f);
  // buf and size are final only after the stream is closed; the buffer is then ours to free on
  // both return paths.
  fclose(f);
  std::unique_ptr<char, decltype(&free)> owned(buf, &free);
  if (rc != 0) return base::NewError("malloc_info failed");
  return std::string(buf, size);
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Innermost first, one frame a line: the function, then its source line
// where the binary has one.
void WriteStack(std::ostringstream& out, pid_t tid) {
  base::Result<std::vector<void*>> pcs = StackOfThread(tid);
  // Written into the text, so one thread without a stack does not cost the reader the rest.
  if (!pcs.ok()) {
    out << "    (no stack: " << pcs.error().Message() << ")\n";
    return;
  }
  for (const StackFrame& f : convertStack(*pcs)) {
    if (f.Name.empty()) {
      out << "    " << base::Format("%#x", f.ProgramCounter) << "\n";
      continue;
    }
    out << "    " << (f.Package.empty() ? "" : f.Package + ".") << f.Name << "\n";
    if (!f.File.empty()) out << "        " << f.File << ":" << f.LineNumber << "\n";
  }
}

// One line per thread: its id, its name and its state; at detail 2 each
// thread's stack follows its line.
base::Result<std::string> ThreadsProfile(int detail) {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return base::NewError("cannot list the process's threads");
  std::vector<std::string> ids;
  while (dirent* e = readdir(d)) {
    // Skips the entries . and .., leaving one numeric name per thread.
    if (e->d_name[0] != '.') ids.emplace_back(e->d_name);
  }
  closedir(d);
  std::ostringstream out;
  out << "threads: " << ids.size() << "\n";
  for (const std::string& id : ids) {
    const std::string dir = "/proc/self/task/" + id;
    std::string state;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("State:", 0) == 0) state = line.substr(6);
    }
    // For "State:\tS (sleeping)" state is "\tS (sleeping)" and start is 1, which gives "S
    // (sleeping)". If the thread is gone, state is empty and start is npos, and substr(npos) would
    // throw.
    const size_t start = state.find_first_not_of(" \t");
    out << id << " " << FirstLine(dir + "/comm") << " " << (start == std::string::npos ? "" : state.substr(start))
        << "\n";
    if (detail >= 2) WriteStack(out, static_cast<pid_t>(std::strtol(id.c_str(), nullptr, 10)));
  }
  return out.str();
}

// Every executor with its counts, then each task it runs now, the
// longest-running first: the thread (as in the threads profile), how long it
// has run and what it is; at detail 2 each task's stack follows its line.
base::Result<std::string> TasksProfile(int detail) {
  const std::vector<base::ExecutorTasks> executors = base::ProcessExecutorTasks();
  std::ostringstream out;
  out << "executors: " << executors.size() << "\n";
  int n = 0;
  for (const base::ExecutorTasks& e : executors) {
    out << base::Format("executor %d: %d threads, %d idle, %d queued, %d finished\n", ++n, e.threads, e.idle,
                        e.queued, e.finished);
    for (const base::RunningTask& t : e.running) {
      out << "  " << t.thread << " " << t.running.String() << " " << t.task << "\n";
      // The task list was taken before the stacks are, so a stack may already show later work of
      // that thread.
      if (detail >= 2) WriteStack(out, static_cast<pid_t>(t.thread));
    }
  }
  return out.str();
}

}  // namespace

bool IsSupportedProfileName(const std::string& name) {
  // The star lets the empty name through; the lookup then fails unless such a profile was added.
  static const std::regex pattern("^[a-zA-Z0-9_]*$");
  return std::regex_match(name, pattern);
}

void Profiler::Add(std::string name, int detail, Writer write) {
  std::lock_guard lock(mu_);
  profiles_.push_back({std::move(name), detail, std::move(write)});
}

std::vector<std::string> Profiler::Names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const Entry& e : profiles_) out.push_back(e.name);
  return out;
}

std::optional<ReadFunc> Profiler::ProfileGet(const std::string& name, base::Clock& clock) const {
  if (!IsSupportedProfileName(name)) return std::nullopt;
  std::lock_guard lock(mu_);
  // The first entry wins if a name was added twice, though Names lists both.
  for (const Entry& e : profiles_) {
    if (e.name != name) continue;
    // The writer and detail are copied, so a read runs without mu_ and does not depend on the
    // entry. The clock is held by reference and must outlive the returned function.
    return ReadFunc([write = e.write, detail = e.detail, &clock](const base::Context&) -> Content {
      base::Result<std::string> text = write(detail);
      if (!text.ok()) return {"", {}, text.error()};
      return {std::move(*text), clock.Now(), {}};
    });
  }
  return std::nullopt;
}

Profiler& ProcessProfiler() {
  static Profiler* profiler = [] {
    auto* p = new Profiler;  // lives as long as the process
    p->Add("heap", 1, HeapProfile);
    p->Add("threads", 2, ThreadsProfile);
    p->Add("tasks", 2, TasksProfile);
    return p;
  }();
  return *profiler;
}

}  // namespace libfs
