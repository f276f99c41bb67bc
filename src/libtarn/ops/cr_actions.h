// Conflict actions: the steps that carry a change of a local unmerged branch
// into the merged tree, as the ops' conflict checks choose and fill them.
// Here they are records with their text forms; what each one does to the
// merged directories belongs to conflict resolution, which dispatches on
// kind(). Every field a check does not set stays zero, false or empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libtarn/data/block_pointer.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/ops/attr_change.h"

namespace libtarn {

class op;

enum class crActionKind : uint8_t {
  CopyUnmergedEntry,
  CopyUnmergedAttr,
  RmMergedEntry,
  RenameUnmerged,
  RenameMerged,
  DropUnmerged,
};

class crAction {
 public:
  virtual ~crAction() = default;
  virtual crActionKind kind() const = 0;
  virtual std::string String() const = 0;
};

// Copies an unmerged entry into the merged directory.
class copyUnmergedEntryAction final : public crAction {
 public:
  copyUnmergedEntryAction() = default;
  copyUnmergedEntryAction(std::string from, std::string to, std::string sym, bool uniqueName)
      : fromName(std::move(from)), toName(std::move(to)), symPath(std::move(sym)), unique(uniqueName) {}

  std::string fromName;
  std::string toName;
  // When not empty, the entry is written as a symbolic link to this target.
  std::string symPath;
  // Only the block and size of an existing merged entry are replaced.
  bool sizeOnly = false;
  // The target name is made unique first.
  bool unique = false;
  DirEntry unmergedEntry;
  // The unmerged attribute changes to carry over with sizeOnly.
  std::vector<attrChange> attr;

  crActionKind kind() const override { return crActionKind::CopyUnmergedEntry; }
  // "copyUnmergedEntry: %s -> %s %s" with the two names and symPath.
  std::string String() const override;
};

// Copies attributes of an unmerged entry onto a merged entry.
class copyUnmergedAttrAction final : public crAction {
 public:
  copyUnmergedAttrAction() = default;
  copyUnmergedAttrAction(std::string from, std::string to, std::vector<attrChange> attrs)
      : fromName(std::move(from)), toName(std::move(to)), attr(std::move(attrs)) {}

  std::string fromName;
  std::string toName;
  std::vector<attrChange> attr;
  // Moved to the parent directory's list.
  bool moved = false;

  crActionKind kind() const override { return crActionKind::CopyUnmergedAttr; }
  // "copyUnmergedAttr: %s -> %s (%s)", the attributes in brackets, spaced.
  std::string String() const override;
};

// Removes a merged entry.
class rmMergedEntryAction final : public crAction {
 public:
  rmMergedEntryAction() = default;
  explicit rmMergedEntryAction(std::string entry) : name(std::move(entry)) {}

  std::string name;

  crActionKind kind() const override { return crActionKind::RmMergedEntry; }
  // "rmMergedEntry: %s".
  std::string String() const override;
};

// Copies an unmerged file into the merged directory under a conflict name.
class renameUnmergedAction final : public crAction {
 public:
  renameUnmergedAction() = default;
  renameUnmergedAction(std::string from, std::string to, std::string sym)
      : fromName(std::move(from)), toName(std::move(to)), symPath(std::move(sym)) {}

  std::string fromName;
  std::string toName;
  std::string symPath;
  // The attribute whose conflict caused the rename.
  attrChange causedByAttr = attrChange::Ex;
  bool moved = false;
  // The parents' most recent pointers, set by the checks of a file's chain.
  BlockPointer unmergedParentMostRecent;
  BlockPointer mergedParentMostRecent;

  crActionKind kind() const override { return crActionKind::RenameUnmerged; }
  // "renameUnmerged: %s -> %s %s" with the two names and symPath.
  std::string String() const override;
};

// Moves the merged entry to a conflict name and puts the unmerged entry
// under the old one.
class renameMergedAction final : public crAction {
 public:
  renameMergedAction() = default;
  renameMergedAction(std::string from, std::string to, std::string sym)
      : fromName(std::move(from)), toName(std::move(to)), symPath(std::move(sym)) {}

  std::string fromName;
  std::string toName;
  std::string symPath;

  crActionKind kind() const override { return crActionKind::RenameMerged; }
  // "renameMerged: %s -> %s".
  std::string String() const override;
};

// Drops an unmerged op.
class dropUnmergedAction final : public crAction {
 public:
  dropUnmergedAction() = default;
  explicit dropUnmergedAction(std::shared_ptr<libtarn::op> dropped) : op(std::move(dropped)) {}

  std::shared_ptr<libtarn::op> op;

  crActionKind kind() const override { return crActionKind::DropUnmerged; }
  // "dropUnmerged: %s" with the op's text.
  std::string String() const override;
};

}  // namespace libtarn
