/*
 * Gives tests a fresh directory on tmpfs and clears it away afterwards. Make tries a new mount
 * under /tmp first and falls back to /dev/shm. Which of the two it got is kept in mounted_, and
 * the destructor chooses its cleanup by that.
 */
#include "platform/dokan1/testing/tmpfs_directory.h"

#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace dokan1::testing {
namespace {

// A new directory made from `pattern` (ending in XXXXXX); empty on failure.
std::string MakeDirectory(std::string pattern) {
  return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

bool IsTmpfs(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

}  // namespace

std::unique_ptr<TmpfsDirectory> TmpfsDirectory::Make() {
  if (std::string dir = MakeDirectory("/tmp/dokan1-tmpfs-XXXXXX"); !dir.empty()) {
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1g,mode=0700") == 0) {
      return std::unique_ptr<TmpfsDirectory>(
          new TmpfsDirectory(dir, true, "a tmpfs mounted for this run"));
    }
    // Nothing was mounted here, so the empty directory goes before the fallback is tried.
    rmdir(dir.c_str());
  }
  if (IsTmpfs("/dev/shm")) {
    if (std::string dir = MakeDirectory("/dev/shm/dokan1-tmpfs-XXXXXX"); !dir.empty()) {
      return std::unique_ptr<TmpfsDirectory>(new TmpfsDirectory(dir, false, "/dev/shm (tmpfs)"));
    }
  }
  return nullptr;
}

TmpfsDirectory::~TmpfsDirectory() {
  if (mounted_) {
    // MNT_DETACH works even while files are open, and uncovers the empty directory for the rmdir
    // below.
    umount2(path_.c_str(), MNT_DETACH);
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  rmdir(path_.c_str());
}

}  // namespace dokan1::testing
