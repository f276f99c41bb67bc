/*
 * Records the writes and truncates made to one file and turns them into text, a collapsed range
 * list or conflict actions. Ranges are kept in the order they were added, and the printing and
 * collapsing both walk them in that order. The file's old pointer is set when the op is made, and
 * AddUpdate brings the new one.
 */
#include "libtarn/ops/sync_op.h"

#include "base/format.h"
#include "codec/codec.h"  // IWYU pragma: keep
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/ops/conflict_paths.h"

namespace libtarn {

base::Result<std::shared_ptr<syncOp>> newSyncOp(const BlockPointer& oldFile) {
  auto o = std::make_shared<syncOp>();
  if (base::Error err = o->File.setUnref(oldFile)) return err;
  return o;
}

WriteRange syncOp::addWrite(uint64_t off, uint64_t length) {
  WriteRange w{.Off = off, .Len = length};
  Writes.push_back(w);
  return w;
}

// A truncate is stored as a range of length zero: addTruncate(100) appends {off=100, len=0}. An
// addWrite of length 0 leaves the same record.
WriteRange syncOp::addTruncate(uint64_t off) { return addWrite(off, 0); }

std::vector<WriteRange> syncOp::collapseWriteRange(std::vector<WriteRange> collapsed) const {
  // Each range is folded into the result of the ones before it, so the order of Writes has to be
  // kept.
  for (const WriteRange& w : Writes) collapsed = addToCollapsedWriteRange(std::move(collapsed), w);
  return collapsed;
}

void syncOp::AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) {
  if (!placeUpdate(File, oldPtr, newPtr)) appendUpdate(oldPtr, newPtr);
}

std::string syncOp::String() const {
  std::string ranges;
  for (const WriteRange& w : Writes) {
    // Two ranges come out as "sync [{off=0, len=10}, {off=100, len=0}]", and none as "sync []".
    if (!ranges.empty()) ranges += ", ";
    ranges += base::Format("{off=%d, len=%d}", w.Off, w.Len);
  }
  return "sync [" + ranges + "]";
}

std::string syncOp::StringWithRefs(int indent) const {
  return String() + "\n" + updateLine(indent, "File", File) + commonStringWithRefs(indent);
}

base::Error syncOp::checkValid() const {
  if (base::Error err = checkFieldValid("syncOp.File", File)) return err;
  return checkUpdatesValid();
}

std::shared_ptr<op> syncOp::deepCopy() const {
  std::shared_ptr<op> copy = deepCopyOf(*this);
  // A new op's list is nil, which is encoded differently from an empty array. Marking it present
  // makes the copy encode "w" as an array even without writes; wireCopy does not take this step.
  static_cast<syncOp&>(*copy).Writes.SetPresent();
  return copy;
}

base::Result<std::shared_ptr<crAction>> syncOp::checkConflict(const base::Context& ctx, ConflictRenamer& renamer,
                                                              const op& mergedOp, bool) const {
  const path& unmerged = getFinalPath();
  const path& merged = mergedOp.getFinalPath();
  switch (mergedOp.kind()) {
    case OpKind::Sync: {
      // Both devices wrote the file: the unmerged copy moves aside.
      TARN_ASSIGN_OR_RETURN(std::string renamed, renamer.ConflictRename(ctx, *this, merged.tailName()));
      auto a = std::make_shared<renameUnmergedAction>(unmerged.tailName(),
                                                      keepUnmergedTailName ? unmerged.tailName() : renamed, "");
      a->unmergedParentMostRecent = parentPointer(unmerged);
      a->mergedParentMostRecent = parentPointer(merged);
      return std::shared_ptr<crAction>(std::move(a));
    }
    case OpKind::SetAttr:
      // The merged op's own attribute is not looked at: whichever it set, the action names Size,
      // the attribute that a write or truncate can change.
      return action<copyUnmergedAttrAction>(unmerged.tailName(), merged.tailName(),
                                            std::vector<attrChange>{attrChange::Size});
    default:
      return std::shared_ptr<crAction>();
  }
}

std::shared_ptr<crAction> syncOp::getDefaultAction(const path& mergedPath) const {
  return action<copyUnmergedEntryAction>(getFinalPath().tailName(), mergedPath.tailName(), "", false);
}

std::shared_ptr<op> syncOp::wireCopy() const { return wireCopyOf(*this); }

}  // namespace libtarn

TARN_CODEC_INSTANTIATE(libtarn::syncOp);
