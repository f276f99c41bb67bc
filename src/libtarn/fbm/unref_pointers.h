// What a revision's operations stopped using, and which revisions may have
// it archived.
#pragma once

#include <vector>

#include "base/error.h"
#include "libtarn/data/block_pointer.h"

namespace libtarn {

class ReadOnlyRootMetadata;
class op;

// Every kind but rekeys and garbage collections.
bool isArchivableOp(const op* o);

// None, or "md rev=%d is not merged" / "md rev=%d has unarchivable op %s".
base::Error isArchivableMDOrError(const ReadOnlyRootMetadata& md);

// In operation order: each op's non-zero unreferenced pointers, then the old
// side of each of its updates that replaced something. Duplicates stay.
// With skipGC the garbage-collection ops contribute nothing.
std::vector<BlockPointer> unrefPointersOf(const ReadOnlyRootMetadata& md, bool skipGC = false);

}  // namespace libtarn
