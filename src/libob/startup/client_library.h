// The client library's start-up in the mount program. The process-wide makers
// become the given table and the hooks are set, then the global context is
// initialised and configured from them:
//   the login state (clearing the active device), the resolver, the
//   user-plus-keys loaders, the full-self loader, the track, identify,
//   proof, link and user-card caches, the merkle client over the configured
//   root-signing key IDs, the secret store, the GPG client, the keyrings,
//   the per-user keyring, the API engines, the socket to the local service,
//   the notification makers, and PGP key and signature reading with the key
//   family's PGP operations.
// The first configure step that fails ends start-up with its error, which
// names the step.
#pragma once

#include "base/error.h"
#include "libob/globals/components.h"
#include "libob/globals/global_context.h"
#include "libob/startup/client_makers.h"

namespace libob {

base::Error StartClientLibrary(GlobalContext& g, ComponentMakers makers = ClientLibraryMakers());

}  // namespace libob
