// rekeyOp: the revision that brought the folder's keys up to date. Written as
// the shared keys alone.
#pragma once

#include <memory>
#include <string>

#include "codec/compiled_once.h"
#include "codec/record.h"
#include "libtarn/ops/pointerless_op.h"

namespace libtarn {

class rekeyOp final : public pointerlessOp {
 public:
  TARN_CODEC_RECORD(rekeyOp, TARN_OP_COMMON_FIELDS);

  OpKind kind() const override { return OpKind::Rekey; }
  std::string String() const override { return "rekey"; }
  std::shared_ptr<op> deepCopy() const override { return deepCopyOf(*this); }
  std::shared_ptr<op> wireCopy() const override;
  // Out of line: the op's virtual functions, and the codec they reach, are
  // compiled in its package, not in every source that makes one.
  codec::ValueRef CodecValue() const override;
};

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::rekeyOp);
