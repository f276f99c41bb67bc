// NodeCache: the nodes of one folder-branch, one record per block reference
// of a node's current top block. The engine moves a node to a new pointer
// after every sync, renames and unlinks it; the holders of its handles see
// the change at once. Paths are rebuilt on demand from parent links.
//
// Any thread may call any operation. The cache's lock stands outside the
// engine's lock order, and the cache calls nothing outside itself while it
// holds it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/data/path.h"
#include "libtarn/node/node.h"

namespace libtarn {

// Puts a node back as it was before a Move or an Unlink. Empty when there is
// nothing to undo. Holds what it restores until it is dropped.
using NodeUndo = std::function<void()>;

class NodeCache {
 public:
  virtual ~NodeCache() = default;

  // The node of ptr's reference: the cached one as it is, or a new one named
  // `name` under `parent` (null for the folder root). A cached node without a
  // parent asked for with one (the root, or an unlinked node still held) is
  // replaced by a new node.
  virtual base::Result<std::shared_ptr<Node>> GetOrCreate(const BlockPointer& ptr, const std::string& name,
                                                          const std::shared_ptr<Node>& parent) = 0;
  // The cached node of the reference, or null.
  virtual std::shared_ptr<Node> Get(const BlockRef& ref) = 0;
  // Moves the node of oldRef to newPtr; false when there is no such node,
  // it is unlinked, another node is cached at newPtr's reference (which
  // keeps its place), or either is not a valid reference.
  virtual bool UpdatePointer(const BlockRef& oldRef, const BlockPointer& newPtr) = 0;
  // Gives the node of ref a new parent and name.
  virtual base::Result<NodeUndo> Move(const BlockRef& ref, const std::shared_ptr<Node>& newParent,
                                      const std::string& newName) = 0;
  // Marks the node of ref unlinked: it keeps its path and entry as they were,
  // loses its parent and name, and stays cached while it is held.
  virtual NodeUndo Unlink(const BlockRef& ref, const path& oldPath, const DirEntry& oldDe) = 0;
  virtual bool IsUnlinked(const Node& node) = 0;
  // The entry the node had when it was unlinked; zero otherwise.
  virtual DirEntry UnlinkedDirEntry(const Node& node) = 0;
  // Replaces the entry of an unlinked node with what the file has become
  // since; false, changing nothing, for a node that is not unlinked.
  virtual bool UpdateUnlinkedDirEntry(const Node& node, const DirEntry& de) = 0;
  // From the folder root to the node; for an unlinked node (or one below an
  // unlinked directory) the path it had when it was unlinked.
  virtual path PathFromNode(const Node& node) = 0;
  // Shows each node of PathFromNode(node) to `visit`, from the node up to
  // the folder root, without building the path: a read checks its path on
  // every call.
  virtual void VisitPath(const Node& node, base::FunctionRef<void(const pathNode&)> visit) = 0;
  // A new handle of every cached node, in no particular order.
  virtual std::vector<std::shared_ptr<Node>> AllNodes() = 0;
};

}  // namespace libtarn
