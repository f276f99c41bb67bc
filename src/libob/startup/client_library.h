// The client library's start-up in the mount program. Every part that runs in
// the program is installed into the process-wide makers and hooks, then the
// global context is initialised and configured from them:
//   the login state (clearing the active device), the resolver, the
//   user-plus-keys loaders, the full-self loader, the track, identify,
//   proof, link and user-card caches, the merkle client over the configured
//   root-signing key IDs, the secret store, the GPG client, the keyrings,
//   the per-user keyring, the API engines, the socket to the local service,
//   the notification makers, and PGP key and signature reading with the key
//   family's PGP operations.
// A slot that is already filled (a test's own maker, say) is left as it is.
// The first configure step that fails ends start-up with its error, which
// names the step.
#pragma once

#include "base/error.h"
#include "libob/globals/global_context.h"

namespace libob {

base::Error StartClientLibrary(GlobalContext& g);

}  // namespace libob
