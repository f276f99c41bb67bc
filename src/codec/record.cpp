#include "codec/record.h"

#include "base/fatal.h"

namespace codec::record_internal {

// Reached only at compile time, where reaching them is the error.
void DuplicateWireNameInRecordDeclaration() { base::Fatal("duplicate wire name in a record declaration"); }
void EmptyWireNameInRecordDeclaration() { base::Fatal("empty wire name in a record declaration"); }

}  // namespace codec::record_internal
