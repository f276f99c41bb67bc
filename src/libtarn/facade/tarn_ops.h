// TARNOps: the file system as the front ends, the ZevedaDU server and the
// service handlers reach it, one folder-branch engine behind each folder; and
// Notifier, through which observers register for a folder's changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/result.h"
#include "base/time.h"
#include "libtarn/data/data_types.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/data/folder_branch.h"
#include "libtarn/edithistory/tlf_edit_history.h"
#include "libtarn/facade/tarn_status.h"
#include "libtarn/favorites/favorites.h"
#include "libtarn/folder/folder_branch_status.h"
#include "libtarn/folder/observer_list.h"
#include "libtarn/folder/update_history.h"
#include "libtarn/node/node.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"
#include "tlf/id.h"

namespace libtarn {

class TlfHandle;

using NodePtr = std::shared_ptr<Node>;
using TlfHandlePtr = std::shared_ptr<const TlfHandle>;

// A node and its entry, as the node-making calls answer.
struct NodeAndEntry {
  NodePtr node;
  EntryInfo entry;
};

// A folder's status, and the event set at its next change.
struct FolderStatusAndSignal {
  FolderBranchStatus status;
  base::Event changed;
};

// The file system's status, and the event set at its next change.
struct TARNStatusAndSignal {
  TARNStatus status;
  base::Event changed;
};

struct TLFCryptKeysAndID {
  std::vector<tarncrypto::TLFCryptKey> keys;
  tlf::ID id;
};

class TARNOps {
 public:
  virtual ~TARNOps() = default;

  // Without a session: success, nothing stored.
  virtual base::Error AddFavorite(const base::Context& ctx, const Favorite& fav) = 0;
  virtual void ClearPrivateFolderMD(const base::Context& ctx) = 0;
  virtual base::Result<NodeAndEntry> CreateDir(const base::Context& ctx, const NodePtr& dir,
                                               const std::string& name) = 0;
  virtual base::Result<NodeAndEntry> CreateFile(const base::Context& ctx, const NodePtr& dir, const std::string& name,
                                                bool isExec, Excl excl) = 0;
  virtual base::Result<EntryInfo> CreateLink(const base::Context& ctx, const NodePtr& dir,
                                             const std::string& fromName, const std::string& toPath) = 0;
  virtual base::Error DeleteFavorite(const base::Context& ctx, const Favorite& fav) = 0;
  virtual base::Result<FolderStatusAndSignal> FolderStatus(const base::Context& ctx,
                                                           const FolderBranch& folderBranch) = 0;
  virtual void ForceFastForward(const base::Context& ctx) = 0;
  virtual base::Result<std::map<std::string, EntryInfo>> GetDirChildren(const base::Context& ctx,
                                                                        const NodePtr& dir) = 0;
  virtual base::Result<TlfWriterEdits> GetEditHistory(const base::Context& ctx,
                                                      const FolderBranch& folderBranch) = 0;
  virtual base::Result<std::vector<Favorite>> GetFavorites(const base::Context& ctx) = 0;
  virtual base::Result<NodeMetadata> GetNodeMetadata(const base::Context& ctx, const NodePtr& node) = 0;
  // Makes the folder's first revision when it has none.
  virtual base::Result<NodeAndEntry> GetOrCreateRootNode(const base::Context& ctx, const TlfHandlePtr& h,
                                                         const BranchName& branch) = 0;
  // A null node and no error when the folder has no revision yet.
  virtual base::Result<NodeAndEntry> GetRootNode(const base::Context& ctx, const TlfHandlePtr& h,
                                                 const BranchName& branch) = 0;
  virtual base::Result<TLFCryptKeysAndID> GetTLFCryptKeys(const base::Context& ctx, const TlfHandlePtr& h) = 0;
  virtual base::Result<tlf::ID> GetTLFID(const base::Context& ctx, const TlfHandlePtr& h) = 0;
  virtual base::Result<TLFUpdateHistory> GetUpdateHistory(const base::Context& ctx,
                                                          const FolderBranch& folderBranch) = 0;
  virtual base::Result<NodeAndEntry> Lookup(const base::Context& ctx, const NodePtr& dir,
                                            const std::string& name) = 0;
  // An empty `err` says the service recovered.
  virtual void PushConnectionStatusChange(const std::string& service, const base::Error& err) = 0;
  virtual void PushStatusChange() = 0;
  virtual base::Result<int64_t> Read(const base::Context& ctx, const NodePtr& file, std::span<uint8_t> dest,
                                     int64_t off) = 0;
  virtual void RefreshCachedFavorites(const base::Context& ctx) = 0;
  virtual base::Error RemoveDir(const base::Context& ctx, const NodePtr& dir, const std::string& dirName) = 0;
  virtual base::Error RemoveEntry(const base::Context& ctx, const NodePtr& dir, const std::string& name) = 0;
  // Only within one folder-branch.
  virtual base::Error Rename(const base::Context& ctx, const NodePtr& oldParent, const std::string& oldName,
                             const NodePtr& newParent, const std::string& newName) = 0;
  virtual void RequestRekey(const base::Context& ctx, const tlf::ID& id) = 0;
  // The service may answer with another session now (a login, a logout, a
  // reconnect): what the folders kept of the old one goes.
  virtual void SessionChanged() = 0;
  virtual base::Error SetEx(const base::Context& ctx, const NodePtr& file, bool ex) = 0;
  virtual base::Error SetMtime(const base::Context& ctx, const NodePtr& file, std::optional<base::Time> mtime) = 0;
  virtual base::Error Shutdown(const base::Context& ctx) = 0;
  virtual base::Result<EntryInfo> Stat(const base::Context& ctx, const NodePtr& node) = 0;
  // The record comes with the session error too, so a caller without a
  // session still has a status to show.
  virtual base::Result<TARNStatusAndSignal> Status(const base::Context& ctx) = 0;
  virtual base::Error SyncAll(const base::Context& ctx, const FolderBranch& folderBranch) = 0;
  virtual base::Error SyncFromServerForTesting(const base::Context& ctx, const FolderBranch& folderBranch) = 0;
  virtual void TeamNameChanged(const base::Context& ctx, const oxbeam1::TeamID& tid) = 0;
  virtual base::Error Truncate(const base::Context& ctx, const NodePtr& file, uint64_t size) = 0;
  virtual base::Error UnstageForTesting(const base::Context& ctx, const FolderBranch& folderBranch) = 0;
  virtual base::Error Write(const base::Context& ctx, const NodePtr& file, std::span<const uint8_t> data,
                            int64_t off) = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Callers pass one folder-branch; an empty list registers nothing.
  virtual base::Error RegisterForChanges(const std::vector<FolderBranch>& folderBranches,
                                         std::shared_ptr<Observer> obs) = 0;
  virtual base::Error UnregisterFromChanges(const std::vector<FolderBranch>& folderBranches,
                                            std::shared_ptr<Observer> obs) = 0;
};

}  // namespace libtarn
