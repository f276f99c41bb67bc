/*
 * Makes the op that undoes another, in two steps. First inverseOf picks the opposite kind and
 * constructs it on the original's new pointers, so the inverse starts where the original ended.
 * Then each pointer change is fed in swapped, which completes the inverse's own fields.
 */
#include "libtarn/ops/invert.h"

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

// A made op as an op of a list.
template <typename Kind>
base::Result<OpPtr> held(base::Result<std::shared_ptr<Kind>> made) {
  // A constructor's error passes through unchanged, here for a zero pointer.
  if (!made.ok()) return made.error();
  return OpPtr(std::move(made).value());
}

// The inverse before its pointer changes are reversed.
base::Result<OpPtr> inverseOf(const op& o) {
  switch (o.kind()) {
    case OpKind::Create: {
      const auto& c = static_cast<const createOp&>(o);
      return held(newRmOp(c.NewName, c.Dir.Ref));
    }
    case OpKind::Rm: {
      const auto& r = static_cast<const rmOp&>(o);
      return held(newCreateOp(r.OldName, r.Dir.Ref, EntryType::File));
    }
    case OpKind::Rename: {
      const auto& r = static_cast<const renameOp&>(o);
      // A rename within one directory leaves NewDir zero, so OldDir's new pointer stands for both
      // directories.
      const BlockPointer& newDir = r.NewDir.IsZero() ? r.OldDir.Ref : r.NewDir.Ref;
      return held(newRenameOp(r.NewName, newDir, r.OldName, r.OldDir.Ref, r.Renamed, r.RenamedType));
    }
    case OpKind::Sync: {
      const auto& s = static_cast<const syncOp&>(o);
      TARN_ASSIGN_OR_RETURN(std::shared_ptr<syncOp> inverse, newSyncOp(s.File.Ref));
      // The written ranges are kept as they are, since the same parts of the file change again.
      inverse->Writes = s.Writes;
      return OpPtr(std::move(inverse));
    }
    case OpKind::SetAttr: {
      const auto& a = static_cast<const setAttrOp&>(o);
      return held(newSetAttrOp(a.Name, a.Dir.Ref, a.Attr, a.File));
    }
    case OpKind::GC: {
      auto inverse = std::make_shared<GCOp>();
      inverse->LatestRev = static_cast<const GCOp&>(o).LatestRev;
      return OpPtr(std::move(inverse));
    }
    case OpKind::Resolution:
      return OpPtr(std::make_shared<resolutionOp>());
    default:
      base::Fatal(base::Format("Unrecognized operation: %v", o));
  }
}

}  // namespace

base::Result<OpPtr> invertOpForLocalNotifications(const op& o) {
  TARN_ASSIGN_OR_RETURN(OpPtr inverse, inverseOf(o));
  // Must follow construction, as AddUpdate matches on the old pointer the constructor set. For a
  // create with Dir P1 -> P2, the rm starts at P2 and the pair (P2, P1) completes its Dir.
  for (const blockUpdate& update : o.allUpdates()) inverse->AddUpdate(update.Ref, update.Unref);
  return inverse;
}

}  // namespace libtarn
