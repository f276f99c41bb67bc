// A record codec that knows every op, as the program's registry sets it up.
#pragma once

#include <memory>

#include "libtarn/ops/register_ops.h"
#include "tarncodec/codec.h"

namespace libtarn::testing {

inline const tarncodec::Codec& OpsCodec() {
  static const std::shared_ptr<tarncodec::Codec> c = [] {
    std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
    RegisterOps(*codec);
    return codec;
  }();
  return *c;
}

}  // namespace libtarn::testing
