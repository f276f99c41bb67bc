// The storage root is one program's at a time: its journals, disk caches and
// disk limiter count on no other program changing them. The root folder is
// locked while a registry uses it, and the file tarn_holder in it names the
// holder, so that a second program can say whom it waits for.
#pragma once

#include <string>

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

// Makes the root folder if needed (0700), locks it and records `holder`; a
// root that another program holds fails with StorageRootInUseError.
base::Result<FolderLock> lockStorageRoot(const std::string& root, const std::string& holder);

}  // namespace libtarn
