// FolderLock: an exclusive advisory lock on a store's folder for as long as
// the store is open, so that a second program on the same folder is told the
// folder is in use before it reaches the store's own files. It locks the
// folder itself, never a file in it: closing any descriptor of a file drops
// every record lock that this process holds on that file.
#pragma once

#include <string>

#include "base/error.h"
#include "base/result.h"

namespace libtarn {

// Another open store, most likely of another running program, holds the
// folder.
class FolderInUseError : public base::ErrorBase {
 public:
  explicit FolderInUseError(std::string path) : path_(std::move(path)) {}
  std::string Message() const override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class FolderLock {
 public:
  // Locks the existing folder `path`, or fails at once with FolderInUseError
  // when someone else holds it.
  static base::Result<FolderLock> Take(const std::string& path);

  FolderLock() = default;  // holds nothing
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace libtarn
