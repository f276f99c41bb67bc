// folderBranchOps: the engine of one folder and one branch. It holds the
// head revision and its trust, serialises every writer of the folder's
// metadata under the checked lock order (mdWriterLock, then headLock, then
// the block state's blockLock), owns the folder's node cache, observers and
// status keeper, and holds the folder's conflict resolver, block manager,
// edit history and rekey state machine through their interfaces.
//
// The facade makes one engine per folder-branch on first use and keeps it
// until its own shutdown. Every public operation makes its own lockState
// (newFBOLockState) and passes it to the internal operations it calls;
// those whose names end in "Locked" assert the locks they expect.
//
// Construction starts no task of the engine's own; setting the first head of
// the master branch starts the update task (outside single-operation mode),
// which ends at Shutdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/event.h"
#include "base/executor.h"
#include "base/hand_off.h"
#include "base/time.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/data/canonical_path.h"
#include "libtarn/data/data_types.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/data/folder_branch.h"
#include "libtarn/edithistory/tlf_edit_history.h"
#include "libtarn/folder/fbo_block_state.h"
#include "libtarn/folder/flusher_state.h"
#include "libtarn/folder/folder_branch_status.h"
#include "libtarn/folder/held_flush_reports.h"
#include "libtarn/folder/identify_state.h"
#include "libtarn/folder/observer_list.h"
#include "libtarn/folder/session_cache.h"
#include "libtarn/folder/signal_bits.h"
#include "libtarn/folder/update_history.h"
#include "libtarn/folder/update_pause_queue.h"
#include "libtarn/folderblocks/force_sync_chan.h"
#include "libtarn/locks/fbo_mutex_level.h"  // IWYU pragma: export
#include "libtarn/md/md_fwd.h"
#include "libtarn/node/node.h"
#include "libtarn/ops/op.h"
#include "libtarn/rekey/rekey_fsm.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarnblock/id.h"
#include "tarncrypto/keys.h"
#include "tarnmd/id.h"
#include "tarnmd/revision.h"
#include "tarnsync/repeated_wait_group.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class Config;
class ConflictResolver;
class Favorites;
class NodeCache;
class RekeyFSM;
class TlfEditHistory;
class folderBlockManager;
class folderBranchOps;
class blockChangesReader;
class DirBlock;
class DirtyBlockCache;
class folderUpdatePrepper;
class GCOp;
class JournalServer;
class MDOps;
class blockPutState;
class fboTestPeer;
class renameOp;
class setAttrOp;
struct UnmergedUpdates;

// 0 untrusted, 1 trusted.
enum class headTrustStatus : int {
  headUntrusted = 0,
  headTrusted = 1,
};

// 0 without identify, 1 with identify.
enum class mdReadType : int {
  mdReadNoIdentify = 0,
  mdReadNeedIdentify = 1,
};

// 0 write, 1 rekey.
enum class mdUpdateType : int {
  mdWrite = 0,
  mdRekey = 1,
};

// The facade's favorites operation codes.
enum class FavoritesOp : int {
  FavoritesOpAdd = 1,
  FavoritesOpAddNewlyCreated = 2,
  FavoritesOpRemove = 3,
  FavoritesOpNoChange = 4,
};

// A directory operation applied locally and not yet written in a revision.
struct cachedDirOp {
  OpPtr dirOp;
  std::vector<std::shared_ptr<Node>> nodes;
};

// Whether the operation removes an entry: once written, its revision frees
// the room of what it removed.
bool isRemoval(const cachedDirOp& o);

// The log tag of the engine's operation IDs.
inline constexpr base::ContextKey<std::string> CtxFBOTagKey{"FBO"};

// DisallowedPrefixError for a name that begins with a reserved prefix;
// every name passes in single-operation mode.
base::Error checkDisallowedPrefixes(const std::string& name, InitMode mode);

// The single shared error values that callers compare against.
const base::Error& errNoFlushedRevisions();
const base::Error& errNoMergedRevWhileStaged();

// Whether engines check their merged state at shutdown: the registry's
// metadata server is a local one that is still running, and its block
// server, or the one behind the journal, is local too.
bool CheckStateOnShutdown(const Config& config);

// Background tasks: the calls the update task and the flusher make into the
// engine's update and write paths. An entry left empty takes the engine's
// own operation; tests put fakes here.
struct fboBackgroundCalls {
  // Fetches and applies the revisions newer than the engine's head
  // (getAndApplyMDUpdates with applyMDUpdates).
  std::function<base::Error(const base::Context&, lockState*)> getAndApplyMDUpdates;
  // Fast-forwards a folder far behind (maybeFastForward): true when done.
  std::function<base::Result<bool>(const base::Context&, lockState*, base::Time lastUpdateTime,
                                   base::Time currUpdate)>
      maybeFastForward;
  // Writes every pending change of the folder-branch (SyncAll).
  std::function<base::Error(const base::Context&, const FolderBranch&)> syncAll;
};

// How an engine makes the components whose subsystems are built elsewhere;
// whoever makes the engine supplies them. `journal` finds the journal server
// (the registry's by default).
struct fboComponents {
  std::function<std::shared_ptr<ConflictResolver>(Config&, folderBranchOps&)> newConflictResolver;
  // The engine serves as the manager's fbmHelper once it writes garbage-collection revisions.
  std::function<std::shared_ptr<folderBlockManager>(Config&, const FolderBranch&, folderBranchOps&)> newBlockManager;
  std::function<std::shared_ptr<TlfEditHistory>(Config&, folderBranchOps&, std::shared_ptr<logger::Logger>)>
      newEditHistory;
  std::function<std::shared_ptr<RekeyFSM>(folderBranchOps&)> newRekeyFSM;
  // The folder's block state; it shares the engine's observers and node
  // cache. Absent: the folder's own folderBlockOps.
  std::function<std::shared_ptr<fboBlockState>(Config&, folderBranchOps&)> newBlockState;
  journalServerGetter journal;
  fboBackgroundCalls background;
};

class folderBranchOps : public fbmHelper {
 public:
  // `ctx` is used only for the creation log line. Starts nothing: Start
  // does.
  folderBranchOps(const base::Context& ctx, Config& config, FolderBranch fb, fboComponents parts);
  folderBranchOps(const folderBranchOps&) = delete;
  folderBranchOps& operator=(const folderBranchOps&) = delete;
  // Ends the update task if Shutdown did not.
  ~folderBranchOps();
  // Makes the parts that run on their own (conflict resolver, block manager,
  // edit history, rekey machine) and starts the background flusher, before
  // the engine is shared; once only. An engine is used only once started.
  void Start();
  // Called by the facade's shutdown: stops the engine and waits, within
  // `ctx`, for every task and thread it started, and past it for the
  // detached writes; called again, waits again.
  base::Error Shutdown(const base::Context& ctx);

  // ---- The facade's operations: head and root, reads, writes, status, histories ----
  base::Error SetInitialHeadFromServer(const base::Context& ctx, ImmutableRootMetadataPtr md);
  base::Error SetInitialHeadToNew(const base::Context& ctx, const tlf::ID& id, std::shared_ptr<const TlfHandle> handle);
  struct rootNode {
    std::shared_ptr<Node> node;
    EntryInfo entry;
    std::shared_ptr<const TlfHandle> handle;
  };
  base::Result<rootNode> getRootNode(const base::Context& ctx);
  // A null revision and no error when the folder has no metadata yet.
  base::Result<ImmutableRootMetadataPtr> getMDForReadNeedIdentifyOnMaybeFirstAccess(const base::Context& ctx,
                                                                                    lockState* lState);
  // Expires the identify mark when `now` lies before the last identify or
  // more than `validity` after it; a zero `now` expires every mark.
  void markForReIdentifyIfNeeded(base::Time now, base::Duration validity);
  base::Error doFavoritesOp(const base::Context& ctx, Favorites& favs, FavoritesOp fop,
                            std::shared_ptr<const TlfHandle> handle);
  struct lookupResult {
    // Absent for a symbolic link.
    std::shared_ptr<Node> node;
    EntryInfo entry;
  };
  base::Result<std::map<std::string, EntryInfo>> GetDirChildren(const base::Context& ctx, std::shared_ptr<Node> dir);
  base::Result<lookupResult> Lookup(const base::Context& ctx, std::shared_ptr<Node> dir, std::string name);
  base::Result<EntryInfo> Stat(const base::Context& ctx, std::shared_ptr<Node> node);
  base::Result<NodeMetadata> GetNodeMetadata(const base::Context& ctx, std::shared_ptr<Node> node);
  // 0 bytes with any error.
  base::Result<int64_t> Read(const base::Context& ctx, std::shared_ptr<Node> file, std::span<uint8_t> dest,
                             int64_t off);
  base::Error Write(const base::Context& ctx, std::shared_ptr<Node> file, std::span<const uint8_t> data, int64_t off);
  base::Error Truncate(const base::Context& ctx, std::shared_ptr<Node> file, uint64_t size);
  base::Error SetEx(const base::Context& ctx, std::shared_ptr<Node> file, bool ex);
  base::Error SetMtime(const base::Context& ctx, std::shared_ptr<Node> node, base::Time mtime);
  base::Result<lookupResult> CreateDir(const base::Context& ctx, std::shared_ptr<Node> dir, std::string name);
  base::Result<lookupResult> CreateFile(const base::Context& ctx, std::shared_ptr<Node> dir, std::string name,
                                        bool isExec, Excl excl);
  base::Result<EntryInfo> CreateLink(const base::Context& ctx, std::shared_ptr<Node> dir, std::string fromName,
                                     std::string toPath);
  base::Error RemoveDir(const base::Context& ctx, std::shared_ptr<Node> dir, std::string dirName);
  base::Error RemoveEntry(const base::Context& ctx, std::shared_ptr<Node> dir, std::string name);
  base::Error Rename(const base::Context& ctx, std::shared_ptr<Node> oldParent, std::string oldName,
                     std::shared_ptr<Node> newParent, std::string newName);
  // Writes everything dirty in the folder-branch as one revision.
  base::Error SyncAll(const base::Context& ctx, const FolderBranch& fb);
  base::Result<folderBranchStatusKeeper::Status> FolderStatus(const base::Context& ctx, const FolderBranch& fb);
  base::Result<TLFUpdateHistory> GetUpdateHistory(const base::Context& ctx, const FolderBranch& fb);
  base::Result<TlfWriterEdits> GetEditHistory(const base::Context& ctx, const FolderBranch& fb);
  // At logout: a private folder stops its update task and forgets its head.
  void ClearPrivateFolderMD(const base::Context& ctx);
  // At a login, a logout, or whenever the service may answer with another
  // session: the reads' cached session is asked for again.
  void SessionChanged() { readSession_.Forget(); }
  // After a login: a cleared engine without a head fast-forwards on a task of its own.
  void ForceFastForward(const base::Context& ctx);
  void TeamNameChanged(const base::Context& ctx, const oxbeam1::TeamID& tid);
  // Hands the rekey state machine a request; a folder ID not this engine's stops the program.
  void RequestRekey(const base::Context& ctx, const tlf::ID& id);

  // ---- The journal's listener calls, which the facade passes on ----
  // Each returns at once and handles the change on a task of its own.
  void onTLFBranchChange(const BranchID& newBID);
  void onMDFlush(const BranchID& bid, tarnmd::Revision rev);

  // ---- The facade's testing hooks ----
  // Pushes every local change out, then pulls every merged revision in.
  base::Error SyncFromServerForTesting(const base::Context& ctx, const FolderBranch& fb);
  // Abandons the unmerged branch; the work goes on when the caller gives up.
  base::Error UnstageForTesting(const base::Context& ctx, const FolderBranch& fb);
  // Waits until the update task takes the pause request, which `resume`
  // ends; ShutdownHappenedError when the engine shuts down first.
  base::Error pauseUpdatesForTesting(base::Event resume);
  void pauseCRForTesting();
  // Restarts the resolver; an engine on an unmerged branch then resolves at
  // its current revision.
  base::Error restartCRForTesting(const base::Context& ctx);

  // ---- The parts the facade and the state checker reach through the engine ----
  const FolderBranch& folderBranch() const { return folderBranch_; }
  observerList& observers() { return *observers_; }
  const std::shared_ptr<RekeyFSM>& rekeyFSM() const { return rekeyFSM_; }
  folderBlockManager& blockManager() { return *fbm_; }

  // ---- The block manager's calls ----
  // The block manager's request for a garbage-collection revision; takes
  // mdWriterLock itself. Never written on an unmerged branch.
  base::Error finalizeGCOp(const base::Context& ctx, std::shared_ptr<GCOp> op) override;
  base::Result<ImmutableRootMetadataPtr> getMostRecentFullyMergedMD(const base::Context& ctx);

  // ---- The conflict resolver's view: block state, head, syncs, unmerged revisions ----
  fboBlockState& blocks() { return *blocks_; }
  const std::shared_ptr<NodeCache>& nodeCache() const { return nodeCache_; }
  const std::shared_ptr<logger::Logger>& log() const { return log_; }
  folderBranchStatusKeeper& status() { return status_; }
  ImmutableRootMetadataPtr getTrustedHead(lockState* lState);
  base::Error syncAllUnlocked(const base::Context& ctx, lockState* lState);
  // `written`, when given, tells whether the revision was written, which
  // can be so even when the sync fails.
  base::Error syncAllLocked(const base::Context& ctx, lockState* lState, bool excl, bool* written = nullptr);
  // The branch point and the branch's revisions up to the head, oldest first.
  base::Result<UnmergedUpdates> getUnmergedMDUpdates(const base::Context& ctx, lockState* lState);
  base::Result<UnmergedUpdates> getUnmergedMDUpdatesLocked(const base::Context& ctx, lockState* lState);
  // After revision `md` failed: what its attempt put goes back, from the
  // journal at once and from the servers through the block manager, unless
  // the revision turns out to have reached them.
  void giveBackBlocks(const base::Context& ctx, const std::shared_ptr<const RootMetadata>& md,
                      const blockPutState& bps);
  base::Error finalizeResolutionLocked(const base::Context& ctx, lockState* lState, std::shared_ptr<RootMetadata> md,
                                       blockPutState* bps, const std::vector<OpPtr>& newOps,
                                       const std::vector<tarnblock::ID>& blocksToDelete);
  base::Error finalizeResolution(const base::Context& ctx, lockState* lState, std::shared_ptr<RootMetadata> md,
                                 blockPutState* bps, const std::vector<OpPtr>& newOps,
                                 const std::vector<tarnblock::ID>& blocksToDelete);
  base::Error unstageAfterFailedResolution(const base::Context& ctx, lockState* lState);

  // ---- What the folder's block state and the rekey machine made at start-up use ----
  Config& config() const { return config_; }
  const std::shared_ptr<observerList>& observersPtr() const { return observers_; }
  // Journal: the block state counts its syncs in flight in this server.
  const journalServerGetter& journalGetter() const { return journal_; }
  // The rekey the machine runs: rekeyLocked in the metadata write loop. A
  // context that ends first gives its error and no result; the write goes on.
  base::Result<RekeyResult> rekeyUnlessCanceled(const base::Context& ctx, bool promptPaper);

  // ---- The background flusher's signal and the resolver's hold on writes ----
  // Writers' requests for an immediate sync, taken by the background flusher.
  const std::shared_ptr<forceSyncChan>& forceSync() const { return flushState_.forceSync(); }
  void blockUnmergedWrites(lockState* lState);
  void unblockUnmergedWrites(lockState* lState);

 private:
  // The engine's tests drive its internal steps (folder/testing/fbo_test_peer.h).
  friend class fboTestPeer;

  // ---- The background flusher: the signals that wake it, its counts, its hooks for tests ----
  void signalWrite();
  // Wakes the flusher unless a signal since its last pass began already
  // did; `always` wakes it anyway (a full batch, a file write).
  void signalFlusher(bool always);
  // The flusher's wake-up signal; one pending signal at most.
  base::BoundedQueue<bool>& syncNeededChan() { return flushState_.syncNeeded(); }
  int getCachedDirOpsCount(lockState* lState);
  struct pendingDirOps {
    int count = 0;
    uint64_t writes = 0;
  };
  // The pending directory operations' number, and how many syncs wrote
  // such operations out so far.
  pendingDirOps getPendingDirOps(lockState* lState);
  // Replaces the pending directory operations by `n` empty ones; for tests.
  void setCachedDirOpsCountForTest(int n);
  // Replaces the pending directory operations by `ops`; for tests.
  void setCachedDirOpsForTest(std::vector<cachedDirOp> ops);
  // One pass of the flusher, for an engine that runs none.
  void flushPassForTest();
  // Until every merkle-root fetch a signal started has ended.
  base::Error waitForMerkleFetchesForTest(const base::Context& ctx);

  // ---- Favorites and the facade operations an engine declines ----
  base::Error addToFavorites(const base::Context& ctx, Favorites& favorites, bool created);
  base::Error addToFavoritesByHandle(const base::Context& ctx, Favorites& favorites, const TlfHandle& handle,
                                     bool created);
  base::Error deleteFromFavorites(const base::Context& ctx, Favorites& favorites);
  // The facade operations that concern more than one folder, which an
  // engine declines.
  base::Error GetFavorites() const;
  void RefreshCachedFavorites() const {}
  base::Error AddFavorite() const;
  base::Error DeleteFavorite() const;
  base::Error GetTLFCryptKeys() const;
  base::Error GetTLFID() const;
  base::Error GetOrCreateRootNode() const;
  base::Error GetRootNode() const;

  // ---- Head and its trust ----
  std::pair<ImmutableRootMetadataPtr, headTrustStatus> getHead(lockState* lState);
  void updateLastGetHeadTimestamp();
  base::Time lastGetHeadForTest();
  bool isMasterBranch(lockState* lState);
  bool isMasterBranchLocked(lockState* lState);
  base::Result<tarnmd::Revision> getJournalPredecessorRevision(const base::Context& ctx);
  void setBranchIDLocked(lockState* lState, const BranchID& bid);
  base::Error validateHeadLocked(const base::Context& ctx, lockState* lState, const ImmutableRootMetadata& md);
  base::Error setHeadLocked(const base::Context& ctx, lockState* lState, ImmutableRootMetadataPtr md,
                            headTrustStatus headStatus);
  base::Error setNewInitialHeadLocked(const base::Context& ctx, lockState* lState, ImmutableRootMetadataPtr md);
  base::Error setInitialHeadTrustedLocked(const base::Context& ctx, lockState* lState, ImmutableRootMetadataPtr md);
  base::Error setHeadSuccessorLocked(const base::Context& ctx, lockState* lState, ImmutableRootMetadataPtr md,
                                     bool rebased);
  base::Error setHeadPredecessorLocked(const base::Context& ctx, lockState* lState, ImmutableRootMetadataPtr md);
  base::Error setHeadConflictResolvedLocked(const base::Context& ctx, lockState* lState, ImmutableRootMetadataPtr md);
  base::Error identifyOnce(const base::Context& ctx, const ReadOnlyRootMetadata& md);
  bool identifyDoneForTest();

  // ---- Revision accessors ----
  tarnmd::Revision getCurrMDRevisionLocked(lockState* lState);
  tarnmd::Revision getCurrMDRevision(lockState* lState);
  tarnmd::Revision getLatestMergedRevision(lockState* lState);
  void setLatestMergedRevisionLocked(const base::Context& ctx, lockState* lState, tarnmd::Revision rev,
                                     bool allowBackward);

  // ---- Metadata for reading, writing and rekeying ----
  base::Result<ImmutableRootMetadataPtr> getMDForReadLocked(const base::Context& ctx, lockState* lState,
                                                            mdReadType rtype);
  base::Result<ImmutableRootMetadataPtr> getMDForReadHelper(const base::Context& ctx, lockState* lState,
                                                            mdReadType rtype);
  base::Result<ImmutableRootMetadataPtr> getMDForReadNoIdentify(const base::Context& ctx, lockState* lState);
  base::Result<ImmutableRootMetadataPtr> getMDForReadNeedIdentify(const base::Context& ctx, lockState* lState);
  base::Result<ImmutableRootMetadataPtr> getMDForWriteOrRekeyLocked(const base::Context& ctx, lockState* lState,
                                                                    mdUpdateType mdType);
  base::Result<ImmutableRootMetadataPtr> getMDForWriteLockedForFilename(const base::Context& ctx, lockState* lState,
                                                                        const std::string& filename);
  base::Result<std::shared_ptr<RootMetadata>> getSuccessorMDForWriteLockedForFilename(const base::Context& ctx,
                                                                                      lockState* lState,
                                                                                      const std::string& filename);
  base::Result<std::shared_ptr<RootMetadata>> getSuccessorMDForWriteLocked(const base::Context& ctx,
                                                                           lockState* lState);
  struct rekeyWriteMD {
    std::shared_ptr<RootMetadata> md;
    tarncrypto::VerifyingKey lastWriterVerifyingKey;
    bool wasRekeySet = false;
  };
  base::Result<rekeyWriteMD> getMDForRekeyWriteLocked(const base::Context& ctx, lockState* lState);
  int64_t nowUnixNano();

  // ---- Operations into node-cache changes and notifications ----
  using readOnlyMD = std::shared_ptr<const ReadOnlyRootMetadata>;
  struct unlinkTarget {
    path p;
    DirEntry de;
    bool found = false;
  };
  base::Error notifyOneOpLocked(const base::Context& ctx, lockState* lState, const OpPtr& o, const readOnlyMD& md,
                                bool shouldPrefetch);
  base::Error notifyOneOp(const base::Context& ctx, lockState* lState, const OpPtr& o, const readOnlyMD& md,
                          bool shouldPrefetch);
  // Local op notifications: notifyOneOpLocked's work once the node to unlink
  // is known; a local op (notifyOneOp) has none.
  base::Error notifyOpWithTargetLocked(const base::Context& ctx, lockState* lState, const OpPtr& o,
                                       const readOnlyMD& md, bool shouldPrefetch, const unlinkTarget& target);
  base::Error notifyBatchLocked(const base::Context& ctx, lockState* lState, ImmutableRootMetadataPtr md);
  base::Result<unlinkTarget> getUnlinkPathBeforeUpdatingPointers(const base::Context& ctx, lockState* lState,
                                                                 const readOnlyMD& md, const op& o);
  base::Result<std::shared_ptr<Node>> searchForNode(const base::Context& ctx, const BlockPointer& ptr,
                                                    const readOnlyMD& md);
  // The node's path, or InvalidPathError.
  base::Result<path> pathFromNodeForRead(const Node& node);

  // ---- Initialisation and the root node ----
  base::Error initMDLocked(const base::Context& ctx, lockState* lState, std::shared_ptr<RootMetadata> md);
  struct resetRootBlock {
    std::shared_ptr<DirBlock> block;
    BlockInfo info;
    ReadyBlockData readyBlockData;
  };
  static base::Result<resetRootBlock> ResetRootBlock(const base::Context& ctx, Config& config, RootMetadata& md);
  // Null when the changes stay embedded.
  base::Result<std::shared_ptr<blockPutState>> maybeUnembedAndPutBlocks(const base::Context& ctx,
                                                                        std::shared_ptr<RootMetadata> md);
  // Runs in getRootNode once the head is read, with no lock held: where
  // another thread's sync may write a revision.
  std::function<void()> afterRootHeadReadForTest;
  base::Error checkNode(const Node& node) const;
  static std::string getNodeIDStr(const Node* node);
  // The same text, made only if a log line is written: the engine's calls
  // log the node at debug level, which is mostly dropped.
  struct nodeIDText {
    NodeIDPtr id;
    std::string String() const;
  };
  static nodeIDText nodeIDOf(const Node* node);
  // Reads moved-out block changes back; shared with the metadata operations.
  const std::shared_ptr<blockChangesReader>& changesReader() const { return changesReader_; }

  // ---- Reading directories and entries ----
  base::Result<path> pathFromNodeForMDWriteLocked(lockState* lState, const Node& node);
  base::Result<DirEntry> statEntry(const base::Context& ctx, std::shared_ptr<Node> node);

  // ---- File reads, writes and attributes ----
  base::Error setExLocked(const base::Context& ctx, lockState* lState, const std::shared_ptr<Node>& file, bool ex);
  base::Error setMtimeLocked(const base::Context& ctx, lockState* lState, const std::shared_ptr<Node>& node,
                             base::Time mtime);

  // ---- Status ----
  // The file-system-wide status, which an engine does not serve.
  base::Error Status(const base::Context& ctx) const;

  // ---- Metadata write path ----
  // A write step of the retry loop; it runs with mdWriterLock held and may
  // run several times, so it reads all state afresh on each call.
  using mdWriteFn = std::function<base::Error(lockState*)>;
  base::Error doMDWriteWithRetryUnlessCanceled(const base::Context& ctx, mdWriteFn fn);
  // Runs `fn` unless the context ends first, as runUnlessCanceled does,
  // counted among the detached writes: the engine outlives a task of its own
  // even when its caller stopped waiting. Defined in fbo_detached_work.h.
  template <typename Fn>
  base::Error runDetachedUnlessCanceled(const base::Context& ctx, Fn&& fn);
  // runDetachedUnlessCanceled for a body with a result, which only the body
  // writes: on the calling thread into the caller's frame, else into storage
  // it shares with this call.
  template <typename T, typename Body>
  base::Result<T> runForResult(const base::Context& ctx, Body body);
  // Counts a detached write, which the stop waits for, until the token goes.
  std::shared_ptr<void> countDetachedWrite();
  // Waits for the detached writes, past ctx's end for those still running.
  void waitForDetachedWrites(const base::Context& ctx);
  base::Error doMDWriteWithRetry(const base::Context& ctx, lockState* lState, const mdWriteFn& fn);
  void maybeWaitForSquash(const base::Context& ctx, const BranchID& bid);
  base::Error syncDirUpdateOrSignal(const base::Context& ctx, lockState* lState);
  // Syncs for a directory operation before it returns. Once the revision
  // holding the operation is written the operation stands: an error from
  // finishing a file's sync then leaves that file dirty for the next sync
  // and goes to the log and the reporter instead of to the caller, who would
  // otherwise undo a change that is in the head.
  base::Error syncDirOpsNowLocked(const base::Context& ctx, lockState* lState, bool excl);
  base::Error notifyAndSyncOrSignal(const base::Context& ctx, lockState* lState,
                                    const std::function<void(lockState*)>& undoFn,
                                    const std::vector<std::shared_ptr<Node>>& nodesToDirty, OpPtr o,
                                    const readOnlyMD& md);
  base::Error checkNewDirSize(const base::Context& ctx, lockState* lState, const readOnlyMD& md,
                              const path& dirPath, const std::string& newName);
  base::Error checkForUnlinkedDir(const Node& dir);
  libtarn::PathType PathType() const;
  base::Result<std::string> canonicalPath(const base::Context& ctx, const Node& dir, const std::string& name);
  // The context tagged with a fresh engine operation ID.
  base::Context ctxWithFBOID(const base::Context& ctx);
  std::vector<cachedDirOp> dirOpsForTest(lockState* lState);

  // ---- Finalizing metadata writes ----
  // Runs with mdWriterLock and headLock held, once the new revision is the head.
  using afterWriteFn = std::function<base::Error(ImmutableRootMetadataPtr)>;
  base::Error finalizeMDWriteLocked(const base::Context& ctx, lockState* lState, std::shared_ptr<RootMetadata> md,
                                    blockPutState* bps, bool excl, const afterWriteFn& afterWrite);
  // finalizeMDWriteLocked's put: merged unless the folder is unmerged or the
  // merged put conflicts, the branch ID set to where the revision went.
  struct mdWritePut {
    ImmutableRootMetadataPtr irmd;
    // The merged revision a conflict left the write behind, for the resolver.
    tarnmd::Revision mergedRev{};
    bool didUnmergedPut = false;
  };
  base::Result<mdWritePut> putMDOfWriteLocked(const base::Context& ctx, lockState* lState, MDOps& mdops,
                                              const std::shared_ptr<RootMetadata>& md,
                                              const tarncrypto::VerifyingKey& key, bool excl);
  // None after a conflict that leaves the write to an unmerged branch; an
  // exclusive write applies the updates and fails instead.
  base::Result<std::optional<ImmutableRootMetadataPtr>> putMergedOfWriteLocked(const base::Context& ctx,
                                                                               lockState* lState, MDOps& mdops,
                                                                               const std::shared_ptr<RootMetadata>& md,
                                                                               const tarncrypto::VerifyingKey& key,
                                                                               bool excl);
  // After the put: the cached block changes loaded, the held flush reports
  // let go, and, under the head lock, the new head and the resolver told.
  base::Error finishMDWriteLocked(const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md,
                                  const blockPutState* bps, const tarnmd::ID& oldPrevRoot, mdWritePut& put,
                                  flushReportHold& flushReports, const afterWriteFn& afterWrite);
  base::Error waitForJournalLocked(const base::Context& ctx, lockState* lState, JournalServer& jServer);
  base::Error finalizeMDRekeyWriteLocked(const base::Context& ctx, lockState* lState, std::shared_ptr<RootMetadata> md,
                                         const tarncrypto::VerifyingKey& lastWriterVerifyingKey);

  // ---- Applying and undoing metadata updates ----
  using applyMDUpdatesFn =
      std::function<base::Error(const base::Context&, lockState*, const std::vector<ImmutableRootMetadataPtr>&)>;
  base::Error applyMDUpdatesLocked(const base::Context& ctx, lockState* lState,
                                   const std::vector<ImmutableRootMetadataPtr>& rmds);
  base::Error applyMDUpdates(const base::Context& ctx, lockState* lState,
                             const std::vector<ImmutableRootMetadataPtr>& rmds);
  base::Error undoMDUpdatesLocked(const base::Context& ctx, lockState* lState,
                                  const std::vector<ImmutableRootMetadataPtr>& rmds);
  base::Error getAndApplyMDUpdates(const base::Context& ctx, lockState* lState, const applyMDUpdatesFn& apply);
  base::Error getAndApplyNewestUnmergedHead(const base::Context& ctx, lockState* lState);

  // ---- Syncing ----
  // Releases the writer lock, then drops what the syncs in that hold left
  // and tells the reporter of the files they wrote.
  void unlockAndSendWriteNotices(const base::Context& ctx, lockState* lState);
  struct syncState;
  base::Error syncLocked(const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md,
                         const std::vector<BlockRef>& dirtyFiles, const std::vector<BlockRef>& dirtyDirs, bool excl,
                         syncState& state);
  // syncLocked's steps once the dirty parts are in: the update prepared over
  // the revision's own chains; the clean-ups a failed sync runs; and the
  // blocks put.
  base::Error prepSyncUpdateLocked(const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md,
                                   const std::shared_ptr<DirtyBlockCache>& dirtyBcache, syncState& state);
  void deferCleanUpOfFailedSync(const base::Context& ctx, const std::shared_ptr<RootMetadata>& md, syncState& state);
  base::Error putSyncBlocks(const base::Context& ctx, const RootMetadata& md, syncState& state);
  base::Error syncDirtyDirsLocked(const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md,
                                  const std::vector<BlockRef>& dirtyDirs, syncState& state);
  // A change inside `dir` gave it times that only its cached record holds,
  // which the sync clears. They go into the entry the sync writes for `dir`:
  // its parent's block is read as the engine shows it, or for the root the
  // revision's own entry takes them.
  base::Error keepCachedDirTimesLocked(const base::Context& ctx, lockState* lState,
                                       const std::shared_ptr<RootMetadata>& md, const path& dir, syncState& state);
  base::Error syncCachedDirOpsLocked(const base::Context& ctx, lockState* lState,
                                     const std::shared_ptr<RootMetadata>& md, syncState& state);
  // Once the sync succeeded, drops the cached entry of `ref` and its node's dirty mark.
  void clearCachedRefOnSuccess(lockState* lState, const BlockRef& ref, syncState& state);
  // After revision `md` failed: the journal drops the blocks of `bps` that
  // only this attempt put there.
  void dropJournaledBlocks(const base::Context& ctx, const RootMetadata& md, const blockPutState& bps);
  // The node of a dirty `ref` whose changes a sync writes or clears: the
  // node cache's when it is on the dirty list, else the listed one or one a
  // cached operation holds, else the node cache's; null when none knows it.
  std::shared_ptr<Node> dirtyNodeOf(const BlockRef& ref, syncState& state);
  base::Error syncDirtyFilesLocked(const base::Context& ctx, lockState* lState,
                                   const std::shared_ptr<RootMetadata>& md, const std::vector<BlockRef>& dirtyFiles,
                                   syncState& state);
  // Ends one file's sync attempt with the blocks the puts refused and the
  // sync's error (none once the revision is the head).
  using fileSyncCleanupFn = std::function<void(const base::Context&, lockState*, const std::vector<BlockPointer>&,
                                               const base::Error&)>;
  struct fileSyncStart {
    bool syncNeeded = false;
    // When false, the caller clears the node's dirty mark.
    bool keepDirty = false;
    startedSync started;
    // Set whenever the block layer's sync was started, even if it failed.
    fileSyncCleanupFn cleanup;
  };
  // Adds a started file's blocks, op, paths and finisher to the sync.
  base::Error addSyncedFile(const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md,
                            const std::shared_ptr<Node>& node, const path& file, const fileSyncStart& start,
                            syncState& state);
  // On an error the answer still carries the clean-up.
  base::Result<fileSyncStart> startSyncLocked(const base::Context& ctx, lockState* lState,
                                              const std::shared_ptr<RootMetadata>& md,
                                              const std::shared_ptr<Node>& node, const path& file);
  // Runs each, even after one failed; several errors become one.
  static base::Error runAfterUpdates(const std::vector<std::function<base::Error()>>& fns);
  leveledMutex& mdWriterLock() { return mdWriterLock_; }
  leveledRWMutex& headLock() { return headLock_; }
  // Whether the update task was started; for tests.
  bool updateTaskStartedForTest();

  // ---- Update preparation ----
  // Readies the blocks of this folder's next revision, over `blocks`.
  folderUpdatePrepper& prepper() { return *prepper_; }

  // ---- Background tasks ----
  // The calls the engine makes when `fboComponents::background` leaves an
  // entry empty.
  fboBackgroundCalls defaultBackgroundCalls();
  // A new engine-owned context, never cancelled but by its cancel function.
  std::pair<base::Context, base::CancelFunc> newCtxWithFBOID();
  // Runs fn on a task of its own; ShutdownHappenedError when the engine
  // shuts down first, which also cancels fn's context.
  base::Error runUnlessShutdown(std::function<base::Error(const base::Context&)> fn);

  // ---- Waiting for server updates ----
  bool registerForUpdatesShouldFireNow();
  base::Result<base::ErrorHandOff> registerForUpdates(const base::Context& ctx);
  // This update's time (zero on error) and the error.
  std::pair<base::Time, base::Error> waitForAndProcessUpdates(const base::Context& ctx, base::Time lastUpdateTime,
                                                              const base::ErrorHandOff& updateChan);
  // Pause requests for the update task; each request is its resume event.
  updatePauseQueue& updatePauseChan() { return updatePauseChan_; }
  // Cancels the update task's current registration, ending the task.
  void cancelUpdates();
  // The done signal of the last update task started; for tests.
  std::optional<base::Event> updateDoneChanForTest();

  // ---- Unstaging ----
  // Back to the branch point on the master branch; the pointers the undone
  // revisions had brought in, duplicates kept.
  base::Result<std::vector<BlockPointer>> undoUnmergedMDUpdatesLocked(const base::Context& ctx, lockState* lState);
  base::Error unstageLocked(const base::Context& ctx, lockState* lState);

  // ---- Finishing resolutions and journal branch changes ----
  void handleTLFBranchChange(const base::Context& ctx, const BranchID& newBID);
  void handleMDFlush(const base::Context& ctx, const BranchID& bid, tarnmd::Revision rev);
  // From before the put of `md` until its moved-out block changes are
  // swapped back in, a journal's report of its flush is kept for the
  // writer: nothing is held without a journal or for embedded changes. A
  // report the writer leaves unclaimed is handled as if it came now.
  flushReportHold holdFlushReports(const RootMetadata& md);
  // Archives what a revision the journal reported flushed unreferenced,
  // unless the block manager says it may not be.
  void archiveFlushedRevision(const base::Context& ctx, const ImmutableRootMetadataPtr& rmd);
  // Until every flush handler and then every branch-change handler started so far has ended.
  base::Error waitForJournalHandlers(const base::Context& ctx);
  // At a stop, the archives of the revisions the journal reported flushed
  // reach the journal before the block manager stops.
  base::Error archiveFlushedAtStop(const base::Context& ctx);
  // At a stop without a journal, once the writes ended, their archives end
  // before the block manager stops.
  base::Error archiveWrittenAtStop(const base::Context& ctx);

  // ---- Fast-forwarding and syncing from the server ----
  base::Error doFastForwardLocked(const base::Context& ctx, lockState* lState, ImmutableRootMetadataPtr currHead);
  // Whether the head jumped to the server's newest revision.
  base::Result<bool> maybeFastForward(const base::Context& ctx, lockState* lState, base::Time lastUpdateTime,
                                      base::Time currUpdate);
  // Until every forced fast-forward started so far has ended; for tests.
  base::Error waitForForcedFastForwardsForTest(const base::Context& ctx);

  // ---- Rekeying ----
  base::Result<RekeyResult> rekeyLocked(const base::Context& ctx, lockState* lState, bool promptPaper);

  // ---- Local finalization and team renames ----
  // Only the in-memory head changes; failures are logged.
  void locallyFinalizeTLF(const base::Context& ctx);

  // ---- Shutdown state check ----
  // The folder's merged state, synced from the server first; dirty or
  // staged folders are skipped.
  base::Error checkStateOnShutdown(const base::Context& ctx);

  // ---- Directory operations ----
  // A created entry and, but for a symbolic link, its node.
  struct newEntry {
    std::shared_ptr<Node> node;
    DirEntry de;
  };
  base::Result<newEntry> createEntryLocked(const base::Context& ctx, lockState* lState,
                                           const std::shared_ptr<Node>& dir, const std::string& name, EntryType type,
                                           Excl excl);
  base::Result<DirEntry> createLinkLocked(const base::Context& ctx, lockState* lState,
                                          const std::shared_ptr<Node>& dir, const std::string& fromName,
                                          const std::string& toPath);
  base::Error removeDirLocked(const base::Context& ctx, lockState* lState, const std::shared_ptr<Node>& dir,
                              const std::string& dirName);
  base::Error removeEntryLocked(const base::Context& ctx, lockState* lState, const ImmutableRootMetadataPtr& md,
                                const std::shared_ptr<Node>& dir, const path& dirPath, const std::string& name);
  // References taken out of earlier cached operations, so that an undo can
  // put them back.
  using removedRefs = std::vector<std::pair<OpPtr, BlockPointer>>;
  base::Result<removedRefs> unrefEntryLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                             op& ro, const path& dir, const DirEntry& de, const std::string& name);
  base::Error renameLocked(const base::Context& ctx, lockState* lState, const std::shared_ptr<Node>& oldParent,
                           const std::string& oldName, const std::shared_ptr<Node>& newParent,
                           const std::string& newName);
  // The checks every new name passes: a usable name, no reserved prefix,
  // and no more than MaxNameBytes.
  base::Error checkNewEntryName(const std::string& name);
  // Whether the node, or a directory above it, was removed: its unsynced
  // changes reach no revision.
  bool removedFromTree(const Node& node);

  bool isMinimal() const;
  // Under the head lock's read hold: a head read happened.
  void noteHeadReadLocked();
  // Whether this folder has a write journal.
  bool journalEnabled();
  base::Result<ImmutableRootMetadataPtr> fetchHeadForWriteOrRekeyLocked(const base::Context& ctx, lockState* lState,
                                                                        mdUpdateType mdType);
  base::Result<ImmutableRootMetadataPtr> firstAccessReadLocked(const base::Context& ctx, lockState* lState);
  // No metadata yet is no error; otherwise the reader check of a private folder.
  base::Result<ImmutableRootMetadataPtr> checkFirstAccessRead(const base::Context& ctx,
                                                              base::Result<ImmutableRootMetadataPtr> md);
  base::Error checkReaderLocked(const base::Context& ctx, const ImmutableRootMetadata& md);
  base::Result<std::shared_ptr<RootMetadata>> makeSuccessor(const base::Context& ctx, const ImmutableRootMetadata& md,
                                                            bool isWriter);
  void startUpdateTaskLocked();
  // Background tasks.
  void setBackgroundCalls(fboBackgroundCalls calls);
  void registerAndWaitForUpdates(base::Event updateDone);
  base::Error registerAndWaitLoop(const base::Context& taskCtx);
  base::Error registerAndWaitAttempt(const base::Context& taskCtx, base::Time& lastUpdateTime);
  base::Error processUpdate(const base::Context& ctx, lockState* lState, base::Time lastUpdateTime,
                            base::Time thisUpdate);
  base::Error waitWhilePaused(const base::Context& ctx, const base::Event& resume);
  void backgroundFlusher();
  void flushPass(lockState* lState);
  // The steps of notifyOneOpLocked by kind; each appends to `changes`.
  base::Error notifyRename(const base::Context& ctx, lockState* lState, const renameOp& o, const readOnlyMD& md,
                           const unlinkTarget& target, std::vector<NodeChange>& changes);
  base::Error notifySetAttr(const base::Context& ctx, lockState* lState, const setAttrOp& o, const readOnlyMD& md,
                            std::vector<NodeChange>& changes);
  void notifyGC(const base::Context& ctx, const GCOp& o);
  void notifyResolution(const base::Context& ctx, lockState* lState, const op& o, const readOnlyMD& md,
                        std::vector<NodeChange>& changes);
  void unlinkTargetLocked(const unlinkTarget& target);
  // Initialisation: the rest of SetInitialHeadFromServer on its own task.
  base::Error setInitialHeadFromServerTask(const base::Context& ctx, ImmutableRootMetadataPtr md, bool headTrusted);
  base::Result<rootNode> getRootNodeHelper(const base::Context& ctx);
  base::Error initMDKeysLocked(const base::Context& ctx, RootMetadata& md,
                               std::optional<tarncrypto::TLFCryptKey>& keyToCache);
  base::Result<DirEntry> statEntryHelper(const base::Context& ctx, const Node& node);
  // An attribute change: `update` edits the entry and says whether anything
  // changed; a removed file's change reaches no revision.
  base::Error setAttrLocked(const base::Context& ctx, lockState* lState, const std::shared_ptr<Node>& node,
                            attrChange attr, const std::function<bool(DirEntry&)>& update, const char* removedLog);
  // File contents: runs `change` on its own task under the head for writing
  // data, handing it the marking of the file as dirty for the block state to
  // run under its lock, then signals a sync.
  using markDirtyFn = std::function<void()>;
  base::Error changeFileContents(const base::Context& ctx, const std::shared_ptr<Node>& file,
                                 std::function<base::Error(lockState*, const kmdPtr&, const markDirtyFn&)> change);

  Config& config_;
  const FolderBranch folderBranch_;
  const journalServerGetter journal_;

  // Guarded by mdWriterLock_.
  BranchID bid_;
  std::vector<cachedDirOp> dirOps_;
  // How many syncs wrote pending directory operations out.
  uint64_t dirOpsWrites_ = 0;
  // The files synced in the current writer-lock hold, whose write
  // notifications go out once it ends; under mdWriterLock_.
  std::vector<path> heldWriteNotices_;
  // What the syncs in the current hold are done with (their batches and
  // bookkeeping): freeing it all took a tenth of a sync's hold, so it goes
  // once the lock is let go; under mdWriterLock_.
  std::vector<std::shared_ptr<const void>> heldLeftovers_;
  leveledMutex mdWriterLock_;

  // Guarded by headLock_.
  leveledRWMutex headLock_;
  ImmutableRootMetadataPtr head_;
  headTrustStatus headStatus_ = headTrustStatus::headUntrusted;
  tarnmd::Revision latestMergedRevision_{};
  bool hasBeenCleared_ = false;

  std::shared_ptr<logger::Logger> log_;
  // The same logger one call level further out, for the "done" lines.
  std::shared_ptr<logger::Logger> deferLog_;
  // Null in minimal mode.
  std::shared_ptr<NodeCache> nodeCache_;
  std::shared_ptr<observerList> observers_;
  std::shared_ptr<fboBlockState> blocks_;
  // Update preparation.
  std::unique_ptr<folderUpdatePrepper> prepper_;

  identifyState identify_;
  sessionCache readSession_;

  folderBranchStatusKeeper status_;

  base::Event shutdownChan_;
  // Set once the update task was started; it fires when the task ends.
  std::optional<base::Event> updateDoneChan_;
  std::thread updateTask_;

  std::shared_ptr<ConflictResolver> cr_;
  std::shared_ptr<folderBlockManager> fbm_;
  // Whether Shutdown saw the block manager's work end.
  bool fbmStopped_ = false;
  std::shared_ptr<TlfEditHistory> editHistory_;
  std::shared_ptr<RekeyFSM> rekeyFSM_;

  tarnsync::RepeatedWaitGroup branchChanges_;
  tarnsync::RepeatedWaitGroup mdFlushes_;
  tarnsync::RepeatedWaitGroup forcedFastForwards_;
  tarnsync::RepeatedWaitGroup merkleFetches_;
  // Tasks whose caller stopped waiting, the flusher's syncs among them:
  // they still use the engine, so it outlives them.
  tarnsync::RepeatedWaitGroup detachedWrites_;

  std::mutex muLastGetHead_;
  base::Time lastGetHead_;

  // Initialisation.
  std::shared_ptr<blockChangesReader> changesReader_;

  // Metadata write path.
  // A merkle-root fetch that a signal started has not ended yet.
  std::atomic<bool> merkleFetchInFlight_{false};

  // Background tasks.
  fboBackgroundCalls background_;
  std::mutex cancelUpdatesLock_;
  base::CancelFunc cancelUpdates_;
  signalBits updateSignals_;
  updatePauseQueue updatePauseChan_;
  flusherState flushState_{shutdownChan_};
  std::thread flusher_;
  // Flush reports of revisions this engine is still finishing.
  heldFlushReports heldFlushes_{mdFlushes_};
  // The makers of Start; fast-forwarding also replaces the edit history
  // with a new one made by newEditHistory_.
  std::function<std::shared_ptr<ConflictResolver>(Config&, folderBranchOps&)> newConflictResolver_;
  std::function<std::shared_ptr<folderBlockManager>(Config&, const FolderBranch&, folderBranchOps&)>
      newBlockManager_;
  std::function<std::shared_ptr<TlfEditHistory>(Config&, folderBranchOps&, std::shared_ptr<logger::Logger>)>
      newEditHistory_;
  std::function<std::shared_ptr<RekeyFSM>(folderBranchOps&)> newRekeyFSM_;
  // Runs the tasks of runUnlessShutdown; emptied by the destructor.
  base::Executor tasks_;
};

}  // namespace libtarn
