// Paths: where a file or directory of a folder is, as the chain of nodes from
// the folder's root directory down to it, each with the pointer of its top
// block and its name. Never written. Paths are values: a derived path holds
// its own copy of the nodes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libtarn/data/block_pointer.h"
#include "libtarn/data/folder_branch.h"

namespace libtarn {

// One step of a path; for the first node the name is the folder's name.
struct pathNode : BlockPointer {
  std::string Name;

  // The pointer's block ID is well formed.
  bool isValid() const { return BlockPointer::IsValid(); }
  // "%s(ptr=%s)" with the name and the pointer's text.
  std::string DebugString() const;

  friend bool operator==(const pathNode&, const pathNode&) = default;
};

struct path : FolderBranch {
  // From the folder's root directory (first) to the node (last).
  std::vector<pathNode> nodes;

  // These four need at least one node; parentPath of a one-node path has none.
  const std::string& tailName() const;
  const BlockPointer& tailPointer() const;
  BlockRef tailRef() const;
  path parentPath() const;

  // At least one node, and every node's pointer valid.
  bool isValid() const;
  // isValid, and the first name is neither empty nor begins with "<".
  bool isValidForNotification() const;
  // At least two nodes, and the parent path valid.
  bool hasValidParent() const;

  // A new path one node longer; this one is unchanged.
  path ChildPath(std::string name, const BlockPointer& ptr) const;
  path ChildPathNoPtr(std::string name) const { return ChildPath(std::move(name), BlockPointer{}); }

  // The names joined by "/". A name that could leave its folder (".", "..",
  // or one holding "/", "\" or NUL) is escaped; see EscapePathName.
  std::string String() const;
  // "%s:%s" with the folder-branch's text and the nodes' DebugString texts
  // joined by "/".
  std::string DebugString() const;
  // The canonical path of String under the folder's type, as the service sees it.
  std::string CanonicalPathString() const;

  friend bool operator==(const path&, const path&) = default;
};

// `name` as one path component that stays in its folder: "." and ".." become
// "%2E" and "%2E%2E", and "/", "\" and NUL become "%2F", "%5C" and "%00".
// Any other name is returned unchanged.
std::string EscapePathName(std::string_view name);

}  // namespace libtarn
