// The op kinds as codec extension types: codes 1 to 8, one per kind (see
// OpKind), and 101 for a whole op list, whose payload is an array of ops each
// written as the extension of its kind.
#pragma once

#include "base/result.h"
#include "codec/any.h"
#include "libtarn/ops/op.h"

namespace tarncodec {
class Codec;
}  // namespace tarncodec

namespace libtarn {

// Registers the eight kinds and the op list on the codec, in code order.
// Done once, while the codec is installed and before anything is encoded.
void RegisterOps(tarncodec::Codec& codec);

// One decoded element of an op list as the op the list holds: a new op of
// the element's kind with its contents. Any other value cannot be held, and
// fails the decode.
base::Result<OpPtr> opPointerizer(const codec::Any& element);

}  // namespace libtarn
