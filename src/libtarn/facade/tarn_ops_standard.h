// TARNOpsStandard: one folder-branch engine per folder-branch, made on first
// use and kept until Shutdown, after which none is made; favorites kept in step with the folders
// reached; the file system's status; and a periodic expiry of the folders'
// identify marks on the registry's clock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "libtarn/config/config.h"
#include "libtarn/facade/engine_calls.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/service/current_status.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class Config;
class MDOps;

// Makes the engine of one folder-branch, not yet started (the facade starts
// it); whoever builds the facade supplies the engine's parts through it.
using folderBranchOpsMaker =
    std::function<std::shared_ptr<folderBranchOps>(const base::Context&, Config&, const FolderBranch&)>;

// The re-identify period for a configured validity: out-of-range validities
// (10 s or less, more than 365 days) fall back to 6 hours.
base::Duration reIdentifyValidity(base::Duration configured);

class TARNOpsStandard;

// The facade over the registry's favorites store, started, and stored in the
// registry as its TARNOps and its Notifier.
std::shared_ptr<TARNOpsStandard> NewTARNOpsStandard(Config& config, folderBranchOpsMaker makeOps);

class TARNOpsStandard : public TARNOps,
                        public Notifier,
                        public branchChangeListener,
                        public mdFlushListener,
                        public std::enable_shared_from_this<TARNOpsStandard> {
 public:
  // Call Start once the facade is owned by a shared pointer.
  TARNOpsStandard(Config& config, folderBranchOpsMaker makeOps, std::shared_ptr<Favorites> favs);
  TARNOpsStandard(Config& config, folderBranchOpsMaker makeOps, std::shared_ptr<Favorites> favs,
                  engineCalls engine);
  ~TARNOpsStandard() override;
  TARNOpsStandard(const TARNOpsStandard&) = delete;
  TARNOpsStandard& operator=(const TARNOpsStandard&) = delete;

  // Starts the re-identify ticks.
  void Start();

  base::Error AddFavorite(const base::Context& ctx, const Favorite& fav) override;
  void ClearPrivateFolderMD(const base::Context& ctx) override;
  base::Result<NodeAndEntry> CreateDir(const base::Context& ctx, const NodePtr& dir, const std::string& name) override;
  base::Result<NodeAndEntry> CreateFile(const base::Context& ctx, const NodePtr& dir, const std::string& name,
                                        bool isExec, Excl excl) override;
  base::Result<EntryInfo> CreateLink(const base::Context& ctx, const NodePtr& dir, const std::string& fromName,
                                     const std::string& toPath) override;
  base::Error DeleteFavorite(const base::Context& ctx, const Favorite& fav) override;
  base::Result<FolderStatusAndSignal> FolderStatus(const base::Context& ctx, const FolderBranch& fb) override;
  void ForceFastForward(const base::Context& ctx) override;
  base::Result<std::map<std::string, EntryInfo>> GetDirChildren(const base::Context& ctx,
                                                                const NodePtr& dir) override;
  base::Result<TlfWriterEdits> GetEditHistory(const base::Context& ctx, const FolderBranch& fb) override;
  base::Result<std::vector<Favorite>> GetFavorites(const base::Context& ctx) override;
  base::Result<NodeMetadata> GetNodeMetadata(const base::Context& ctx, const NodePtr& node) override;
  base::Result<NodeAndEntry> GetOrCreateRootNode(const base::Context& ctx, const TlfHandlePtr& h,
                                                 const BranchName& branch) override;
  base::Result<NodeAndEntry> GetRootNode(const base::Context& ctx, const TlfHandlePtr& h,
                                         const BranchName& branch) override;
  base::Result<TLFCryptKeysAndID> GetTLFCryptKeys(const base::Context& ctx, const TlfHandlePtr& h) override;
  base::Result<tlf::ID> GetTLFID(const base::Context& ctx, const TlfHandlePtr& h) override;
  base::Result<TLFUpdateHistory> GetUpdateHistory(const base::Context& ctx, const FolderBranch& fb) override;
  base::Result<NodeAndEntry> Lookup(const base::Context& ctx, const NodePtr& dir, const std::string& name) override;
  void PushConnectionStatusChange(const std::string& service, const base::Error& err) override;
  void PushStatusChange() override;
  base::Result<int64_t> Read(const base::Context& ctx, const NodePtr& file, std::span<uint8_t> dest,
                             int64_t off) override;
  void RefreshCachedFavorites(const base::Context& ctx) override;
  base::Error RemoveDir(const base::Context& ctx, const NodePtr& dir, const std::string& dirName) override;
  base::Error RemoveEntry(const base::Context& ctx, const NodePtr& dir, const std::string& name) override;
  base::Error Rename(const base::Context& ctx, const NodePtr& oldParent, const std::string& oldName,
                     const NodePtr& newParent, const std::string& newName) override;
  void RequestRekey(const base::Context& ctx, const tlf::ID& id) override;
  void SessionChanged() override;
  base::Error SetEx(const base::Context& ctx, const NodePtr& file, bool ex) override;
  base::Error SetMtime(const base::Context& ctx, const NodePtr& file, std::optional<base::Time> mtime) override;
  base::Error Shutdown(const base::Context& ctx) override;
  base::Result<EntryInfo> Stat(const base::Context& ctx, const NodePtr& node) override;
  base::Result<TARNStatusAndSignal> Status(const base::Context& ctx) override;
  base::Error SyncAll(const base::Context& ctx, const FolderBranch& fb) override;
  base::Error SyncFromServerForTesting(const base::Context& ctx, const FolderBranch& fb) override;
  void TeamNameChanged(const base::Context& ctx, const oxbeam1::TeamID& tid) override;
  base::Error Truncate(const base::Context& ctx, const NodePtr& file, uint64_t size) override;
  base::Error UnstageForTesting(const base::Context& ctx, const FolderBranch& fb) override;
  base::Error Write(const base::Context& ctx, const NodePtr& file, std::span<const uint8_t> data,
                    int64_t off) override;

  // Syncs every engine's folder-branch; the errors combined as a shutdown's are.
  base::Error SyncAllEngines(const base::Context& ctx);

  base::Error RegisterForChanges(const std::vector<FolderBranch>& folderBranches,
                                 std::shared_ptr<Observer> obs) override;
  base::Error UnregisterFromChanges(const std::vector<FolderBranch>& folderBranches,
                                    std::shared_ptr<Observer> obs) override;

  // The journal's news of a folder, for its master-branch engine.
  void onTLFBranchChange(const tlf::ID& id, const BranchID& bid) override;
  void onMDFlush(const tlf::ID& id, const BranchID& bid, tarnmd::Revision rev) override;

  // Engine lookup; each makes the engine on first use, and after Shutdown
  // fails with ShutdownHappenedError instead: an engine made then would
  // never be shut down.
  base::Result<std::shared_ptr<folderBranchOps>> getOpsNoAdd(const base::Context& ctx, const FolderBranch& fb);
  base::Result<std::shared_ptr<folderBranchOps>> getOps(const base::Context& ctx, const FolderBranch& fb,
                                                        FavoritesOp fop);
  // Adds the node's folder to the favorites on its first call in this mount
  // only, and again after a favorite was deleted, a handle changed or the
  // user logged out.
  base::Result<std::shared_ptr<folderBranchOps>> getOpsByNode(const base::Context& ctx, const Node& node);
  base::Error deleteFavorite(const base::Context& ctx, const Favorite& fav);
  base::Result<std::shared_ptr<folderBranchOps>> getOpsByHandle(const base::Context& ctx, const TlfHandlePtr& h,
                                                                const FolderBranch& fb, FavoritesOp fop);
  // The folder's merged head, made as revision 1 when `create` allows;
  // `initialized` says this call made it.
  struct masterMD {
    bool initialized = false;
    ImmutableRootMetadataPtr md;
    tlf::ID id;
  };
  base::Result<masterMD> getOrInitializeNewMDMaster(const base::Context& ctx, MDOps& mdops, const TlfHandlePtr& h,
                                                    bool create, FavoritesOp fop);
  base::Result<ImmutableRootMetadataPtr> getMDByHandle(const base::Context& ctx, const TlfHandlePtr& h,
                                                       FavoritesOp fop);
  base::Result<NodeAndEntry> getMaybeCreateRootNode(const base::Context& ctx, const TlfHandlePtr& h,
                                                    const BranchName& branch, bool create);
  // Files the engine known under `oldFav` under the new handle's favorite.
  void changeHandle(const base::Context& ctx, const Favorite& oldFav, const TlfHandlePtr& newHandle);
  const engineCalls& engine() const { return engine_; }
  // The engine filed under the favorite, or null; for tests.
  std::shared_ptr<folderBranchOps> opsByFavForTest(const Favorite& fav);
  size_t opsCountForTest();

 private:
  void reIdentifyTick();
  // Under the exclusive opsLock: asks an existing engine of `fb` for a rekey prompt.
  void promptRekeyIfOpen(const base::Context& ctx, const FolderBranch& fb, const TlfHandle& h);
  void armReIdentifyLocked();

  Config& config_;
  const folderBranchOpsMaker makeOps_;
  const engineCalls engine_;
  std::shared_ptr<logger::Logger> log_;

  std::shared_mutex opsLock_;
  std::unordered_map<FolderBranch, std::shared_ptr<folderBranchOps>> ops_;
  // Set by Shutdown as it takes the engines to stop; no engine is made and
  // no team rename starts from then on.
  bool shutdown_ = false;
  std::map<Favorite, std::shared_ptr<folderBranchOps>> opsByFav_;
  // The folder-branches whose engine added its folder to the favorites.
  std::unordered_set<FolderBranch> favored_;

  const std::shared_ptr<Favorites> favs_;
  const std::shared_ptr<EventuallyConsistentQuotaUsage> quotaUsage_;
  tarnCurrentStatus currentStatus_;

  std::mutex reIdentifyLock_;
  bool reIdentifyStopped_ = false;
  base::Duration reIdentifyValidity_{};
  std::unique_ptr<base::Timer> reIdentifyTimer_;

  // Team renames: each told engine renames on a thread of its own, joined at
  // Shutdown (none starts after it) and destruction.
  std::mutex teamRenamesMu_;
  std::vector<std::thread> teamRenames_;
  void joinTeamRenames();
};

}  // namespace libtarn
