// Mounting a FileSystem through the Dokan library. Mount blocks until the
// library reports the mount (or its failure); the library's loop then runs on a
// thread of its own until the mount ends. The handle's last copy joins that
// thread, unmounting first if the mount is still up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "dokan/file_system.h"

namespace dokan {

using MountFlag = uint32_t;

// The binding's own flag: serve FindFilesWithPattern. Never reaches the library.
inline constexpr MountFlag kFindFilesWithPatternFlag = 0x1000000;

struct Config {
  std::string Path;  // the mount point
  std::shared_ptr<dokan::FileSystem> FileSystem;
  MountFlag MountFlags = 0;
  std::string DllPath;  // an absolute path of the library, or empty
};

struct ErrorQueueRef;

class MountHandle {
 public:
  MountHandle(std::shared_ptr<ErrorQueueRef> queue, std::string dir);

  // Unmounts Dir.
  base::Error Close();
  // The final result of the mount, once it ends; success when already taken.
  base::Error BlockTillDone();
  const std::string& Dir() const { return dir_; }

 private:
  std::shared_ptr<ErrorQueueRef> errChan_;
  std::string dir_;
};

base::Result<MountHandle> Mount(const Config& config);

// "DokanRemoveMountPoint failed!" when the library was never loaded or the
// path is not mounted.
base::Error Unmount(const std::string& mount_point);

// The text of a library result code, such as "Mount point error".
const char* DokanResultText(int code);

}  // namespace dokan
