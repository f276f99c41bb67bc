// The remains that a FUSE server leaves when it dies: a mount that answers
// every request with ENOTCONN. Making one needs root.
#pragma once

#include <string>

namespace dokan1::testing {

// Mounts at the directory `dir` a FUSE file system listed with `name` as its
// source and subtype, whose device is closed at once; false when the kernel
// refused the mount.
bool MountDeadFuse(const std::string& dir, const std::string& name);

}  // namespace dokan1::testing
