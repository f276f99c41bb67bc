// The block puts of a removal's revision that adds no more bytes than it
// gives up. The room such a revision frees is only reached through it, so the
// journal takes its blocks even when the journal holds more than its share of
// the volume: they take only room the volume has, with no delay.
#pragma once

#include "base/context.h"

namespace libtarn {

// A child of `ctx` whose block puts are those of such a revision.
base::Context withSpaceFreeingPuts(const base::Context& ctx);
bool putsFreeSpace(const base::Context& ctx);

}  // namespace libtarn
