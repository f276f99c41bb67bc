// The op that undoes an op, for telling observers that a change went away
// (unstaging) and for conflict resolution's dropped ops. It describes the
// undo; it does not restore the state exactly: a removed entry comes back as
// a plain file.
#pragma once

#include "base/result.h"
#include "libtarn/ops/op.h"

namespace libtarn {

// A new op of the inverse kind with every pointer change reversed, and no
// referenced or unreferenced pointers and no local facts. The error of its
// constructor when a directory's or file's new pointer is zero. A rekeyOp,
// or any kind without an inverse, stops the program.
base::Result<OpPtr> invertOpForLocalNotifications(const op& o);

}  // namespace libtarn
