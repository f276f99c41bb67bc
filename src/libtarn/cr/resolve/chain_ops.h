// Finding ops of one kind in a chain, as the phases of a run do.
#pragma once

#include <cstddef>
#include <memory>

#include "libtarn/cr/chains/cr_chains.h"

namespace libtarn {

// The first op of `kind` (whose record type is Op) for which pred holds, and
// its index; null when there is none.
template <typename Op, typename Pred>
std::shared_ptr<Op> firstOp(const crChain& chain, OpKind kind, Pred pred, size_t* index = nullptr) {
  for (size_t i = 0; i < chain.ops.size(); ++i) {
    if (chain.ops[i]->kind() != kind) continue;
    auto o = std::static_pointer_cast<Op>(chain.ops[i]);
    if (pred(*o)) {
      if (index) *index = i;
      return o;
    }
  }
  return nullptr;
}

}  // namespace libtarn
