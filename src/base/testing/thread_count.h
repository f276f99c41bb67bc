// The number of threads the process runs now, for tests that show a component
// starts none until it is used. A thread just joined may still be counted.
#pragma once

#include <filesystem>
#include <iterator>

namespace base::testing {

inline int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

}  // namespace base::testing
