#include "libtarn/fbm/unref_pointers.h"

#include "base/format.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/ops/op.h"

namespace libtarn {

bool isArchivableOp(const op* o) {
  if (o == nullptr) return false;
  switch (o->kind()) {
    case OpKind::Create:
    case OpKind::Rm:
    case OpKind::Rename:
    case OpKind::Sync:
    case OpKind::SetAttr:
    case OpKind::Resolution:
      return true;
    case OpKind::Rekey:
    case OpKind::GC:
      return false;
  }
  return false;
}

base::Error isArchivableMDOrError(const ReadOnlyRootMetadata& md) {
  if (md->MergedStatus() != MergeStatus::Merged) {
    return base::NewError(base::Format("md rev=%d is not merged", md->Revision()));
  }
  for (const OpPtr& o : md->Data().Changes.Ops) {
    if (!isArchivableOp(o.get())) {
      return base::NewError(
          base::Format("md rev=%d has unarchivable op %s", md->Revision(), o ? o->String() : std::string("<nil>")));
    }
  }
  return {};
}

std::vector<BlockPointer> unrefPointersOf(const ReadOnlyRootMetadata& md, bool skipGC) {
  std::vector<BlockPointer> ptrs;
  for (const OpPtr& o : md->Data().Changes.Ops) {
    if (o == nullptr || (skipGC && o->kind() == OpKind::GC)) continue;
    for (const BlockPointer& p : o->Unrefs()) {
      if (!p.IsZero()) ptrs.push_back(p);
    }
    for (const blockUpdate& u : o->allUpdates()) {
      if (u.Unref != u.Ref) ptrs.push_back(u.Unref);
    }
  }
  return ptrs;
}

}  // namespace libtarn
