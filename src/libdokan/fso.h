// FSO: what directory and file nodes share: their open references, their
// name and parent as renames leave them, their folder and file-system node.
// Any library thread may call in; the name and parent have a lock of their
// own, the count is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "libdokan/empty_file.h"
#include "libtarn/facade/tarn_ops.h"

namespace libdokan {

class Folder;

class refcount {
 public:
  void Increase() { x_.fetch_add(1); }
  // True when the count reached zero.
  bool Decrease() { return x_.fetch_sub(1) == 1; }
  int32_t value() const { return x_.load(); }

 private:
  std::atomic<int32_t> x_{0};
};

class FSO : public emptyFile {
 public:
  // With one reference, the caller's.
  FSO(std::shared_ptr<Folder> folder, libtarn::NodePtr node, std::string name, libtarn::NodePtr parent);

  // Sets the modification time from a last-write time; the other two are
  // never stored.
  base::Error SetFileTime(const base::Context& ctx, const dokan::FileInfo& fi, base::Time creation,
                          base::Time last_access, base::Time last_write) override;

  // The index of the node's path from its folder's, as the folder's engine
  // names it now (fileIndexOf); 0 when it is not known: the node is unlinked,
  // or the folder holds no object of a directory above it.
  uint64_t fileIndex() const;

  std::string name() const;
  // Null for a folder's root directory.
  libtarn::NodePtr parent() const;
  // After a rename, under the rename lock.
  void moved(std::string name, libtarn::NodePtr parent);

  // What an open's lookup found of the node, taken by the stats that follow
  // instead of asking the engine again (a listing with attributes opens and
  // stats every entry) while the folder has counted no change since
  // `changes`, read before the lookup began.
  void keepLookedUp(uint64_t changes, libtarn::EntryInfo entry);
  // The kept entry if it still holds, else the engine's answer, kept the
  // same way: the requests that set a new file's times, owner and mode each
  // stat it, with nothing changed between them.
  base::Result<libtarn::EntryInfo> statEntry(const base::Context& ctx);

  const libtarn::NodePtr& node() const { return node_; }
  Folder& folder() const { return *folder_; }
  const std::shared_ptr<Folder>& folderPtr() const { return folder_; }

  refcount refs;

 protected:
  // Makes every pending change of the node's folder last, as a flush of a
  // file or a directory asks: the folder syncs as a whole, and what its
  // journal took must reach the disk.
  base::Error syncFolder(const base::Context& ctx, const char* label);
  // Lowers the count and forgets the node in its folder at zero.
  void release(const base::Context& ctx);

 private:
  std::shared_ptr<Folder> folder_;
  libtarn::NodePtr node_;
  mutable std::mutex mu_;
  std::string name_;
  libtarn::NodePtr parent_;
  struct lookedUp {
    uint64_t changes;
    libtarn::EntryInfo entry;
  };
  std::optional<lookedUp> lookedUp_;  // under mu_
};

}  // namespace libdokan
