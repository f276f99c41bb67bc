/*
 * Registers the op kinds with a codec and turns decoded list elements back into ops. One list of
 * types, AllKinds, drives both, so a kind added there is registered and also accepted in lists.
 */
#include "libtarn/ops/register_ops.h"

#include <memory>

#include "base/format.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/rekey_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

template <typename... Kinds>
struct KindList {
  // Makes a default op of each kind just to ask for its code.
  static void Register(tarncodec::Codec& codec) {
    (codec.RegisterType<Kinds>(static_cast<tarncodec::ExtCode>(Kinds().kind())), ...);
  }
  // The fold stops at the first kind the element holds, and gives null when none matches.
  static OpPtr Pointerize(const codec::Any& element) {
    OpPtr out;
    ((out = Copy<Kinds>(element)) || ...);
    return out;
  }
  template <typename Kind>
  static OpPtr Copy(const codec::Any& element) {
    const Kind* o = element.Get<Kind>();
    return o == nullptr ? OpPtr() : OpPtr(std::make_shared<Kind>(*o));
  }
};

using AllKinds = KindList<createOp, rmOp, renameOp, syncOp, setAttrOp, resolutionOp, rekeyOp, GCOp>;

constexpr tarncodec::ExtCode kOpsListCode = 101;

}  // namespace

void RegisterOps(tarncodec::Codec& codec) {
  AllKinds::Register(codec);
  codec.RegisterIfaceSliceType<opsList>(kOpsListCode, opPointerizer);
}

// A leftover extension, say type 9, is named by its tag; an integer or nil gets the general
// message.
base::Result<OpPtr> opPointerizer(const codec::Any& element) {
  if (OpPtr o = AllKinds::Pointerize(element)) return o;
  if (element.kind() == codec::Any::Kind::kExt) {
    return base::Errorf("an op list holds no values of extension type %d", element.Ext().Tag);
  }
  return base::NewError("an op list holds only ops");
}

}  // namespace libtarn
