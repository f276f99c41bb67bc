// What stands at a mount point that the library refused, and the error that
// ends the program when no retry can change it.
#pragma once

#include <string>

#include "base/error.h"

namespace libdokan {

enum class MountPointUse {
  kUnmounted,  // nothing is mounted there: missing, not a folder, or free
  kLive,       // a file system that answers
  kDead,       // a file system whose server is gone (ENOTCONN)
};

MountPointUse UseOfMountPoint(const std::string& path);

// Something other than the remains of this program is mounted at the mount
// point: the message names the folder and how to free it.
class MountPointInUseError : public base::ErrorBase {
 public:
  MountPointInUseError(std::string path, MountPointUse use) : path_(std::move(path)), use_(use) {}
  std::string Message() const override;

 private:
  std::string path_;
  MountPointUse use_;
};

}  // namespace libdokan
