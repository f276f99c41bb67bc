#include "base/format.h"
#include "libtarn/keys/key_manager_standard.h"
#include "libtarn/md/root_metadata.h"

namespace libtarn {

// Rekeying lands on its own; until then it refuses rather than reports a
// rekey that did not happen.
base::Result<RekeyOutcome> KeyManagerStandard::Rekey(const base::Context&, RootMetadata& md, bool) {
  return base::NewError(base::Format("rekeying folder %s is not available in this build", md.TlfID().String()));
}

}  // namespace libtarn
