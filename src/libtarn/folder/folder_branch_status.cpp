/*
 * Keeps the changing facts of one folder-branch, hands out snapshots of them paired with an event
 * that fires at the next change, and renders a snapshot as JSON. A setter stores its fact under
 * dataMutex_ and then swaps the event through signalChangeLocked. getStatus copies facts and event
 * together under both mutexes, then adds what the head, the name service, the rekey queue and the
 * journal say with neither mutex held. Where both mutexes are needed, dataMutex_ is taken first,
 * and new code has to keep that order to avoid a deadlock.
 */
#include "libtarn/folder/folder_branch_status.h"

#include "jsonw/codec.h"
#include "libtarn/config/config.h"
#include "libtarn/data/path.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/rekey/rekey_queue.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Writes one JSON object member by member, in the order they are added.
class OrderedObject {
 public:
  // The type of `value` picks the Encode overload. Pass text as std::string: a string literal
  // would convert to bool first and be written as true.
  template <typename T>
  OrderedObject& Add(std::string_view key, const T& value) {
    AddRaw(key, Encode(value));
    return *this;
  }
  // `json` must already be valid JSON, as it is copied in unchanged, while the key is escaped
  // here. An empty out_ means no member yet, so the first call opens the brace and later ones
  // write a comma: true under A and then 2 under B give {"A":true,"B":2}.
  OrderedObject& AddRaw(std::string_view key, std::string json) {
    out_ += out_.empty() ? "{" : ",";
    out_ += Encode(std::string(key));
    out_ += ":";
    out_ += json;
    return *this;
  }
  // Adds the closing brace to a copy, so the object itself stays open for more members.
  std::string Done() const { return out_.empty() ? "{}" : out_ + "}"; }

  static std::string Encode(const std::string& s) {
    // Encoding a plain text never fails.
    return jsonw::Encode(jsonw::Value(s)).value();
  }
  static std::string Encode(bool b) { return b ? "true" : "false"; }
  static std::string Encode(int64_t n) { return std::to_string(n); }
  static std::string Encode(uint64_t n) { return std::to_string(n); }
  // An empty list is written as null.
  template <typename T>
  static std::string Encode(const std::vector<T>& list) {
    // This holds for nested lists too: a summary with no operations is written with "Ops":null.
    if (list.empty()) return "null";
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + Encode(list[i]);
    return out + "]";
  }
  static std::string Encode(const crChainSummary& c) {
    return OrderedObject().Add("Path", c.Path).Add("Ops", c.Ops).Done();
  }
  static std::string Encode(const TLFJournalStatus& j) {
    OrderedObject o;
    o.Add("Dir", j.Dir)
        .Add("RevisionStart", j.RevisionStart)
        .Add("RevisionEnd", j.RevisionEnd)
        .Add("BranchID", j.BranchID)
        .Add("BlockOpCount", j.BlockOpCount)
        .Add("StoredBytes", j.StoredBytes)
        .Add("StoredFiles", j.StoredFiles)
        .Add("UnflushedBytes", j.UnflushedBytes)
        .Add("UnflushedPaths", j.UnflushedPaths)
        .Add("QuotaUsedBytes", j.QuotaUsedBytes)
        .Add("QuotaLimitBytes", j.QuotaLimitBytes);
    if (!j.LastFlushErr.empty()) o.Add("LastFlushErr", j.LastFlushErr);
    return o.Done();
  }

 private:
  std::string out_;
};

}  // namespace

// Keys come out in the order of these calls, so a new field goes where it should appear in the
// text.
std::string ToJSON(const FolderBranchStatus& s) {
  OrderedObject o;
  o.Add("Staged", s.Staged)
      .Add("BranchID", s.BranchID)
      .Add("HeadWriter", s.HeadWriter)
      .Add("DiskUsage", s.DiskUsage)
      .Add("RekeyPending", s.RekeyPending)
      .Add("LatestKeyGeneration", s.LatestKeyGeneration)
      .Add("FolderID", s.FolderID)
      .Add("Revision", s.Revision)
      .Add("MDVersion", s.MDVersion)
      .Add("DirtyPaths", s.DirtyPaths)
      .Add("Unmerged", s.Unmerged)
      .Add("Merged", s.Merged);
  if (s.Journal) o.Add("Journal", *s.Journal);
  if (!s.PermanentErr.empty()) o.Add("PermanentErr", s.PermanentErr);
  return o.Done();
}

folderBranchStatusKeeper::folderBranchStatusKeeper(Config& config, std::shared_ptr<NodeCache> nodeCache,
                                                   journalServerGetter journal)
    : config_(config), nodeCache_(std::move(nodeCache)), journal_(std::move(journal)) {}

// The caller holds dataMutex_. The old event must be set before it is replaced, because readers
// hold copies of it and would otherwise not be woken. Those who ask later get the new, unset event
// and wait for the next change.
void folderBranchStatusKeeper::signalChangeLocked() {
  std::lock_guard update(updateMutex_);
  updateChan_.Set();
  updateChan_ = base::Event();
}

void folderBranchStatusKeeper::setRootMetadata(ImmutableRootMetadataPtr md) {
  std::lock_guard data(dataMutex_);
  // Revisions are compared by ID, not by pointer, so a second object for the same revision counts
  // as no change and the stored one is kept. Two nulls are equal as well.
  const bool same = (md == nullptr && md_ == nullptr) || (md != nullptr && md_ != nullptr && md->MdID() == md_->MdID());
  if (same) return;
  md_ = std::move(md);
  signalChangeLocked();
}

void folderBranchStatusKeeper::setCRSummary(std::vector<crChainSummary> unmerged, std::vector<crChainSummary> merged) {
  std::lock_guard data(dataMutex_);
  if (unmerged == unmerged_ && merged == merged_) return;
  unmerged_ = std::move(unmerged);
  merged_ = std::move(merged);
  signalChangeLocked();
}

void folderBranchStatusKeeper::setPermErr(base::Error err) {
  std::lock_guard data(dataMutex_);
  permErr_ = std::move(err);
  signalChangeLocked();
}

bool folderBranchStatusKeeper::addDirtyNode(const std::shared_ptr<Node>& node) {
  std::lock_guard data(dataMutex_);
  // The list is keyed by node ID and shares ownership, so a listed node stays alive until
  // rmDirtyNode. For an ID already listed, emplace keeps the earlier entry and nobody is
  // signalled.
  if (!dirtyNodes_.emplace(node->GetID(), node).second) return false;
  signalChangeLocked();
  return true;
}

bool folderBranchStatusKeeper::rmDirtyNode(const std::shared_ptr<Node>& node) {
  std::lock_guard data(dataMutex_);
  if (dirtyNodes_.erase(node->GetID()) == 0) return false;
  signalChangeLocked();
  return true;
}

bool folderBranchStatusKeeper::isDirtyNode(const Node& node) {
  std::lock_guard data(dataMutex_);
  return dirtyNodes_.contains(node.GetID());
}

std::shared_ptr<Node> folderBranchStatusKeeper::dirtyNodeAt(const BlockRef& ref) {
  // Each call builds the whole index anew; a caller with many references to look up does better to
  // call dirtyNodesByRef once.
  std::unordered_map<BlockRef, std::shared_ptr<Node>> listed = dirtyNodesByRef();
  auto it = listed.find(ref);
  return it != listed.end() ? it->second : nullptr;
}

std::unordered_map<BlockRef, std::shared_ptr<Node>> folderBranchStatusKeeper::dirtyNodesByRef() {
  std::lock_guard data(dataMutex_);
  std::unordered_map<BlockRef, std::shared_ptr<Node>> byRef;
  for (const auto& [id, node] : dirtyNodes_) {
    // Paths are worked out at each call and not stored with the node. This needs a node cache, so
    // nothing may be listed as dirty when nodeCache_ is null.
    const path p = nodeCache_->PathFromNode(*node);
    // A node with an empty path has no last reference and is left out. If two nodes end at the
    // same reference, the one first in ID order is kept.
    if (!p.nodes.empty()) byRef.try_emplace(p.tailRef(), node);
  }
  return byRef;
}

void folderBranchStatusKeeper::addJournalStatus(const base::Context& ctx, const tlf::ID& id,
                                                chainsPathPopulator* populator, FolderBranchStatus& s) {
  base::Result<std::shared_ptr<JournalServer>> server = journal_();
  if (!server.ok()) return;  // journaling is off
  base::Result<TLFJournalStatus> status =
      populator ? (*server)->JournalStatusWithPaths(ctx, id, *populator) : (*server)->JournalStatus(id);
  // A journal error is logged and leaves s.Journal unset, so the rest of the status still reaches
  // the caller.
  if (!status.ok()) {
    config_.MakeLogger("")->CWarningf(ctx, "Error getting journal status for %s: %v", id, status.error());
    return;
  }
  s.Journal = std::move(*status);
}

base::Result<folderBranchStatusKeeper::Status> folderBranchStatusKeeper::getStatus(const base::Context& ctx,
                                                                                  chainsPathPopulator* populator) {
  // The keeper's facts are copied under its locks, with the change signal
  // they belong to; the service and the journal are asked after, since the
  // journal walks the block state, whose lock is held by setters that wait
  // for these locks.
  FolderBranchStatus s;
  ImmutableRootMetadataPtr md;
  base::Event changed;
  {
    // With both locks held no setter can run between copying the facts and copying the event; a
    // change in such a gap would be missing from both.
    std::lock_guard data(dataMutex_);
    std::lock_guard update(updateMutex_);
    md = md_;
    for (const auto& [id, node] : dirtyNodes_) s.DirtyPaths.push_back(nodeCache_->PathFromNode(*node).String());
    s.Unmerged = unmerged_;
    s.Merged = merged_;
    if (permErr_) s.PermanentErr = permErr_.Message();
    changed = updateChan_;
  }
  // Without a head the fields below keep their defaults and the journal is not asked. The local
  // `md` keeps the revision alive even if a setter replaces it meanwhile.
  if (md != nullptr) {
    const RootMetadata& rmd = md->md();
    s.Staged = rmd.IsUnmergedSet();
    s.BranchID = rmd.BID().String();
    // Unlike a journal error, a failed name lookup ends the whole call with that error.
    TARN_ASSIGN_OR_RETURN(libob::NormalizedUsername writer,
                          config_.VEVUV()->GetNormalizedUsername(ctx, rmd.LastModifyingWriter().AsUserOrTeam()));
    s.HeadWriter = writer.String();
    s.DiskUsage = rmd.DiskUsage();
    // A registry without a rekey queue has no rekey pending.
    std::shared_ptr<RekeyQueue> rekeys = config_.RekeyQueue();
    s.RekeyPending = rekeys != nullptr && rekeys->IsRekeyPending(rmd.TlfID());
    s.LatestKeyGeneration = rmd.LatestKeyGeneration();
    s.FolderID = rmd.TlfID().String();
    s.Revision = tarnmd::Number(rmd.Revision());
    s.MDVersion = static_cast<int64_t>(rmd.Version());
    addJournalStatus(ctx, rmd.TlfID(), populator, s);
  }
  return Status{std::move(s), changed};
}

}  // namespace libtarn
