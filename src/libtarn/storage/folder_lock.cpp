/*
 * Takes a non-blocking exclusive flock on a directory and ties it to a move-only owner of the
 * descriptor. Closing that descriptor, by destruction or by move assignment, is the whole release.
 */
#include "libtarn/storage/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/format.h"

namespace libtarn {

std::string FolderInUseError::Message() const {
  return base::Format("%s is already in use by another running program: end that program, or give this one "
                      "a folder of its own",
                      path_);
}

base::Result<FolderLock> FolderLock::Take(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec, which would otherwise hold the
  // lock on after this one closes it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::NewError(base::Format("opening %s to lock it: %s", path, std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno before it is compared and printed.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return base::Error(FolderInUseError(path));
    return base::NewError(base::Format("locking %s: %s", path, std::strerror(err)));
  }
  return FolderLock(fd);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so its destructor does not close the descriptor that moved.
FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

}  // namespace libtarn
