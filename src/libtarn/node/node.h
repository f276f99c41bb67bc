// Node: the handle through which a front end or a folder engine holds a file
// or directory of one folder-branch. Handles come from a NodeCache, which
// keeps one shared record per node, so every holder sees the same name,
// parent and block pointer as syncs, renames and removals change them.
//
// A handle is shared: it is released when its last holder drops it. Any
// thread may use or release one.
#pragma once

#include <memory>
#include <string>

#include "libtarn/data/folder_branch.h"

namespace libtarn {

// The identity of a node. Two handles of one node give the same NodeID
// pointer, so a NodeIDPtr compares and hashes as the node's identity. An ID
// keeps the node's record alive but does not keep the node in its cache.
class NodeID {
 public:
  virtual ~NodeID() = default;
  // The parent's ID; null for the folder root and for an unlinked node.
  virtual std::shared_ptr<const NodeID> ParentID() const = 0;
  // The record's address, as log lines name the node.
  virtual std::string String() const = 0;
};

using NodeIDPtr = std::shared_ptr<const NodeID>;

class Node {
 public:
  virtual ~Node() = default;
  // The node's name in its directory; empty once it is unlinked.
  virtual std::string GetBasename() const = 0;
  virtual FolderBranch GetFolderBranch() const = 0;
  virtual NodeIDPtr GetID() const = 0;
};

}  // namespace libtarn
