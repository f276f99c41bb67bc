// Folder: what every node of one top-level folder shares: its handle and
// shown name, the folder-branch it watches, and the open node objects by
// node identity. It observes its folder-branch; the observer calls only queue
// work on the drive's notification queue. TLF: the folder as its list shows
// it, loading the root directory on first need and showing a folder without
// metadata, or one the user may not write, as empty.
//
// Locks: a TLF's dirLock before the folder's mu, folderBranchMu and
// handleMu; mu before folderBranchMu, handleMu and the list's lock; nothing
// while handleMu is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/event.h"
#include "base/rw_mutex.h"
#include "libdokan/dir_paths.h"
#include "libdokan/file_opener.h"
#include "libdokan/fso.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/reporter/reporter.h"
#include "logger/logger.h"

namespace libdokan {

class Dir;
class FS;
class FolderList;

// The folder has no metadata yet.
class TlfDoesNotExist : public base::ErrorBase {
 public:
  std::string Message() const override { return "TLF does not exist"; }
};

// The engine gave the folder no root node: it keeps no nodes in the minimal
// mode, so nothing under the folder can be opened or made.
class NoRootNode : public base::ErrorBase {
 public:
  std::string Message() const override { return "the file system keeps no nodes in this mode"; }
};

class Folder : public libtarn::Observer, public std::enable_shared_from_this<Folder> {
 public:
  Folder(FS& fs, FolderList& list, libtarn::TlfHandlePtr h, std::string preferredName);

  FS& fs() const { return fs_; }
  FolderList& list() const { return list_; }
  std::string name() const;
  libtarn::TlfHandlePtr handle() const;
  // The handle's canonical path, kept with the handle: every file
  // information call of every request starts its file index from it.
  std::string canonicalPath() const;
  // The same into `out`, reusing its room.
  void copyCanonicalPath(std::string& out) const;

  libtarn::FolderBranch getFolderBranch() const;
  base::Error setFolderBranch(const libtarn::FolderBranch& fb);
  void unsetFolderBranch(const base::Context& ctx);

  void lockedAddNode(const libtarn::NodePtr& node, std::shared_ptr<FSO> obj);
  // The open object of `node`, or null.
  std::shared_ptr<FSO> lookupNode(const libtarn::NodePtr& node) const;
  // The open object of the node of `id`, or null (also for a null `id`).
  std::shared_ptr<FSO> lookupID(const libtarn::NodeIDPtr& id) const;
  // Drops the node's object; the folder leaves its list once none is left.
  void forgetNode(const base::Context& ctx, const libtarn::NodePtr& node);
  // When the folder node goes: breaks the objects' hold on the folder.
  void dropNodes();
  // The directories opens walked through; changes drop what they touch.
  dirPaths& paths() { return paths_; }
  // Counts the changes the folder-branch reported (and a change of branch):
  // what a lookup found holds while the count stays as it was before it.
  uint64_t changes() const { return changes_.load(); }
  // After a change made through the drive, applied or failed: it counts
  // whether or not the folder-branch reports it.
  void countChange() { ++changes_; }

  void reportErr(const base::Context& ctx, libtarn::ErrorModeType mode, const base::Error& err);
  // The handle resolved again; a changed one is announced as a handle change.
  base::Result<libtarn::TlfHandlePtr> resolve(const base::Context& ctx);

  void BatchChanges(const base::Context& ctx, const std::vector<libtarn::NodeChange>& changes) override;
  void LocalChange(const base::Context& ctx, const std::shared_ptr<libtarn::Node>& node,
                   const libtarn::WriteRange& write) override;
  void TlfHandleChange(const base::Context& ctx, const libtarn::TlfHandlePtr& newHandle) override;

  logger::Logger& log() const;
  libtarn::TARNOps& ops() const;

  // Set by the control files: the folder then never leaves its list.
  std::atomic<bool> noForget{false};
  // Serialises pausing and resuming updates; updateChan, the signal the
  // paused update loop waits on, exists exactly while updates are paused.
  std::mutex updateMu;
  std::optional<base::Event> updateChan;

 private:
  void tlfHandleChange(const base::Context& ctx, const libtarn::TlfHandlePtr& newHandle);

  FS& fs_;
  FolderList& list_;
  mutable base::RWMutex handleMu_;
  libtarn::TlfHandlePtr h_;
  std::string hCanonicalPath_;
  std::string hPreferredName_;
  mutable std::mutex folderBranchMu_;
  libtarn::FolderBranch folderBranch_;
  mutable std::mutex mu_;
  // By the ID's address: each node has one NodeID.
  std::unordered_map<libtarn::NodeIDPtr, std::shared_ptr<FSO>> nodes_;
  dirPaths paths_;
  std::atomic<uint64_t> changes_{0};
};

// The folder-level special file of `name`; null when the name is none.
std::shared_ptr<dokan::File> handleTLFSpecialFile(const base::Context& ctx, const std::string& name,
                                                  Folder& folder);

class TLF : public fileOpener {
 public:
  // With one reference, the list's.
  TLF(FolderList& list, libtarn::TlfHandlePtr h, std::string preferredName);
  ~TLF() override;

  const std::shared_ptr<Folder>& folder() const { return folder_; }
  std::shared_ptr<Dir> getStoredDir() const;
  base::Result<std::shared_ptr<Dir>> loadDir(const base::Context& ctx, const std::string& label);

  OpenResult open(const base::Context& ctx, openContext& oc, PathView path) override;
  base::Error FindFiles(const base::Context& ctx, const dokan::FileInfo& fi, const std::string& pattern,
                        const dokan::FindEntry& fill) override;
  // The root directory's, the folder loaded for it if it exists; a folder
  // shown as empty is a bare directory.
  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(const base::Context& ctx,
                                                                        const dokan::FileInfo& fi) override;
  base::Error SetFileTime(const base::Context& ctx, const dokan::FileInfo& fi, base::Time creation,
                          base::Time last_access, base::Time last_write) override;
  base::Error SetFileAttributes(const base::Context& ctx, const dokan::FileInfo& fi,
                                dokan::FileAttribute attributes) override;
  base::Error CanDeleteDirectory(const base::Context& ctx, const dokan::FileInfo& fi) override;
  // The root directory's flush, the folder loaded for it if it exists; a
  // folder shown as empty holds nothing to flush.
  base::Error FlushFileBuffers(const base::Context& ctx, const dokan::FileInfo& fi) override;
  void Cleanup(const base::Context& ctx, const dokan::FileInfo& fi) override;

  refcount refs;

 private:
  struct Loaded {
    std::shared_ptr<Dir> dir;
    bool showEmpty = false;
    base::Error err;
  };
  Loaded loadDirHelper(const base::Context& ctx, const std::string& label, libtarn::ErrorModeType mode,
                       bool filter);

  std::shared_ptr<Folder> folder_;
  mutable base::RWMutex dirLock_;
  std::shared_ptr<Dir> dir_;
};

// Whether to show a folder as empty for a load error, and the error left.
std::pair<bool, base::Error> FilterTLFEarlyExitError(const base::Context& ctx, const base::Error& err,
                                                     logger::Logger& log, const std::string& name);

}  // namespace libdokan
