/*
 * Finds out whether a folder already has a file system mounted on it, live or dead, and words the
 * error for one that is in use.
 */
#include "libdokan/mount_point_use.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/format.h"

namespace libdokan {

MountPointUse UseOfMountPoint(const std::string& path) {
  struct statx stx;
  // Forced to ask the file system: attributes cached from before a server
  // died would pass for an answer.
  if (statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_TYPE, &stx) != 0) {
    // ENOTCONN is what a FUSE mount answers once its server has gone. Other failures, such as a
    // missing path, count as unmounted.
    return errno == ENOTCONN ? MountPointUse::kDead : MountPointUse::kUnmounted;
  }
  // The mask tells whether the attribute is reported at all; where it is not, the folder counts as
  // unmounted.
  const bool root = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return root ? MountPointUse::kLive : MountPointUse::kUnmounted;
}

std::string MountPointInUseError::Message() const {
  const char* what = use_ == MountPointUse::kDead
                         ? "a file system whose program has ended is still mounted there, and not one this program "
                           "can remove"
                         : "another file system is mounted there (perhaps this program, still running)";
  return base::Format("cannot mount at %s: %s; end the program that serves it or unmount it with "
                      "\"fusermount3 -u %s\", or mount at another folder",
                      path_, what, path_);
}

}  // namespace libdokan
