// A mount of a MemFs at a temporary directory, for tests: DokanMain runs on a
// thread of its own, every wait has a generous bound, and the mount is always
// gone (and the directory removed, the thread joined) when the object is.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/duration.h"
#include "base/event.h"
#include "platform/dokan1/testing/library.h"
#include "platform/dokan1/testing/memfs.h"

namespace dokan1::testing {

// How long any single wait on a mount may take before the test fails.
inline constexpr base::Duration kMountTimeout = std::chrono::seconds(30);

// Whether something is mounted at `path`, by the mount table of this process.
bool IsMountPoint(const std::string& path);

// Runs `fn` on a thread of its own and joins it; false when it did not finish
// within kMountTimeout, and then `unstick` runs and the thread gets as long
// again. A thread stuck beyond that aborts the test binary, so that the run
// fails instead of hanging, and no thread is left behind.
bool FinishesInTime(std::function<void()> fn, const std::function<void()>& unstick = {});

class MountedFs {
 public:
  struct Settings {
    uint32_t options = DOKAN_OPTION_CURRENT_SESSION;
    uint16_t thread_count = 0;
  };

  MountedFs(const Library& library, MemFs& fs, Settings settings);
  MountedFs(const Library& library, MemFs& fs) : MountedFs(library, fs, Settings()) {}
  ~MountedFs();
  MountedFs(const MountedFs&) = delete;
  MountedFs& operator=(const MountedFs&) = delete;

  // Starts DokanMain and waits until the program is told it is mounted (0) or
  // DokanMain returns at once (its code). -100 when neither happens in time.
  int Mount();

  // Why this machine cannot mount FUSE file systems at all (no FUSE device,
  // or no right to mount), judged without this library; none when it can, and
  // then any failure of Mount() is the library's.
  static std::optional<std::string> MachineCannotMount();

  const std::string& path() const { return path_; }
  std::string Path(const std::string& relative) const { return path_ + "/" + relative; }

  bool RemoveMountPoint();
  // DokanMain's result once it has returned within `timeout`.
  std::optional<int> WaitForReturn(base::Duration timeout = kMountTimeout);

 private:
  const Library library_;
  MemFs& fs_;
  std::string path_;
  std::u16string path16_;
  DOKAN_OPTIONS options_ = {};
  DOKAN_OPERATIONS operations_ = {};
  std::thread main_;
  std::shared_ptr<std::atomic<int>> result_ = std::make_shared<std::atomic<int>>(0);
  base::Event returned_;
};

}  // namespace dokan1::testing
