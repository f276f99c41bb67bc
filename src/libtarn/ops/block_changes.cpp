/*
 * Collects ops and forwards pointer changes to the newest one; each Add method first checks that
 * no non-zero estimate has been stored.
 */
#include "libtarn/ops/block_changes.h"

#include "base/fatal.h"

namespace libtarn {
void BlockChanges::checkNotFrozen() const {
  if (sizeEstimate != 0) base::Fatal("Can't alter block changes after the size is estimated");
}

op& BlockChanges::lastOp() {
  // A null op at the end counts as no op, since there is nothing to forward to.
  if (Ops.empty() || !Ops.back()) base::Fatal("block changes have no op to forward a pointer change to");
  return *Ops.back();
}

void BlockChanges::AddOp(OpPtr o) {
  checkNotFrozen();
  Ops.push_back(std::move(o));
}

void BlockChanges::AddRefBlock(const BlockPointer& ptr) {
  checkNotFrozen();
  lastOp().AddRefBlock(ptr);
}

void BlockChanges::AddUnrefBlock(const BlockPointer& ptr) {
  checkNotFrozen();
  lastOp().AddUnrefBlock(ptr);
}

void BlockChanges::AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) {
  checkNotFrozen();
  lastOp().AddUpdate(oldPtr, newPtr);
}

uint64_t BlockChanges::SizeEstimate() {
  if (sizeEstimate != 0) return sizeEstimate;
  for (const OpPtr& o : Ops) {
    if (!o) continue;
    // An update names two pointers, so 1 ref, 1 unref and 2 updates make 6 pointers, or 288 bytes.
    const uint64_t pointers = o->Refs().size() + o->Unrefs().size() + 2 * o->allUpdates().size();
    sizeEstimate += o->SizeExceptUpdates() + kBlockPointerSizeEstimate * pointers;
  }
  return sizeEstimate;
}

bool BlockChanges::Equals(const BlockChanges& other) const {
  if (!(Info == other.Info) || Ops.size() != other.Ops.size()) return false;
  // Zero means not estimated, so it cannot contradict the other side's figure.
  return sizeEstimate == 0 || other.sizeEstimate == 0 || sizeEstimate == other.sizeEstimate;
}

}  // namespace libtarn
