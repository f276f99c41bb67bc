// The status of one folder-branch: folderBranchStatusKeeper remembers what
// the engine changes (head, unsynced nodes, the last resolution's summaries,
// a permanent error) and assembles it with live facts from other components
// into a FolderBranchStatus. Readers get a change signal with each status; it
// fires once, when the status next changes. Any task may call the keeper; its
// data lock and update lock stand outside the engine's leveled locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/event.h"
#include "base/result.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/md/md_fwd.h"
#include "libtarn/node/node.h"

namespace libtarn {

class Config;
class NodeCache;

struct FolderBranchStatus {
  bool Staged = false;
  std::string BranchID;
  std::string HeadWriter;
  uint64_t DiskUsage = 0;
  bool RekeyPending = false;
  int64_t LatestKeyGeneration = 0;
  std::string FolderID;
  int64_t Revision = 0;
  int64_t MDVersion = 0;
  // Written as null when empty, like the two summary lists.
  std::vector<std::string> DirtyPaths;
  std::vector<crChainSummary> Unmerged;
  std::vector<crChainSummary> Merged;
  // Left out of the JSON when absent.
  std::optional<TLFJournalStatus> Journal;
  // Left out of the JSON when empty.
  std::string PermanentErr;
};

// The JSON form, keys in the record's field order.
std::string ToJSON(const FolderBranchStatus& status);

// How the keeper reaches the journal server; the registry's by default.
using journalServerGetter = std::function<base::Result<std::shared_ptr<JournalServer>>()>;

class folderBranchStatusKeeper {
 public:
  // `nodeCache` is null in minimal mode.
  folderBranchStatusKeeper(Config& config, std::shared_ptr<NodeCache> nodeCache, journalServerGetter journal);
  folderBranchStatusKeeper(const folderBranchStatusKeeper&) = delete;
  folderBranchStatusKeeper& operator=(const folderBranchStatusKeeper&) = delete;

  // Each fires the change signal only when the stored fact changes, except
  // setPermErr, which always fires.
  void setRootMetadata(ImmutableRootMetadataPtr md);
  void setCRSummary(std::vector<crChainSummary> unmerged, std::vector<crChainSummary> merged);
  void setPermErr(base::Error err);
  bool addDirtyNode(const std::shared_ptr<Node>& node);
  bool rmDirtyNode(const std::shared_ptr<Node>& node);
  bool isDirtyNode(const Node& node);
  // The listed dirty node whose path ends at `ref`, or null. A search of an
  // older tree can replace an unlinked node's cache entry, leaving only this
  // list holding the node, whose sync must still clear it.
  std::shared_ptr<Node> dirtyNodeAt(const BlockRef& ref);
  // Every listed dirty node, by the reference its path ends at.
  std::unordered_map<BlockRef, std::shared_ptr<Node>> dirtyNodesByRef();

  struct Status {
    FolderBranchStatus status;
    base::Event changed;
  };
  // `populator` (the block state, or null) lets the journal list the paths
  // of unflushed files. The keeper's own facts are taken first; the service
  // and journal calls run outside its locks, so setters never wait for them,
  // and a change made meanwhile fires the returned signal.
  base::Result<Status> getStatus(const base::Context& ctx, chainsPathPopulator* populator);

 private:
  void signalChangeLocked();
  void addJournalStatus(const base::Context& ctx, const tlf::ID& id, chainsPathPopulator* populator,
                        FolderBranchStatus& s);

  Config& config_;
  const std::shared_ptr<NodeCache> nodeCache_;
  const journalServerGetter journal_;

  std::mutex dataMutex_;
  ImmutableRootMetadataPtr md_;
  base::Error permErr_;
  std::map<NodeIDPtr, std::shared_ptr<Node>> dirtyNodes_;
  std::vector<crChainSummary> unmerged_;
  std::vector<crChainSummary> merged_;

  std::mutex updateMutex_;
  base::Event updateChan_;
};

}  // namespace libtarn
