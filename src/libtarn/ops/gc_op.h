// GCOp: a garbage collection, which only unreferences blocks. Written as "r"
// (the last revision it covered), "u" and "o": its own "r" takes the key of
// the referenced pointers, which a GCOp never writes and reads back empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codec/compiled_once.h"
#include "codec/record.h"
#include "libtarn/ops/pointerless_op.h"
#include "tarnmd/revision.h"

namespace libtarn {

class GCOp final : public pointerlessOp {
 public:
  // The revision carrying the op records it as its last collected one.
  tarnmd::Revision LatestRev{};

  TARN_CODEC_RECORD(GCOp, TARN_CODEC_FIELD(LatestRev, "r"), TARN_OP_COMMON_FIELDS_EXCEPT_REFS);

  OpKind kind() const override { return OpKind::GC; }
  // 48 per unreferenced pointer.
  uint64_t SizeExceptUpdates() const override { return kBlockPointerSizeEstimate * UnrefBlocks.size(); }
  // "gc %d" with LatestRev.
  std::string String() const override { return base::Format("gc %d", LatestRev); }
  std::shared_ptr<op> deepCopy() const override { return deepCopyOf(*this); }
  std::shared_ptr<op> wireCopy() const override;
  // Out of line: the op's virtual functions, and the codec they reach, are
  // compiled in its package, not in every source that makes one.
  codec::ValueRef CodecValue() const override;
};

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::GCOp);
