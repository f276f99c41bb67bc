/*
 * Builds and checks remove ops and picks their conflict actions. The removed entry's parent is
 * tracked in Dir, and updates that do not belong there go to the shared list.
 */
#include "libtarn/ops/rm_op.h"

#include "base/format.h"
#include "codec/codec.h"  // IWYU pragma: keep
#include "libtarn/ops/conflict_paths.h"
#include "libtarn/ops/create_op.h"

namespace libtarn {

base::Result<std::shared_ptr<rmOp>> newRmOp(std::string name, const BlockPointer& parentPtr) {
  auto o = std::make_shared<rmOp>();
  if (base::Error err = o->Dir.setUnref(parentPtr)) return err;
  o->OldName = std::move(name);
  return o;
}

void rmOp::AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) {
  if (!placeUpdate(Dir, oldPtr, newPtr)) appendUpdate(oldPtr, newPtr);
}

std::string rmOp::String() const { return base::Format("rm %s", OldName); }

std::string rmOp::StringWithRefs(int indent) const {
  return String() + "\n" + updateLine(indent, "Dir", Dir) + commonStringWithRefs(indent);
}

base::Error rmOp::checkValid() const {
  if (base::Error err = checkFieldValid("rmOp.Dir", Dir)) return err;
  return checkUpdatesValid();
}

base::Result<std::shared_ptr<crAction>> rmOp::checkConflict(const base::Context&, ConflictRenamer&,
                                                            const op& mergedOp, bool) const {
  // Each cast is guarded by the kind test before it. For an rm of "a", a merged rm or create of
  // "a" matches, while a create of "b" does not.
  const bool sameName =
      (mergedOp.kind() == OpKind::Rm && static_cast<const rmOp&>(mergedOp).OldName == OldName) ||
      (mergedOp.kind() == OpKind::Create && static_cast<const createOp&>(mergedOp).NewName == OldName);
  // A null action means no conflict, not a failure.
  if (!sameName) return std::shared_ptr<crAction>();
  return action<dropUnmergedAction>(self());
}

std::shared_ptr<crAction> rmOp::getDefaultAction(const path&) const {
  // dropThis is tested first, so a marked op never removes the merged entry.
  if (dropThis) return action<dropUnmergedAction>(self());
  return action<rmMergedEntryAction>(OldName);
}

std::shared_ptr<op> rmOp::wireCopy() const { return wireCopyOf(*this); }

}  // namespace libtarn

TARN_CODEC_INSTANTIATE(libtarn::rmOp);
