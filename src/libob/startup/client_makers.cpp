#include "libob/startup/client_makers.h"

#include "libob/globals/components.h"
#include "libob/idtable/stored_sig_hints.h"
#include "libob/loaduser/load_user.h"
#include "libob/peruserkey/per_user_keyring.h"
#include "libob/skb/keyrings.h"
#include "libob/upak/cached_upak_loader.h"

namespace libob {

void InstallClientMakers() {
  ComponentMakers& m = Makers();
  if (!m.LoadUser) InstallUserLoader();
  if (!m.NewUPAKLoader) InstallUPAKLoaderMaker();
  if (!m.NewKeyrings) InstallKeyringMakers();
  if (!m.NewPerUserKeyring) InstallPerUserKeyringMaker();
  if (!LoaderHooks().loadSigHints) LoaderHooks().loadSigHints = LoadUserSigHints;
}

}  // namespace libob
