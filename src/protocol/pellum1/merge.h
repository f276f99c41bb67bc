// Merging in-band updates: what a client does to fold several updates into one.
#pragma once

#include "base/error.h"
#include "protocol/pellum1/records.h"

namespace pellum1 {

// Folds `other` into `m`: a creation is taken when `m` has none (both having
// one is "clash of creations"), dismissals are taken or appended to. `m`'s
// metadata stays. On error nothing changes.
base::Error Merge(StateUpdateMessage& m, const StateUpdateMessage& other);

// Merges `other`'s update into `m`'s; sync messages cannot be merged. On
// error nothing changes.
base::Error Merge(InBandMessage& m, const InBandMessage& other);

}  // namespace pellum1
