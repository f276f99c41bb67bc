#include "libtarn/init/storage_root_lock.h"

#include "base/format.h"
#include "ioutil/fs.h"
#include "ioutil/own_folder.h"
#include "ioutil/replace_file.h"

namespace libtarn {
namespace {

std::string holderPath(const std::string& root) { return root + "/tarn_holder"; }

// What the holder wrote, as well as it can be read: it may be writing it
// right now.
std::string readHolder(const std::string& root) {
  base::Result<base::Bytes> text = ioutil::ReadFile(holderPath(root));
  if (!text.ok() || text->empty()) return "it has not said who it is";
  std::string holder = text->str();
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r')) holder.pop_back();
  return holder;
}

}  // namespace

std::string StorageRootInUseError::Message() const {
  return base::Format(
      "The storage root %s is in use by another running program (%s): end that program, or give this one "
      "another -storage-root",
      root_, holder_);
}

std::string StorageRootNotOwnError::Message() const {
  return base::Format("The storage root %s cannot be used: %s. Give this program another -storage-root", root_,
                      cause_.Message());
}

base::Result<FolderLock> lockStorageRoot(const std::string& root, const std::string& holder,
                                         const std::vector<std::string>& dataFolders) {
  TARN_RETURN_IF_ERROR(ioutil::MkdirAll(root, 0700));
  // Before the lock: a root that another user can write to, that user could
  // lock first or replace.
  if (base::Error err = ioutil::CheckOwnFolder(root)) return base::Error(StorageRootNotOwnError(root, err));
  for (const std::string& name : dataFolders) {
    const std::string folder = root + "/" + name;
    TARN_ASSIGN_OR_RETURN(bool exists, ioutil::Exists(folder));
    if (!exists) continue;  // made by this program, as its own, when first used
    TARN_ASSIGN_OR_RETURN(ioutil::FileInfo info, ioutil::Stat(folder));
    if (!info.IsDir()) continue;  // its part fails to open it, as before
    if (base::Error err = ioutil::CheckOwnFolder(folder)) return base::Error(StorageRootNotOwnError(root, err));
  }
  base::Result<FolderLock> lock = FolderLock::Take(root);
  if (!lock.ok()) {
    if (base::isType<FolderInUseError>(lock.error())) return base::Error(StorageRootInUseError(root, readHolder(root)));
    return lock.error();
  }
  TARN_RETURN_IF_ERROR(ioutil::ReplaceFile(holderPath(root), base::AsBytes(holder + "\n"), 0600));
  return lock;
}

}  // namespace libtarn
