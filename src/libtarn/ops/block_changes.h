// BlockChanges: the ops of one revision with their pointer changes, kept in
// the revision's encrypted private part; or, when too large to embed, the
// BlockInfo of the blocks they were moved into. Written as the map "o" (the
// op list, left out when empty) then "p".
//
// The first SizeEstimate that comes out non-zero freezes the record: changing
// it afterwards stops the program. The record belongs to the revision being
// built, which one task at a time holds; it has no lock of its own.
#pragma once

#include <cstdint>

#include "codec/record.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/ops/op.h"

namespace libtarn {

struct BlockChanges {
  // Zero while the changes are embedded.
  BlockInfo Info;
  opsList Ops;
  // Local: 0 until estimated.
  uint64_t sizeEstimate = 0;

  TARN_CODEC_RECORD(BlockChanges, TARN_CODEC_FIELD(Info, "p"), TARN_CODEC_FIELD(Ops, "o", codec::kOmitEmpty));

  void AddOp(OpPtr o);
  // These three forward to the last op, which must exist.
  void AddRefBlock(const BlockPointer& ptr);
  void AddUnrefBlock(const BlockPointer& ptr);
  void AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr);

  // Computed once and kept: per op, its SizeExceptUpdates plus 48 for every
  // referenced and unreferenced pointer and 96 for every update.
  uint64_t SizeEstimate();

  // Equal infos, the same number of ops, and equal estimates when both were
  // estimated; the ops themselves are not compared.
  bool Equals(const BlockChanges& other) const;

 private:
  void checkNotFrozen() const;
  op& lastOp();
};

}  // namespace libtarn
