/*
 * Finds a user's secret key bundle and unlocks it in the way that the caller can support: with a
 * prompt, without one, with a stored secret or with a passphrase. These paths meet in
 * GetSecretKeyLocked, which tries the local keyring and then, for PGP keys, the copy kept by the
 * server. The prompting and the promptless getter first ask the active device for an unlocked key,
 * and hand a newly unlocked one to the account to cache. At the end, the keyring file functions
 * are wrapped for use through general interfaces.
 */
#include "libob/skb/keyrings.h"

#include "base/format.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/globals/login_context.h"
#include "libob/lksec/stream_cache.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/secretstore/secret_store.h"
#include "libob/skb/account_step.h"
#include "libob/skb/keyring_file.h"
#include "libob/skb/skb.h"
#include "libob/syncer/secret_syncer.h"
#include "libob/util/trace.h"

namespace libob {
namespace {

// "+ <enter>" now, "- <exit> -> ok|ERROR: ..." with the final error.
class Traced {
 public:
  // Logs the entry at once; the exit line is written by the destructor, from whatever err holds by
  // then.
  Traced(GlobalContext& g, std::string enter, std::string exit) : log_(*g.GetLog()), exit_(std::move(exit)) {
    log_.Debug("+ %s", enter);
  }
  ~Traced() { log_.Debug("- %s -> %s", exit_, ErrToOk(err)); }
  // Passes the result through and notes its error for the exit line. A return that doesn't go
  // through here is logged as ok, which fits the successful returns in GetSecretKeyWithPrompt.
  template <typename T>
  base::Result<T> operator()(base::Result<T> r) {
    err = r.error();
    return r;
  }
  base::Error err;

 private:
  logger::Logger& log_;
  std::string exit_;
};

}  // namespace

base::Result<std::shared_ptr<SKB>> SecretKeyrings::GetSecretKeyLocked(LoginContext* lctx, const SecretKeyArg& arg) {
  Traced trace(G(), "GetSecretKeyLocked()", "GetSecretKeyLocked()");
  return trace([&]() -> base::Result<std::shared_ptr<SKB>> {
    logger::Logger& log = *G().GetLog();
    log.Debug("| LoadMe w/ Secrets on");
    // A copy, since the user may have to be filled in. The caller's argument keeps its null Me
    // even after a user is loaded here.
    SecretKeyArg ska = arg;
    if (!ska.Me) {
      if (!Makers().LoadUser) return base::NewError("no user loader in this program");
      LoadUserArg load;
      load.uid = G().GetMyUID();
      load.self = true;
      load.login_context = lctx;
      load.ctx = G().GetNetContext();
      TARN_ASSIGN_OR_RETURN(ska.Me, Makers().LoadUser(G(), load));
    }
    // Two errors are possible: that of reaching the account, returned by WithAccount, and that of
    // the lookup, carried out of the callback in local. Both are checked before the pointer is
    // read.
    base::Result<std::shared_ptr<SKB>> local = std::shared_ptr<SKB>();
    TARN_RETURN_IF_ERROR(
        WithAccount(G(), lctx, "LockedLocalSecretKey", [&](LoginContext& a) { local = a.LockedLocalSecretKey(ska); }));
    TARN_RETURN_IF_ERROR(local.error());
    // A null pointer without an error means that no local key was found, and the search goes on.
    if (*local) {
      log.Debug("| Getting local secret key");
      return local;
    }
    // The server copy is tried for PGP keys alone, so a device key that is missing locally ends
    // here.
    if (ska.KeyType != SecretKeyType::kPGPKey) {
      log.Debug("| Skipped Synced PGP key (via options)");
      return NoSecretKeyError();
    }
    base::Result<std::shared_ptr<SKB>> synced = syncedSecretKey(lctx, *ska.Me);
    if (!synced.ok()) {
      log.Warning("Error fetching synced PGP secret key: %s", synced.error());
      // A failed fetch keeps its own error, so the caller can tell it from the absence of a key.
      return synced;
    }
    if (!*synced) return NoSecretKeyError();
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> pub, (*synced)->GetPubKey());
    // The syncer chose the key by family alone, so the query has yet to be applied.
    if (!KeyMatchesQuery(*pub, ska.KeyQuery, ska.ExactMatch)) {
      log.Debug("| Can't use Synced PGP key; doesn't match query %s", ska.KeyQuery);
      return NoSecretKeyError();
    }
    return synced;
  }());
}

// The user's PGP secret key that the server keeps, from the account's secret
// syncer brought up to date.
base::Result<std::shared_ptr<SKB>> SecretKeyrings::syncedSecretKey(LoginContext* lctx, const User& me) {
  // The family decides which synced key is active, so a user without one is an error and not an
  // empty result.
  const ComputedKeyFamily* family = me.GetComputedKeyFamily();
  if (family == nullptr) return base::NewError("no key family available");
  base::Result<std::shared_ptr<SKB>> found = std::shared_ptr<SKB>();
  TARN_RETURN_IF_ERROR(WithAccount(G(), lctx, "SyncedSecretKey", [&](LoginContext& a) {
    // The syncer has to run before the search, or FindActiveKey would work on what an earlier run
    // left. The callback returns nothing, so its failure travels through found.
    if (base::Error err = a.RunSecretSyncer(me.GetUID())) {
      found = err;
      return;
    }
    found = a.SecretSyncer().FindActiveKey(*family);
  }));
  return found;
}

// Returns null for every miss and every error, so the callers simply go on to the slower path.
std::shared_ptr<GenericKey> SecretKeyrings::cachedSecretKey(LoginContext*, const SecretKeyArg& ska) {
  std::shared_ptr<ActiveDevice> device = G().GetActiveDevice();
  // Starts as an error and is replaced only when there is an active device and one of the two
  // device key types is asked for. A PGP request therefore always misses.
  base::Result<std::shared_ptr<GenericKey>> key = base::Errorf("Invalid type %v", SecretKeyTypeName(ska.KeyType));
  if (device && ska.KeyType == SecretKeyType::kDeviceSigningKey) key = device->SigningKey();
  if (device && ska.KeyType == SecretKeyType::kDeviceEncryptionKey) key = device->EncryptionKey();
  if (key.ok() && *key) {
    G().GetLog()->Debug("found cached secret key for ska: %+v", ska);
    return *key;
  }
  // NotFoundError is the ordinary miss and isn't logged here.
  if (!key.ok() && !base::isType<NotFoundError>(key.error())) {
    G().GetLog()->Debug("error getting cached secret key: %s", key.error());
  }
  return nullptr;
}

// Failures are logged and not returned: the key is already unlocked, and the caller can use it
// whether or not it was cached.
void SecretKeyrings::setCachedSecretKey(LoginContext* lctx, const SecretKeyArg& ska, std::shared_ptr<GenericKey> key) {
  logger::Logger& log = *G().GetLog();
  log.Debug("caching secret key for ska: %+v", ska);
  base::Error stored;
  if (base::Error err = WithAccount(G(), lctx, "GetSecretKeyWithPrompt - SetCachedSecretKey",
                                    [&](LoginContext& a) { stored = a.SetCachedSecretKey(ska, key, nullptr); })) {
    log.Debug("Account error: %s", err);
  } else if (stored) {
    log.Debug("SetCachedSecretKey error: %s", stored);
  }
}

base::Result<std::shared_ptr<GenericKey>> SecretKeyrings::GetSecretKeyWithPrompt(const SecretKeyPromptArg& arg) {
  Traced trace(G(), base::Format("GetSecretKeyWithPrompt(%s)", arg.Reason), "GetSecretKeyWithPrompt()");
  if (std::shared_ptr<GenericKey> key = cachedSecretKey(arg.LoginContext, arg.Ska)) return key;
  base::Result<std::pair<std::shared_ptr<GenericKey>, std::shared_ptr<SKB>>> found = GetSecretKeyAndSKBWithPrompt(arg);
  // A failure goes through trace so that the exit line shows it; this path caches nothing.
  if (!found.ok()) return trace(base::Result<std::shared_ptr<GenericKey>>(found.error()));
  setCachedSecretKey(arg.LoginContext, arg.Ska, found->first);
  return found->first;
}

base::Result<std::pair<std::shared_ptr<GenericKey>, std::shared_ptr<SKB>>> SecretKeyrings::GetSecretKeyAndSKBWithPrompt(
    const SecretKeyPromptArg& arg) {
  using Found = std::pair<std::shared_ptr<GenericKey>, std::shared_ptr<SKB>>;
  Traced trace(G(), base::Format("GetSecretKeyAndSKBWithPrompt(%s)", arg.Reason), "GetSecretKeyAndSKBWithPrompt()");
  return trace([&]() -> base::Result<Found> {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<SKB> skb, GetSecretKeyLocked(arg.LoginContext, arg.Ska));
    std::shared_ptr<SecretStore> store;
    // Tests the caller's own argument, not the user that GetSecretKeyLocked may have loaded. With
    // a null Me the unlocking gets no UID, no store and no user.
    if (arg.Ska.Me) {
      skb->SetUID(arg.Ska.Me->GetUID());
      store = NewSecretStore(G(), arg.Ska.Me->GetNormalizedName());
    }
    // The store is passed as a raw pointer; the local shared pointer keeps it alive during the
    // call.
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, skb->PromptAndUnlock(arg, store.get(), arg.Ska.Me.get()));
    return Found{std::move(key), std::move(skb)};
  }());
}

base::Result<std::shared_ptr<GenericKey>> SecretKeyrings::GetSecretKeyWithoutPrompt(LoginContext* lctx,
                                                                                    const SecretKeyArg& ska) {
  Traced trace(G(), "GetSecretKeyWithoutPrompt()", "GetSecretKeyWithoutPrompt()");
  return trace([&]() -> base::Result<std::shared_ptr<GenericKey>> {
    logger::Logger& log = *G().GetLog();
    if (std::shared_ptr<GenericKey> key = cachedSecretKey(lctx, ska)) {
      log.Debug("  found cached secret key");
      return key;
    }
    log.Debug("  no cached secret key, trying via secretStore");
    // The secret store is looked up by user name, so Me is required here, while the prompting
    // getter can do without it.
    if (!ska.Me) return NoUsernameError();
    std::shared_ptr<SecretStore> store = NewSecretStore(G(), ska.Me->GetNormalizedName());
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<SKB> skb, GetSecretKeyLocked(lctx, ska));
    base::Result<std::shared_ptr<GenericKey>> key = skb->UnlockNoPrompt(lctx, store.get());
    // Only a successful unlock is cached; a failure is returned as it is.
    if (key.ok()) setCachedSecretKey(lctx, ska, *key);
    return key;
  }());
}

// The bundle is found through ska, while me supplies the UID alone. The cache of unlocked keys is
// neither asked nor filled.
base::Result<std::shared_ptr<GenericKey>> SecretKeyrings::GetSecretKeyWithStoredSecret(LoginContext* lctx,
                                                                                       const SecretKeyArg& ska,
                                                                                       const User& me,
                                                                                       SecretRetriever& retriever) {
  Traced trace(G(), "GetSecretKeyWithStoredSecret()", "GetSecretKeyWithStoredSecret()");
  return trace([&]() -> base::Result<std::shared_ptr<GenericKey>> {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<SKB> skb, GetSecretKeyLocked(lctx, ska));
    skb->SetUID(me.GetUID());
    return skb->UnlockWithStoredSecret(lctx, retriever);
  }());
}

// The key type is fixed to the device signing key. A null me is accepted: GetSecretKeyLocked then
// loads the current user, and the bundle gets no UID here.
base::Result<std::shared_ptr<GenericKey>> SecretKeyrings::GetSecretKeyWithPassphrase(LoginContext* lctx,
                                                                                     std::shared_ptr<User> me,
                                                                                     const std::string& passphrase,
                                                                                     SecretStorer* storer) {
  Traced trace(G(), "GetSecretKeyWithPassphrase()", "GetSecretKeyWithPassphrase()");
  return trace([&]() -> base::Result<std::shared_ptr<GenericKey>> {
    SecretKeyArg ska;
    ska.Me = me;
    ska.KeyType = SecretKeyType::kDeviceSigningKey;
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<SKB> skb, GetSecretKeyLocked(lctx, ska));
    if (me) skb->SetUID(me->GetUID());
    std::shared_ptr<Morwick> morwick;
    std::shared_ptr<PassphraseStream> stream;
    // Both values are taken out of the stream cache inside the callback, because the unlocking
    // that needs them runs after it has returned.
    TARN_RETURN_IF_ERROR(WithStreamCache(G(), lctx, [&](libob::PassphraseStreamCache* c) {
      morwick = PassphraseStreamCache::Morwick(c);
      stream = PassphraseStreamCache::PassphraseStream(c);
    }));
    return skb->UnlockSecretKey(lctx, passphrase, morwick, stream, storer);
  }());
}

KeyringFunctions SKBKeyringFunctions() {
  KeyringFunctions f;
  // Loads the concrete keyring and returns it as its base type; a missing file still counts as an
  // empty keyring.
  f.LoadSKBKeyring = [](GlobalContext& g,
                        const NormalizedUsername& name) -> base::Result<std::shared_ptr<SKBKeyringFile>> {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<SecretKeyringFile> keyring, LoadLocalSKBKeyring(name, g));
    return std::shared_ptr<SKBKeyringFile>(std::move(keyring));
  };
  f.DecodeArmoredSKB = [](std::string_view armored) -> base::Result<ArmoredSKB> {
    TARN_ASSIGN_OR_RETURN(OxbeamPacket packet, DecodeArmoredPacket(armored));
    // Armor that decodes to some other kind of packet is not an error: the result has no bundle
    // and names the type found. Only armor that does not decode at all fails.
    base::Result<std::shared_ptr<SecretKeyBundle>> skb = ToSKB(packet);
    if (skb.ok()) return ArmoredSKB{std::move(skb).value(), ""};
    return ArmoredSKB{nullptr, BodyTypeName(packet.Body)};
  };
  return f;
}

std::shared_ptr<Keyrings> NewKeyrings(GlobalContext& g) { return std::make_shared<SecretKeyrings>(&g); }

}  // namespace libob
