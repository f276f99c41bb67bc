// A small runtime profiler with named profiles, for the drive's profile
// directory: each profile writes a human-readable text of the process's state
// at the moment it is asked. The process's own profiler knows "heap" (the
// allocator's statistics), "threads" (every thread with its name and
// state, and at detail 2 its stack) and "tasks" (every executor and the tasks
// it runs, with their stacks at detail 2). Safe from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "libfs/special_content.h"

namespace libfs {

// Letters, digits and underscores only.
bool IsSupportedProfileName(const std::string& name);

class Profiler {
 public:
  // The text of the profile at a level of detail (1 or 2).
  using Writer = std::function<base::Result<std::string>(int detail)>;

  void Add(std::string name, int detail, Writer write);
  // Names in the order they were added.
  std::vector<std::string> Names() const;
  // The read function of a known profile whose name is supported; shown with
  // the time of each read.
  std::optional<ReadFunc> ProfileGet(const std::string& name, base::Clock& clock) const;

 private:
  struct Entry {
    std::string name;
    int detail;
    Writer write;
  };
  mutable std::mutex mu_;
  std::vector<Entry> profiles_;
};

// The process's profiler.
Profiler& ProcessProfiler();

}  // namespace libfs
