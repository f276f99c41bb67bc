// The repair of secret key bundles that were sealed with a secret built from
// another device's server half: after a passphrase login they are sealed
// again under this device's own secret, the client half is uploaded again,
// the stored secret refreshed, the visit recorded and the foreign server
// halves reported. A recorded visit skips the work until the keyring file is
// written again. Runs on the caller's thread, inside the login.
#pragma once

#include <optional>

#include "base/result.h"
#include "libob/globals/global_context.h"
#include "libob/lkshalves/halves.h"
#include "libob/syncer/server_keys.h"

namespace libob {

class LKSec;
class LoginContext;
class PassphraseStream;

class bug3964Repairman : public Contextified {
 public:
  explicit bug3964Repairman(GlobalContext& g) : Contextified(&g) {}
  // `stream` may be none: nothing then happens.
  base::Error Run(LoginContext& lctx, const PassphraseStream* stream);

 private:
  base::Result<bool> computeShortCircuit(const NormalizedUsername& name);
  base::Result<DeviceKeyMap> loadLKSecServerDetails(LoginContext& lctx, LKSec& lks);
  struct Attempt {
    bool edited = false;
    std::optional<LKSecServerHalfSet> badMasks;
  };
  base::Result<Attempt> attemptRepair(LoginContext& lctx, LKSec& lks, const DeviceKeyMap& devices);
  base::Error fixLKSClientHalf(LoginContext& lctx, LKSec& lks, int64_t ppgen);
  base::Error updateSecretStore(const NormalizedUsername& name, LKSec& lks);
  base::Error saveRepairmanVisit(const NormalizedUsername& name);
  base::Error postToServer(LoginContext& lctx, const std::optional<LKSecServerHalfSet>& halves, int64_t ppgen,
                           const NormalizedUsername& name);
};

// Logs a failure at debug level and returns it; the login goes on regardless.
base::Error RunBug3964Repairman(GlobalContext& g, LoginContext& lctx, const PassphraseStream* stream);

}  // namespace libob
