#include "libtarn/node/node_cache_standard.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/function_ref.h"
#include "base/rw_mutex.h"
#include "libtarn/errors/errors.h"
#include "logger/logger.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

class nodeStandard;
struct nodeCacheState;

// Releases handles one at a time on this thread: releasing a handle may
// destroy its core, whose parent handle is then released, and so on up a
// chain of any depth without recursion.
void releaseHandle(std::shared_ptr<nodeStandard> handle) {
  thread_local std::vector<std::shared_ptr<nodeStandard>>* pending = nullptr;
  if (pending != nullptr) {
    pending->push_back(std::move(handle));
    return;
  }
  std::vector<std::shared_ptr<nodeStandard>> queue;
  queue.push_back(std::move(handle));
  pending = &queue;
  while (!queue.empty()) {
    std::shared_ptr<nodeStandard> next = std::move(queue.back());
    queue.pop_back();
    next.reset();
  }
  pending = nullptr;
}

// What one node is, shared by its entry, its handles and its IDs. Every
// field but `cache` is guarded by the cache's lock.
class nodeCore final : public NodeID {
 public:
  nodeCore(pathNode node, std::shared_ptr<nodeStandard> parentHandle, std::shared_ptr<nodeCacheState> owner)
      : pn(std::move(node)), parent(std::move(parentHandle)), cache(std::move(owner)) {}
  ~nodeCore() override {
    if (parent) releaseHandle(std::move(parent));
  }

  NodeIDPtr ParentID() const override;
  std::string String() const override { return base::Format("%p", static_cast<const void*>(this)); }

  // Unlinked, as Unlink and UpdatePointer see it.
  bool unlinked() const { return cachedPath.isValid(); }

  pathNode pn;
  std::shared_ptr<nodeStandard> parent;
  const std::shared_ptr<nodeCacheState> cache;
  // Set while unlinked: the path and entry the node had.
  path cachedPath;
  DirEntry cachedDe;
};

struct nodeCacheEntry {
  std::shared_ptr<nodeCore> core;
  // Live handles made for this entry.
  int64_t refCount = 0;
};

struct nodeCacheState {
  nodeCacheState(FolderBranch fb, std::shared_ptr<logger::Logger> logger)
      : folderBranch(std::move(fb)), log(std::move(logger)) {}

  // Runs when the last holder of a handle lets go.
  void forget(const nodeCore& core);
  // A new handle for the entry: one more count.
  std::shared_ptr<nodeStandard> makeNodeStandardForEntry(nodeCacheEntry& entry);

  const FolderBranch folderBranch;
  const std::shared_ptr<logger::Logger> log;
  mutable base::RWMutex lock;
  std::unordered_map<BlockRef, nodeCacheEntry> nodes;
};

class nodeStandard final : public Node {
 public:
  explicit nodeStandard(std::shared_ptr<nodeCore> c) : core(std::move(c)) {}
  // The lock is released before the core, and with it perhaps the parent,
  // goes.
  ~nodeStandard() override { core->cache->forget(*core); }

  std::string GetBasename() const override {
    base::ReadGuard guard(core->cache->lock);
    return core->cachedPath.nodes.empty() ? core->pn.Name : std::string();
  }
  FolderBranch GetFolderBranch() const override { return core->cache->folderBranch; }
  NodeIDPtr GetID() const override { return core; }

  const std::shared_ptr<nodeCore> core;
};

NodeIDPtr nodeCore::ParentID() const {
  base::ReadGuard guard(cache->lock);
  return parent ? NodeIDPtr(parent->core) : nullptr;
}

void nodeCacheState::forget(const nodeCore& core) {
  std::shared_ptr<nodeCore> dropped;  // released after the lock
  base::WriteGuard guard(lock);
  auto it = nodes.find(core.pn.Ref());
  if (it == nodes.end() || it->second.core.get() != &core) return;
  if (--it->second.refCount <= 0) {
    dropped = std::move(it->second.core);
    nodes.erase(it);
  }
}

std::shared_ptr<nodeStandard> nodeCacheState::makeNodeStandardForEntry(nodeCacheEntry& entry) {
  ++entry.refCount;
  return std::make_shared<nodeStandard>(entry.core);
}

// A handle of this implementation, or null.
const nodeStandard* asStandard(const Node& node) { return dynamic_cast<const nodeStandard*>(&node); }

// The core above, or null at the top.
const nodeCore* parentCore(const nodeCore& core) { return core.parent ? core.parent->core.get() : nullptr; }

class nodeCacheStandard final : public NodeCache {
 public:
  nodeCacheStandard(FolderBranch fb, std::shared_ptr<logger::Logger> log)
      : state_(std::make_shared<nodeCacheState>(std::move(fb), log ? std::move(log) : logger::NewNull())) {}

  base::Result<std::shared_ptr<Node>> GetOrCreate(const BlockPointer& ptr, const std::string& name,
                                                  const std::shared_ptr<Node>& parent) override {
    const BlockRef ref = ptr.Ref();
    if (name.empty()) return EmptyNameError(ref);
    if (!ref.IsValid()) return InvalidBlockRefError(ref);
    const std::optional<BlockRef> foreign = foreignRef(parent);
    nodeCacheEntry replaced;  // released after the lock
    base::WriteGuard guard(state_->lock);
    auto it = state_->nodes.find(ref);
    if (it != state_->nodes.end() && (!parent || it->second.core->parent)) {
      return std::shared_ptr<Node>(state_->makeNodeStandardForEntry(it->second));
    }
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<nodeStandard> parentHandle, checkParentLocked(parent, foreign));
    // An entry without a parent that is asked for with one is replaced; its
    // holders keep the old core, whose releases no longer touch the map.
    nodeCacheEntry& entry = state_->nodes[ref];
    replaced = std::exchange(entry, nodeCacheEntry{});
    entry.core = std::make_shared<nodeCore>(pathNode{ptr, name}, std::move(parentHandle), state_);
    return std::shared_ptr<Node>(state_->makeNodeStandardForEntry(entry));
  }

  std::shared_ptr<Node> Get(const BlockRef& ref) override {
    if (ref == BlockRef{}) return nullptr;
    base::WriteGuard guard(state_->lock);
    auto it = state_->nodes.find(ref);
    if (it == state_->nodes.end()) return nullptr;
    return state_->makeNodeStandardForEntry(it->second);
  }

  bool UpdatePointer(const BlockRef& oldRef, const BlockPointer& newPtr) override {
    // Nothing is ever cached under the zero reference.
    if (oldRef == BlockRef{}) return false;
    if (!oldRef.IsValid()) {
      state_->log->Warning("invalid oldRef %s with newPtr %s", oldRef, newPtr);
      return false;
    }
    if (!newPtr.IsValid()) {
      state_->log->Warning("invalid newPtr %s with oldRef %s", newPtr, oldRef);
      return false;
    }
    const std::optional<bool> moved = moveEntry(oldRef, newPtr);
    if (moved) return *moved;
    // The node cached there is held: replacing it would cut its holders off
    // from every later update and lookup. Both stay where they are.
    state_->log->Warning("not moving the node of %s to %s: another node is cached there", oldRef, newPtr);
    return false;
  }

  base::Result<NodeUndo> Move(const BlockRef& ref, const std::shared_ptr<Node>& newParent,
                              const std::string& newName) override {
    if (ref == BlockRef{}) return NodeUndo();
    if (newName.empty()) return EmptyNameError(ref);
    if (!ref.IsValid()) return InvalidBlockRefError(ref);
    const std::optional<BlockRef> foreign = foreignRef(newParent);
    base::WriteGuard guard(state_->lock);
    auto it = state_->nodes.find(ref);
    if (it == state_->nodes.end()) return NodeUndo();
    // A move always has somewhere to go.
    if (!newParent) return ParentNodeNotFoundError(BlockRef{});
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<nodeStandard> parentHandle, checkParentLocked(newParent, foreign));
    nodeCore& core = *it->second.core;
    std::shared_ptr<nodeStandard> oldParent = std::exchange(core.parent, std::move(parentHandle));
    std::string oldName = std::exchange(core.pn.Name, newName);
    return undoTo(it->second.core, std::move(oldParent), std::move(oldName), false);
  }

  NodeUndo Unlink(const BlockRef& ref, const path& oldPath, const DirEntry& oldDe) override {
    if (ref == BlockRef{}) return NodeUndo();
    base::WriteGuard guard(state_->lock);
    auto it = state_->nodes.find(ref);
    if (it == state_->nodes.end() || it->second.core->unlinked()) return NodeUndo();
    nodeCore& core = *it->second.core;
    core.cachedPath = oldPath;
    core.cachedDe = oldDe;
    std::shared_ptr<nodeStandard> oldParent = std::move(core.parent);
    core.parent = nullptr;
    std::string oldName = std::exchange(core.pn.Name, std::string());
    return undoTo(it->second.core, std::move(oldParent), std::move(oldName), true);
  }

  bool IsUnlinked(const Node& node) override {
    const nodeStandard* n = asStandard(node);
    if (n == nullptr) return false;
    base::ReadGuard guard(n->core->cache->lock);
    return n->core->unlinked();
  }

  DirEntry UnlinkedDirEntry(const Node& node) override {
    const nodeStandard* n = asStandard(node);
    if (n == nullptr) return DirEntry{};
    base::ReadGuard guard(n->core->cache->lock);
    return n->core->cachedDe;
  }

  bool UpdateUnlinkedDirEntry(const Node& node, const DirEntry& de) override {
    const nodeStandard* n = asStandard(node);
    if (n == nullptr) return false;
    base::WriteGuard guard(n->core->cache->lock);
    if (!n->core->unlinked()) return false;
    n->core->cachedDe = de;
    return true;
  }

  path PathFromNode(const Node& node) override {
    const nodeStandard* n = asStandard(node);
    if (n == nullptr) return path{};
    const nodeCacheState& owner = *n->core->cache;
    base::ReadGuard guard(owner.lock);
    // Counted first, so that each node is copied once, straight into place.
    size_t depth = 0;
    const std::vector<pathNode>* cachedTop = nullptr;
    for (const nodeCore* core = n->core.get(); core != nullptr; core = parentCore(*core)) {
      if (!core->parent && !core->cachedPath.nodes.empty()) {
        if (depth == 0) return core->cachedPath;
        cachedTop = &core->cachedPath.nodes;
        break;
      }
      ++depth;
    }
    const size_t top = cachedTop ? cachedTop->size() : 0;
    path p;
    static_cast<FolderBranch&>(p) = owner.folderBranch;
    p.nodes.resize(top + depth);
    if (cachedTop) std::copy(cachedTop->begin(), cachedTop->end(), p.nodes.begin());
    const nodeCore* core = n->core.get();
    for (size_t i = p.nodes.size(); i > top; --i, core = parentCore(*core)) p.nodes[i - 1] = core->pn;
    return p;
  }

  void VisitPath(const Node& node, base::FunctionRef<void(const pathNode&)> visit) override {
    const nodeStandard* n = asStandard(node);
    if (n == nullptr) return;
    base::ReadGuard guard(n->core->cache->lock);
    for (const nodeCore* core = n->core.get(); core != nullptr; core = parentCore(*core)) {
      if (!core->parent && !core->cachedPath.nodes.empty()) {
        const std::vector<pathNode>& top = core->cachedPath.nodes;
        for (auto it = top.rbegin(); it != top.rend(); ++it) visit(*it);
        return;
      }
      visit(core->pn);
    }
  }

  std::vector<std::shared_ptr<Node>> AllNodes() override {
    base::WriteGuard guard(state_->lock);
    std::vector<std::shared_ptr<Node>> all;
    all.reserve(state_->nodes.size());
    for (auto& [ref, entry] : state_->nodes) all.push_back(state_->makeNodeStandardForEntry(entry));
    return all;
  }

 private:
  // Whether the node of oldRef moved to newPtr; none when another node is
  // cached at newPtr's reference, which is then left alone.
  std::optional<bool> moveEntry(const BlockRef& oldRef, const BlockPointer& newPtr) {
    base::WriteGuard guard(state_->lock);
    auto it = state_->nodes.find(oldRef);
    if (it == state_->nodes.end() || it->second.core->unlinked()) return false;
    const BlockRef newRef = newPtr.Ref();
    if (newRef != oldRef && state_->nodes.contains(newRef)) return std::nullopt;
    nodeCacheEntry entry = std::move(it->second);
    state_->nodes.erase(it);
    static_cast<BlockPointer&>(entry.core->pn) = newPtr;
    state_->nodes[newRef] = std::move(entry);
    return true;
  }

  // The parent as a handle of this cache, registered under its own
  // reference; null for no parent. Under the write lock; `foreign` is
  // foreignRef(parent).
  base::Result<std::shared_ptr<nodeStandard>> checkParentLocked(const std::shared_ptr<Node>& parent,
                                                                const std::optional<BlockRef>& foreign) const {
    if (!parent) return std::shared_ptr<nodeStandard>();
    auto handle = std::dynamic_pointer_cast<nodeStandard>(parent);
    if (!handle) return ParentNodeNotFoundError(BlockRef{});
    if (foreign) return ParentNodeNotFoundError(*foreign);
    const BlockRef ref = handle->core->pn.Ref();
    auto it = state_->nodes.find(ref);
    if (it == state_->nodes.end() || it->second.core != handle->core) return ParentNodeNotFoundError(ref);
    return handle;
  }

  // For a handle of another cache, its reference, read under that cache's
  // lock before this one's is taken: two caches' locks are never held
  // together, or two calls handed each other's nodes would wait on each
  // other. Which cache a handle belongs to never changes.
  std::optional<BlockRef> foreignRef(const std::shared_ptr<Node>& node) const {
    const nodeStandard* handle = node ? asStandard(*node) : nullptr;
    if (handle == nullptr || handle->core->cache == state_) return std::nullopt;
    base::ReadGuard guard(handle->core->cache->lock);
    return handle->core->pn.Ref();
  }

  // Puts back the parent and name, and for an unlink clears what was cached.
  NodeUndo undoTo(std::shared_ptr<nodeCore> core, std::shared_ptr<nodeStandard> oldParent, std::string oldName,
                  bool relink) const {
    return [state = state_, core = std::move(core), oldParent = std::move(oldParent), oldName = std::move(oldName),
            relink] {
      std::shared_ptr<nodeStandard> current;  // released after the lock
      base::WriteGuard guard(state->lock);
      if (relink) {
        core->cachedPath = path{};
        core->cachedDe = DirEntry{};
      }
      current = std::exchange(core->parent, oldParent);
      core->pn.Name = oldName;
    };
  }

  std::shared_ptr<nodeCacheState> state_;
};

}  // namespace

std::shared_ptr<NodeCache> newNodeCacheStandard(FolderBranch fb, std::shared_ptr<logger::Logger> log) {
  return std::make_shared<nodeCacheStandard>(std::move(fb), std::move(log));
}

}  // namespace libtarn
