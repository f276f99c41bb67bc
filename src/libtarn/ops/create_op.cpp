/*
 * Builds create ops, prints and validates them, and turns them into conflict actions. The factory
 * stores the parent's old pointer in Dir, and AddUpdate later supplies the new one, which
 * checkValid requires of a named create. Conflict resolution asks checkConflict about each merged
 * op, and getDefaultAction serves when nothing conflicts.
 */
#include "libtarn/ops/create_op.h"

#include "base/fatal.h"
#include "base/format.h"
#include "codec/codec.h"  // IWYU pragma: keep
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/ops/conflict_paths.h"

namespace libtarn {

base::Result<std::shared_ptr<createOp>> newCreateOp(std::string name, const BlockPointer& parentPtr, EntryType type) {
  auto o = std::make_shared<createOp>();
  if (base::Error err = o->Dir.setUnref(parentPtr)) return err;
  o->NewName = std::move(name);
  o->Type = type;
  return o;
}

void createOp::AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) {
  if (Dir.IsZero()) base::Fatal("AddUpdate called on create op with empty Dir (probably create op for root dir)");
  // A pair that does not match Dir is still kept, in the op's own list of updates.
  if (!placeUpdate(Dir, oldPtr, newPtr)) appendUpdate(oldPtr, newPtr);
}

std::string createOp::String() const {
  return base::Format("create %s (%s)", NewName, Type) + (renamed ? " (renamed)" : "");
}

std::string createOp::StringWithRefs(int indent) const {
  return String() + "\n" + updateLine(indent, "Dir", Dir) + commonStringWithRefs(indent);
}

base::Error createOp::checkValid() const {
  // This test comes first because a nameless create may have a Dir that would fail the check
  // below.
  if (NewName.empty()) return {};
  if (base::Error err = checkFieldValid("createOp.Dir", Dir)) return err;
  return checkUpdatesValid();
}

base::Result<std::shared_ptr<crAction>> createOp::checkConflict(const base::Context& ctx, ConflictRenamer& renamer,
                                                                const op& mergedOp, bool) const {
  if (mergedOp.kind() != OpKind::Create) return std::shared_ptr<crAction>();
  const auto& merged = static_cast<const createOp&>(mergedOp);
  if (merged.NewName != NewName) return std::shared_ptr<crAction>();
  const bool mergedDir = merged.Type == EntryType::Dir;
  const bool unmergedDir = Type == EntryType::Dir;
  // Two directories created under one name simply merge, so no action is needed. If either stands
  // for a rename, they must stay apart and the code goes on.
  if (mergedDir && unmergedDir && !renamed && !merged.renamed) return std::shared_ptr<crAction>();

  // Which side keeps the name: a directory stays where it is, and a merged
  // file yields to an unmerged symbolic link.
  const bool renameMerged = !mergedDir && (unmergedDir || !crSymPath.empty());
  // The op passed here is the one whose entry gives up the name. An unmerged directory "a" against
  // a merged file "a" passes mergedOp; two plain files pass this op.
  TARN_ASSIGN_OR_RETURN(std::string toName, renamer.ConflictRename(ctx, renameMerged ? mergedOp : *this, NewName));
  if (mergedDir && unmergedDir) {
    // Reached only when at least one of the two directories was renamed.
    return action<copyUnmergedEntryAction>(NewName, toName, crSymPath, true);
  }
  if (renameMerged) return action<renameMergedAction>(NewName, toName, crSymPath);
  return action<renameUnmergedAction>(NewName, toName, crSymPath);
}

std::shared_ptr<crAction> createOp::getDefaultAction(const path&) const {
  // Both names are the same here, since without a conflict the entry keeps its name.
  if (forceCopy) return action<renameUnmergedAction>(NewName, NewName, crSymPath);
  return action<copyUnmergedEntryAction>(NewName, NewName, crSymPath, false);
}

std::shared_ptr<op> createOp::wireCopy() const { return wireCopyOf(*this); }

}  // namespace libtarn

TARN_CODEC_INSTANTIATE(libtarn::createOp);
