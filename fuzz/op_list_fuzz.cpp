// Op lists as other devices write them, over arbitrary bytes: the first byte
// picks a bare list or the block changes around one. What decodes must
// encode again and keep its bytes through another round; every op of it is
// printed, checked, copied, estimated and, when valid, inverted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "fuzz_support.h"
#include "libtarn/ops/block_changes.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/invert.h"
#include "libtarn/ops/register_ops.h"
#include "tarncodec/codec.h"

namespace {

using fuzz::Check;

const tarncodec::Codec& OpsCodec() {
  static const auto* codec = [] {
    auto* c = new std::shared_ptr<tarncodec::Codec>(tarncodec::NewCodecMsgpack());
    libtarn::RegisterOps(**c);
    return c;
  }();
  return **codec;
}

template <typename T>
bool RoundTrip(std::span<const uint8_t> in, T& value) {
  if (OpsCodec().Decode(in, &value)) return false;
  base::Result<base::Bytes> bytes = OpsCodec().Encode(value);
  Check(bytes.ok());
  T again{};
  Check(!OpsCodec().Decode(*bytes, &again));
  base::Result<base::Bytes> twice = OpsCodec().Encode(again);
  Check(twice.ok() && twice->view() == bytes->view());
  return true;
}

// An op whose inversion stays within what inversion assumes: every update it
// reverses has both pointers set. A create without a name is valid unchecked.
bool Invertible(const libtarn::op& o) {
  if (o.checkValid() || o.kind() == libtarn::OpKind::Rekey) return false;
  return o.kind() != libtarn::OpKind::Create || !static_cast<const libtarn::createOp&>(o).NewName.empty();
}

void Exercise(const libtarn::opsList& ops) {
  for (const libtarn::OpPtr& o : ops) {
    Check(o != nullptr);
    (void)o->String();
    (void)o->StringWithRefs(1);
    (void)o->SizeExceptUpdates();
    (void)o->allUpdates();
    libtarn::OpPtr copy = o->deepCopy();
    Check(copy->kind() == o->kind());
    Check(OpsCodec().Encode(libtarn::opsList{copy}).ok());
    if (Invertible(*o)) (void)libtarn::invertOpForLocalNotifications(*o);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    libtarn::opsList ops;
    if (RoundTrip(in, ops)) Exercise(ops);
  } else {
    libtarn::BlockChanges changes;
    if (RoundTrip(in, changes)) {
      Exercise(changes.Ops);
      (void)changes.SizeEstimate();
    }
  }
  return 0;
}
