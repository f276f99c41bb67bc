// The client library's user loading and keyrings, installed into the
// process-wide makers when the program starts, before the global context's
// Init builds its components: the user loader, the user-plus-keys loaders,
// the keyrings and the per-user keyring. A slot that is already filled (a
// test's own maker, say) is left as it is, so running it again changes nothing.
#pragma once

namespace libob {

void InstallClientMakers();

}  // namespace libob
