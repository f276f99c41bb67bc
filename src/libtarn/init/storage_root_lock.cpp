#include "libtarn/init/storage_root_lock.h"

#include "base/format.h"
#include "ioutil/fs.h"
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

base::Result<FolderLock> lockStorageRoot(const std::string& root, const std::string& holder) {
  TARN_RETURN_IF_ERROR(ioutil::MkdirAll(root, 0700));
  base::Result<FolderLock> lock = FolderLock::Take(root);
  if (!lock.ok()) {
    if (base::isType<FolderInUseError>(lock.error())) return base::Error(StorageRootInUseError(root, readHolder(root)));
    return lock.error();
  }
  TARN_RETURN_IF_ERROR(ioutil::ReplaceFile(holderPath(root), base::AsBytes(holder + "\n"), 0600));
  return lock;
}

}  // namespace libtarn
