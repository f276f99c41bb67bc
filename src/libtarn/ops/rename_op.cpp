/*
 * Builds, updates, prints and checks rename ops. An all-zero NewDir marks a rename within one
 * directory: newRenameOp leaves it so, and the other methods test for it and then work with OldDir
 * alone.
 */
#include "libtarn/ops/rename_op.h"

#include "base/format.h"
#include "codec/codec.h"  // IWYU pragma: keep

namespace libtarn {

base::Result<std::shared_ptr<renameOp>> newRenameOp(std::string oldName, const BlockPointer& oldOldDir,
                                                     std::string newName, const BlockPointer& oldNewDir,
                                                     const BlockPointer& renamed, EntryType renamedType) {
  auto o = std::make_shared<renameOp>();
  if (base::Error err = o->OldDir.setUnref(oldOldDir)) return err;
  // With equal parents NewDir stays zero, so the one directory is not tracked twice.
  if (oldNewDir != oldOldDir) {
    if (base::Error err = o->NewDir.setUnref(oldNewDir)) return err;
  }
  o->OldName = std::move(oldName);
  o->NewName = std::move(newName);
  o->Renamed = renamed;
  o->RenamedType = renamedType;
  return o;
}

void renameOp::AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) {
  if (placeUpdate(OldDir, oldPtr, newPtr)) return;
  // A zero NewDir is passed over, as filling it would turn the op into a move between directories.
  // What fits neither directory goes to the shared list.
  if (!NewDir.IsZero() && placeUpdate(NewDir, oldPtr, newPtr)) return;
  appendUpdate(oldPtr, newPtr);
}

std::string renameOp::String() const { return base::Format("rename %s -> %s (%s)", OldName, NewName, RenamedType); }

std::string renameOp::StringWithRefs(int indent) const {
  const std::string newDir = NewDir.IsZero() ? indentation(indent) + "NewDir: same as above\n"
                                             : updateLine(indent, "NewDir", NewDir);
  return String() + "\n" + updateLine(indent, "OldDir", OldDir) + newDir +
         base::Format("%sRenamed: %v\n", indentation(indent), Renamed) + commonStringWithRefs(indent);
}

std::vector<blockUpdate> renameOp::allUpdates() const {
  // Leaving out a zero NewDir keeps callers from seeing an update without pointers.
  return NewDir.IsZero() ? updatesThen({OldDir}) : updatesThen({NewDir, OldDir});
}

base::Result<std::shared_ptr<crAction>> renameOp::checkConflict(const base::Context&, ConflictRenamer&, const op&,
                                                                bool) const {
  return base::Errorf("Unexpected conflict check on a rename op: %s", String());
}

base::Error renameOp::checkValid() const {
  if (base::Error err = checkFieldValid("renameOp.OldDir", OldDir)) return err;
  // A zero NewDir is legal and must not reach the field check; OldDir is checked in both cases.
  if (!NewDir.IsZero()) {
    if (base::Error err = checkFieldValid("renameOp.NewDir", NewDir)) return err;
  }
  return checkUpdatesValid();
}

std::shared_ptr<op> renameOp::wireCopy() const { return wireCopyOf(*this); }

}  // namespace libtarn

TARN_CODEC_INSTANTIATE(libtarn::renameOp);
