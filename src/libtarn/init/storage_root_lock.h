// The storage root is one program's at a time: its journals, disk caches and
// disk limiter count on no other program changing them. The root folder is
// locked while a registry uses it, and the file tarn_holder in it names the
// holder, so that a second program can say whom it waits for.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "libtarn/storage/folder_lock.h"

namespace libtarn {

class StorageRootInUseError : public base::ErrorBase {
 public:
  StorageRootInUseError(std::string root, std::string holder) : root_(std::move(root)), holder_(std::move(holder)) {}
  std::string Message() const override;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string holder_;
};

// A root, or a folder of the user's data in it, that another user owns or
// can write to: that user could move the data away or put its own in place.
class StorageRootNotOwnError : public base::ErrorBase {
 public:
  StorageRootNotOwnError(std::string root, base::Error cause) : root_(std::move(root)), cause_(std::move(cause)) {}
  std::string Message() const override;
  const base::Error* Cause() const override { return &cause_; }

 private:
  std::string root_;
  base::Error cause_;
};

// Makes the root folder if needed (0700), checks that it and those of
// `dataFolders` (names of folders in it) that exist are this user's own and
// writable by no other user, locks it and records `holder`. A root that
// another program holds fails with StorageRootInUseError, one that is not
// this user's own with StorageRootNotOwnError.
base::Result<FolderLock> lockStorageRoot(const std::string& root, const std::string& holder,
                                         const std::vector<std::string>& dataFolders = {});

}  // namespace libtarn
