/*
 * Carries the change of one attribute of a directory entry through its whole life: making,
 * printing, checking and conflict resolution. A new op knows only the parent's old pointer;
 * AddUpdate supplies the new one later. In conflict resolution, checkConflict and getDefaultAction
 * turn the ops' final paths into actions, so those paths have to be set before either is called.
 */
#include "libtarn/ops/set_attr_op.h"

#include "base/format.h"
#include "codec/codec.h"  // IWYU pragma: keep
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/ops/conflict_paths.h"

namespace libtarn {

base::Result<std::shared_ptr<setAttrOp>> newSetAttrOp(std::string name, const BlockPointer& oldDir, attrChange attr,
                                                      const BlockPointer& file) {
  auto o = std::make_shared<setAttrOp>();
  if (base::Error err = o->Dir.setUnref(oldDir)) return err;
  o->Name = std::move(name);
  o->Attr = attr;
  o->File = file;
  return o;
}

void setAttrOp::AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) {
  // What placeUpdate does not take for Dir goes to the shared list. A new pointer for the entry
  // itself therefore lands there too, and File keeps the pointer it was made with.
  if (!placeUpdate(Dir, oldPtr, newPtr)) appendUpdate(oldPtr, newPtr);
}

std::string setAttrOp::String() const { return base::Format("setAttr %s (%s)", Name, Attr); }

std::string setAttrOp::StringWithRefs(int indent) const {
  return String() + "\n" + updateLine(indent, "Dir", Dir) +
         base::Format("%sFile: %v\n", indentation(indent), File) + commonStringWithRefs(indent);
}

base::Error setAttrOp::checkValid() const {
  if (base::Error err = checkFieldValid("setAttrOp.Dir", Dir)) return err;
  return checkUpdatesValid();
}

base::Result<std::shared_ptr<crAction>> setAttrOp::checkConflict(const base::Context& ctx, ConflictRenamer& renamer,
                                                                 const op& mergedOp, bool isFile) const {
  // The kind is tested first because the cast is valid only for another setAttrOp. A null action
  // means no conflict: Size here against a merged Ex passes, Ex against Ex goes on.
  if (mergedOp.kind() != OpKind::SetAttr || static_cast<const setAttrOp&>(mergedOp).Attr != Attr) {
    return std::shared_ptr<crAction>();
  }
  const path& unmerged = getFinalPath();
  const path& merged = mergedOp.getFinalPath();
  // The renamer is asked about the unmerged op's own name.
  TARN_ASSIGN_OR_RETURN(std::string renamed, renamer.ConflictRename(ctx, *this, unmerged.tailName()));
  // With keepUnmergedTailName set, both names are the same and the renamer's answer is dropped,
  // though its error has already ended the check by then.
  auto a = std::make_shared<renameUnmergedAction>(unmerged.tailName(),
                                                  keepUnmergedTailName ? unmerged.tailName() : renamed,
                                                  isFile ? "" : merged.tailName());
  if (!isFile) a->causedByAttr = Attr;
  a->unmergedParentMostRecent = parentPointer(unmerged);
  a->mergedParentMostRecent = parentPointer(merged);
  return std::shared_ptr<crAction>(std::move(a));
}

std::shared_ptr<crAction> setAttrOp::getDefaultAction(const path& mergedPath) const {
  return action<copyUnmergedAttrAction>(getFinalPath().tailName(), mergedPath.tailName(),
                                        std::vector<attrChange>{Attr});
}

std::shared_ptr<op> setAttrOp::wireCopy() const { return wireCopyOf(*this); }

}  // namespace libtarn

TARN_CODEC_INSTANTIATE(libtarn::setAttrOp);
