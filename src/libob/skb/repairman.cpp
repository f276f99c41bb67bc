/*
 * Repairs a user's keyring after a passphrase login and tells the server about it. Run first rules
 * out the cases with nothing to do, then turns the passphrase stream into an LKSec, completes it
 * with the server's device details and lets the keyring file rewrite its bundles. If something was
 * rewritten, the client half is uploaded, the secret store updated, the visit recorded and the bad
 * server halves posted, in that order. The one LKSec is shared by these steps, so its full secret
 * must be set before the repair starts. The recorded visit time, compared with the keyring file's
 * write time, decides whether a later run does the work again.
 */
#include "libob/skb/repairman.h"

#include "libob/api/api_arg.h"
#include "libob/api/http_args.h"
#include "libob/globals/login_context.h"
#include "libob/jsonfile/json_file.h"
#include "libob/lksec/lksec.h"
#include "libob/lksec/passphrase_stream.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/session/session.h"
#include "libob/skb/keyring_file.h"

namespace libob {
namespace {

// A POST with the local session of the login context.
base::Error PostWithSession(GlobalContext& g, LoginContext& lctx, std::string endpoint, HTTPArgs args) {
  std::shared_ptr<API> api = g.GetAPI();
  if (!api) return base::NewError("the API engine is not configured");
  APIArg arg;
  arg.Endpoint = std::move(endpoint);
  arg.SessionType = APISessionType::REQUIRED;
  // The pointer has an empty owner: it refers to the login context's session without keeping it
  // alive or ever deleting it. The argument must therefore not be used after the login context is
  // gone.
  arg.SessionR = std::shared_ptr<SessionReader>(std::shared_ptr<void>(), &lctx.LocalSession());
  arg.Args = std::move(args);
  return api->Post(arg).error();
}

}  // namespace

base::Error RunBug3964Repairman(GlobalContext& g, LoginContext& lctx, const PassphraseStream* stream) {
  base::Error err = bug3964Repairman(g).Run(lctx, stream);
  if (err) g.GetLog()->Debug("Error running Bug 3964 repairman: %s", err);
  return err;
}

base::Error bug3964Repairman::Run(LoginContext& lctx, const PassphraseStream* stream) {
  base::Error err;
  // The trace is given the address of err, so failing returns in these methods assign err before
  // they return; a plain return of an error would leave the trace with a success.
  auto trace = G().Trace("bug3964Repairman#Run", &err);
  logger::Logger& log = *G().GetLog();
  const NormalizedUsername name = G().GetEnv().GetUsername();
  if (G().TestOptions().NoBug3964Repair) {
    log.Debug("| short circuit due to test options");
    return {};
  }
  if (stream == nullptr) {
    log.Debug("| Can't run repairman without a passphrase stream");
    return {};
  }
  // Asked before anything touches the network, so a login with an up-to-date visit costs a config
  // read and a file stat.
  base::Result<bool> skip = computeShortCircuit(name);
  if (!skip.ok()) return err = skip.error();
  if (*skip) {
    log.Debug("| Repairman already visited after file update; bailing out");
    return {};
  }
  log.Debug("| Repairman wasn't short-circuited");
  base::Result<std::shared_ptr<LKSec>> lks = stream->ToLKSec(&G(), lctx.GetUID());
  if (!lks.ok()) return err = lks.error();
  base::Result<DeviceKeyMap> devices = loadLKSecServerDetails(lctx, **lks);
  if (!devices.ok()) return err = devices.error();
  base::Result<Attempt> attempt = attemptRepair(lctx, **lks, *devices);
  if (!attempt.ok()) return err = attempt.error();
  log.Debug("| SKB keyring repair completed; edits=%v", attempt->edited);
  // With no bundle rewritten, recording the visit is all that is left. Failing to record it is
  // logged and not returned, as the cost is merely another check at a later login.
  if (!attempt->edited) {
    if (base::Error visit = saveRepairmanVisit(name)) log.Debug("| saveRepairmanVisit: %s", visit);
    return {};
  }
  // A failure here ends the run before the secret store, the visit and the report are touched.
  if ((err = fixLKSClientHalf(lctx, **lks, stream->Generation()))) return err;
  // The visit is recorded only if the secret store update succeeded; otherwise the recorded time
  // stays as it was. Neither failure stops the report below.
  if (base::Error stored = updateSecretStore(name, **lks)) {
    log.Warning("Error in secret store manipulation: %s", stored);
  } else if (base::Error visit = saveRepairmanVisit(name)) {
    log.Debug("| saveRepairmanVisit: %s", visit);
  }
  return err = postToServer(lctx, attempt->badMasks, stream->Generation(), name);
}

base::Result<bool> bug3964Repairman::computeShortCircuit(const NormalizedUsername& name) {
  base::Error err;
  auto trace = G().Trace("bug3964Repairman#computeShortCircuit", &err);
  logger::Logger& log = *G().GetLog();
  base::Result<base::Time> repaired = G().GetEnv().GetConfig()->GetBug3964RepairTime(name);
  base::Time at;
  // An unreadable repair time counts as none: `at` stays zero and the repair goes ahead. A failing
  // stat of the keyring file further down is returned instead and ends the run.
  if (!repaired.ok()) {
    log.Warning("Problem reading previous bug 3964 repair time: %s", repaired.error());
  } else {
    at = *repaired;
  }
  if (at.IsZero()) {
    log.Debug("| repair time is zero or wasn't set");
    return false;
  }
  base::Result<base::Time> written = StatSKBKeyringMTime(name, G());
  if (!written.ok()) return err = written.error();
  // Skips when the visit is at or after the write. With a visit at 5000 ms, a file written at 5000
  // gives !(5000 < 5000), so it skips; a file written at 5001 makes the repair run again.
  const bool skip = !(at < *written);
  log.Debug("| Checking repair-time (%s) v file-write-time (%s): shortCircuit=%v", at.String(), written->String(),
            skip);
  return skip;
}

base::Result<DeviceKeyMap> bug3964Repairman::loadLKSecServerDetails(LoginContext& lctx, LKSec& lks) {
  base::Error err;
  auto trace = G().Trace("bug3964Repairman#loadLKSecServerDetails", &err);
  base::Result<DeviceKeyMap> devices = lks.LoadServerDetails(&lctx);
  if (!devices.ok()) return err = devices.error();
  // Has to follow the load, because the full secret is combined from the passphrase part and the
  // server half. The returned device map goes on to the repair, which needs the halves of the
  // other devices.
  lks.SetFullSecret();
  return devices;
}

base::Result<bug3964Repairman::Attempt> bug3964Repairman::attemptRepair(LoginContext& lctx, LKSec& lks,
                                                                        const DeviceKeyMap& devices) {
  base::Error err;
  auto trace = G().Trace("bug3964Repairman#attemptRepair", &err);
  base::Result<std::shared_ptr<SKBKeyringFile>> keyring = lctx.Keyring();
  if (!keyring.ok()) return err = keyring.error();
  // The repair exists on the concrete file type only. A null or different keyring gives a null
  // pointer and so an error. `file` is borrowed, and the local `keyring` keeps it alive until the
  // method returns.
  auto* file = dynamic_cast<SecretKeyringFile*>(keyring->get());
  if (file == nullptr) return err = base::NewError("the keyring cannot be repaired");
  base::Result<SecretKeyringFile::Repaired> repaired = file->Bug3964Repair(&lctx, lks, devices);
  if (!repaired.ok()) return err = repaired.error();
  // No new keyring means that no bundle needed sealing again: edited stays false, badMasks stays
  // empty and the file is not written, which leaves its write time alone.
  if (!repaired->keyring) return Attempt{};
  if ((err = repaired->keyring->Save())) {
    G().GetLog()->Debug("Error saving new keyring: %s", err);
    return err;
  }
  // Cleared only after the save succeeded, so the login context does not go on using the keyring
  // it held before the repair.
  lctx.ClearKeyring();
  return Attempt{true, std::move(repaired->badMasks)};
}

// Seals the client half for this device's encryption subkey and uploads it with the passphrase
// generation `ppgen`. The user is loaded as self within the current login context to find that
// subkey.
base::Error bug3964Repairman::fixLKSClientHalf(LoginContext& lctx, LKSec& lks, int64_t ppgen) {
  base::Error err;
  auto trace = G().Trace("bug3964Repairman#fixLKSClientHalf", &err);
  // The loader is a hook filled in elsewhere; calling it while empty would throw, so its absence
  // becomes an ordinary error.
  if (!Makers().LoadUser) return err = base::NewError("no user loader in this program");
  LoadUserArg arg;
  arg.uid = lctx.GetUID();
  arg.self = true;
  arg.login_context = &lctx;
  arg.ctx = G().GetNetContext();
  base::Result<std::shared_ptr<User>> me = Makers().LoadUser(G(), arg);
  if (!me.ok()) return err = me.error();
  base::Result<std::shared_ptr<GenericKey>> subkey = (*me)->GetDeviceSubkey();
  if (!subkey.ok()) return err = subkey.error();
  // A successful result can still hold a null key, which the next step would dereference.
  if (!*subkey) return err = base::NewError("no device subkey");
  base::Result<std::string> sealed = lks.EncryptClientHalfRecovery(**subkey);
  if (!sealed.ok()) return err = sealed.error();
  return err = PostWithSession(G(), lctx, "device/update_lks_client_half",
                               HTTPArgs{{"ppgen", I(ppgen)},
                                        {"kid", S((*subkey)->GetKID().String())},
                                        {"lks_client_half", S(*sealed)}});
}

base::Error bug3964Repairman::updateSecretStore(const NormalizedUsername& name, LKSec& lks) {
  std::shared_ptr<SecretStoreAll> store = G().GetSecretStoreAll();
  // Having no store counts as success, so Run still records the visit.
  if (!store) return {};
  const LKSecFullSecret secret = lks.FullSecret();
  // A nil secret is never stored: the old entry is cleared instead, and a successful clear counts
  // as a successful update.
  if (secret.IsNil()) {
    G().GetLog()->Warning("Got unexpected nil full secret");
    return store->ClearSecret(name);
  }
  return store->StoreSecret(name, secret);
}

base::Error bug3964Repairman::saveRepairmanVisit(const NormalizedUsername& name) {
  base::Error err;
  auto trace = G().Trace("bug3964Repairman#saveRepairmanVisit", &err);
  std::shared_ptr<ConfigWriter> writer = G().GetEnv().GetConfigWriter();
  if (!writer) return err = base::NewError("no configuration to write");
  base::Result<std::shared_ptr<ConfigWriterTransacter>> tx = writer->BeginTransaction();
  if (!tx.ok()) return err = tx.error();
  // The time is set inside a transaction: a failed set aborts it, and a failed commit is returned,
  // so success means that the visit was committed.
  if ((err = writer->SetBug3964RepairTime(name, G().Clock().Now()))) {
    (void)(*tx)->Abort();  // the failure to set is the one reported
    return err;
  }
  return err = (*tx)->Commit();
}

base::Error bug3964Repairman::postToServer(LoginContext& lctx, const std::optional<LKSecServerHalfSet>& halves,
                                           int64_t ppgen, const NormalizedUsername& name) {
  base::Error err;
  auto trace = G().Trace("bug3964Repairman#postToServer", &err);
  // Run gets here only after an edit, where the halves are expected to be present; an absent set
  // is reported as an internal error instead of being dereferenced.
  if (!halves) return err = base::NewError("internal error --- had nil server half set");
  return err = PostWithSession(G(), lctx, "user/bug_3964_repair",
                               HTTPArgs{{"device_id", S(G().GetEnv().GetDeviceIDForUsername(name).String())},
                                        {"ppgen", I(ppgen)},
                                        {"lks_server_halves", S(halves->EncodeToHexList())}});
}

}  // namespace libob
