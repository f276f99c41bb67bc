// resolutionOp: the revision that finished a conflict resolution. Written as
// the shared keys alone.
#pragma once

#include <memory>
#include <string>

#include "codec/record.h"
#include "libtarn/ops/pointerless_op.h"

namespace libtarn {

class resolutionOp final : public pointerlessOp {
 public:
  TARN_CODEC_RECORD(resolutionOp, TARN_OP_COMMON_FIELDS);

  OpKind kind() const override { return OpKind::Resolution; }
  std::string String() const override { return "resolution"; }
  std::shared_ptr<op> deepCopy() const override { return deepCopyOf(*this); }
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(*this); }
};

}  // namespace libtarn
