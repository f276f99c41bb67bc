// The unlock paths of a secret key bundle.
#include "base/format.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/prompt_errors.h"
#include "libob/globals/login_context.h"
#include "libob/lksec/lksec.h"
#include "libob/lksec/stream_cache.h"
#include "libob/prompts/key_unlocker.h"
#include "libob/secretstore/secret_store.h"
#include "libob/session/login_session.h"
#include "libob/skb/account_step.h"
#include "libob/skb/skb.h"
#include "libob/tables/error_values.h"
#include "libob/util/trace.h"
#include "morwick/errors.h"

namespace libob {

// Turns the cipher's bad passphrase error into PassphraseError, the type UnlockNoPrompt looks for
// when it decides whether a prompt could still help. Other errors pass through unchanged.
base::Result<base::SecretBuffer> SecretKeyBundle::morwickUnlock(Morwick& morwick) const {
  base::Result<base::SecretBuffer> plain = morwick.Decrypt(Priv.Data.span());
  if (!plain.ok() && base::causeIs<morwick::BadPassphraseError>(plain.error())) return PassphraseError("");
  return plain;
}

base::Result<std::shared_ptr<LKSec>> SecretKeyBundle::newLKSec(const PassphraseStream& stream) const {
  const oxbeam1::UID uid = GetUID();
  if (uid.IsNil()) return base::NewError("no uid set in skb");
  return std::make_shared<LKSec>(&stream, uid, GStrict());
}

// Nothing here tells whether the passphrase is right. A wrong one gives a stream just the same,
// and shows up only when lksUnlock fails to decrypt with it.
base::Result<StretchResult> SecretKeyBundle::unverifiedPassphraseStream(LoginContext* lctx,
                                                                        const std::string& passphrase) const {
  const NormalizedUsername username = G().GetEnv().GetUsername();
  // The callback returns nothing, so it reports through this variable. That leaves two errors to
  // check afterwards: that of the account request and the one kept in salt.
  base::Result<base::Bytes> salt = base::Bytes();
  TARN_RETURN_IF_ERROR(WithAccount(G(), lctx, "skb - salt", [&](LoginContext& a) {
    // With a username configured its login session is loaded first; without one the salt comes
    // from the session the account already holds.
    if (!username.IsNil()) {
      if (base::Error err = a.LoadLoginSession(username.String())) {
        salt = err;
        return;
      }
    }
    salt = LoginSession::Salt(a.LoginSession());
  }));
  TARN_RETURN_IF_ERROR(salt.error());
  return StretchPassphrase(GStrict(), passphrase, *salt);
}

base::Result<base::SecretBuffer> SecretKeyBundle::lksUnlock(LoginContext* lctx, PassphraseStream& stream,
                                                            SecretStorer* storer) {
  logger::Logger& log = *G().GetLog();
  base::Error err;
  log.Debug("+ SKB:lksUnlock");
  // Logs the outcome on each way out. It reads err by reference, so a failing return has to assign
  // err first or the log would show success.
  struct Exit {
    logger::Logger& log;
    const base::Error& err;
    ~Exit() { log.Debug("- SKB:lksUnlock -> %s", ErrToOk(err)); }
  } exit{log, err};
  log.Debug("| creating new lks");
  base::Result<std::shared_ptr<LKSec>> lks = newLKSec(stream);
  if (!lks.ok()) return err = lks.error();
  {
    const oxbeam1::UID uid = GetUID();
    log.Debug("| setting uid in lks to %s", uid.String());
    (*lks)->SetUID(uid);
  }
  base::Result<LKSecDecrypted> plain = (*lks)->Decrypt(lctx, Priv.Data.span());
  if (!plain.ok()) return err = plain.error();
  // Decryption tells which generation the secret belongs to. It is put on the stream here, before
  // UnlockSecretKey may cache that stream.
  stream.SetGeneration(plain->gen);
  if (storer != nullptr) {
    base::Result<LKSecFullSecret> secret = (*lks)->GetSecret(lctx);
    if (!secret.ok()) return err = secret.error();
    // A failed store is only a warning, because the plaintext is already in hand. Failing to get
    // the secret, just above, does end the unlock.
    if (base::Error stored = storer->StoreSecret(*secret)) log.Warning("StoreSecret error: %s", stored);
  }
  return std::move(plain->plaintext);
}

base::Result<base::SecretBuffer> SecretKeyBundle::lksUnlockWithSecretRetriever(LoginContext* lctx,
                                                                               SecretRetriever& retriever) {
  TARN_ASSIGN_OR_RETURN(LKSecFullSecret secret, retriever.RetrieveSecret());
  const oxbeam1::UID uid = GetUID();
  if (uid.IsNil()) return base::NewError("no uid set in skb");
  // The stored full secret takes the place of a passphrase, so there is no stream to pass.
  auto lks = std::make_shared<LKSec>(nullptr, uid, GStrict());
  lks->SetFullSecretValue(std::move(secret));
  lks->SetGeneration(-1);
  TARN_ASSIGN_OR_RETURN(LKSecDecrypted plain, lks->Decrypt(nullptr, Priv.Data.span()));
  // Handed over only after decryption succeeded, so a wrong stored secret never reaches the login
  // context.
  if (lctx != nullptr) lctx->SetLKSec(lks);
  return std::move(plain.plaintext);
}

// Handles plain and LKSec bundles only; a Morwick bundle needs a passphrase, which a retriever
// does not supply. For a plain bundle the retriever is not asked at all.
base::Result<std::shared_ptr<GenericKey>> SecretKeyBundle::unlockSecretKeyFromSecretRetriever(
    LoginContext* lctx, SecretRetriever& retriever) {
  if (std::shared_ptr<GenericKey> key = decrypted()) return key;
  base::SecretBuffer unlocked;
  switch (Priv.Encryption) {
    case kSKBEncryptionNone:
      unlocked = base::SecretBuffer(Priv.Data.span());
      break;
    case kSKBEncryptionLKSec: {
      TARN_ASSIGN_OR_RETURN(unlocked, lksUnlockWithSecretRetriever(lctx, retriever));
      break;
    }
    default:
      return BadKeyError(
          base::Format("Can't unlock secret from secret retriever with protection type %d", Priv.Encryption));
  }
  return parseUnlocked(unlocked);
}

// Which arguments matter depends on the protection: a plain bundle uses none of them, Morwick
// takes the given cipher or makes one from the passphrase, and LKSec takes the given stream or
// stretches the passphrase. The storer is used for LKSec only.
base::Result<std::shared_ptr<GenericKey>> SecretKeyBundle::UnlockSecretKey(LoginContext* lctx,
                                                                           const std::string& passphrase,
                                                                           std::shared_ptr<Morwick> morwick,
                                                                           std::shared_ptr<PassphraseStream> stream,
                                                                           SecretStorer* storer) {
  if (std::shared_ptr<GenericKey> key = decrypted()) return key;
  base::SecretBuffer unlocked;
  switch (Priv.Encryption) {
    case kSKBEncryptionNone:
      unlocked = base::SecretBuffer(Priv.Data.span());
      break;
    case kSKBEncryptionMorwick: {
      if (!morwick) {
        TARN_ASSIGN_OR_RETURN(morwick, G().NewMorwick(base::AsBytes(passphrase), {}));
      }
      TARN_ASSIGN_OR_RETURN(unlocked, morwickUnlock(*morwick));
      break;
    }
    case kSKBEncryptionLKSec: {
      // Noted now because stream is filled in below, after which a stream passed in could not be
      // told from one made here.
      const bool given = stream != nullptr;
      if (!given) {
        base::Result<StretchResult> stretched = unverifiedPassphraseStream(lctx, passphrase);
        if (!stretched.ok()) return base::Wrap(stretched.error(), "UnlockSecretKey");
        // Stretching gives a cipher along with the stream; both are kept so that they can be
        // cached as a pair.
        morwick = stretched->morwick;
        stream = stretched->stream;
      }
      base::Result<base::SecretBuffer> plain = lksUnlock(lctx, *stream, storer);
      // Only a stream made here and proved by a successful decrypt is cached. A wrong passphrase
      // therefore never gets into the cache, and a given stream is not cached again.
      if (!plain.ok() || given) {
        G().GetLog()->Debug("| not caching passphrase stream: err = %v, ppsIn == nil? %v", plain.error(), !given);
      } else {
        TARN_RETURN_IF_ERROR(WithAccount(G(), lctx, "skb - UnlockSecretKey - CreateStreamCache",
                                         [&](LoginContext& a) { a.CreateStreamCache(morwick, stream); }));
      }
      // The decrypt error is returned only here, so that the log line above is written first.
      TARN_ASSIGN_OR_RETURN(unlocked, std::move(plain));
      break;
    }
    default:
      return BadKeyError(base::Format("Can't unlock secret with protection type %d", Priv.Encryption));
  }
  return parseUnlocked(unlocked);
}

base::Result<std::shared_ptr<GenericKey>> SecretKeyBundle::UnlockWithStoredSecret(LoginContext* lctx,
                                                                                  SecretRetriever& retriever) {
  G().GetLog()->Debug("+ UnlockWithStoredSecret()");
  base::Result<std::shared_ptr<GenericKey>> key = unlockSecretKeyFromSecretRetriever(lctx, retriever);
  G().GetLog()->Debug("- UnlockWithStoredSecret -> %s", ErrToOk(key.error()));
  return key;
}

// Tries the cheapest source first: the kept key, then the store, then the cached cipher and
// stream. Any store failure is logged and the cache gets its turn.
base::Result<std::shared_ptr<GenericKey>> SecretKeyBundle::UnlockNoPrompt(LoginContext* lctx, SecretStore* store) {
  if (std::shared_ptr<GenericKey> key = decrypted()) return key;
  logger::Logger& log = *G().GetLog();
  if (store != nullptr) {
    base::Result<std::shared_ptr<GenericKey>> key = unlockSecretKeyFromSecretRetriever(lctx, *store);
    log.Debug("| unlockSecretKeyFromSecretRetriever -> %s", ErrToOk(key.error()));
    if (key.ok()) return key;
  }
  std::shared_ptr<Morwick> morwick;
  std::shared_ptr<PassphraseStream> stream;
  // The cached pair is copied out, so the unlock itself runs after the cache request has ended.
  TARN_RETURN_IF_ERROR(WithStreamCache(G(), lctx, [&](libob::PassphraseStreamCache* c) {
    morwick = PassphraseStreamCache::Morwick(c);
    stream = PassphraseStreamCache::PassphraseStream(c);
  }));
  if (morwick || stream) {
    // The empty passphrase is a filler for the cached values, and the null storer means that
    // nothing is written to the store.
    base::Result<std::shared_ptr<GenericKey>> key = UnlockSecretKey(lctx, "", morwick, stream, nullptr);
    if (key.ok()) {
      log.Debug("| Unlocked key with cached morwick and passphrase stream");
      return key;
    }
    // A PassphraseError means the cached values don't open this bundle, so a prompt may still
    // work. Any other error goes to the caller and keeps PromptAndUnlock from prompting.
    if (!base::isType<PassphraseError>(key.error())) return key;
  } else {
    log.Debug("| No morwick or passphrase stream cached");
  }
  return ErrUnlockNotPossible();
}

base::Result<std::shared_ptr<GenericKey>> SecretKeyBundle::unlockPrompt(const SecretKeyPromptArg& arg,
                                                                        SecretStore* store, const User* owner) {
  // A recent cancel is looked up only when the caller asked for the cancel cache and brought no
  // login context.
  if (arg.LoginContext == nullptr && arg.UseCancelCache) {
    bool skip = false;
    // A failed request counts as no recent cancel.
    if (base::Error err = WithAccount(G(), nullptr, "SKB - unlockPrompt",
                                      [&](LoginContext& a) { skip = a.SkipSecretPrompt(); })) {
      G().GetLog()->Debug("| SkipSecretPrompt: %s", err);
    }
    if (skip) return SkipSecretPromptError();
  }
  // The prompt has to name the key, so a failure here ends the call before the user is asked. A
  // device key without an owner stops at this point.
  TARN_ASSIGN_OR_RETURN(std::string desc, HumanDescription(owner));
  KeyUnlocker unlocker;
  unlocker.g = &G();
  unlocker.tries = 4;
  unlocker.reason = arg.Reason;
  unlocker.keyDesc = desc;
  unlocker.which = "Oxbeam";
  unlocker.useSecretStore = store != nullptr;
  unlocker.ui = arg.SecretUI;
  // Captures by reference, which holds because Run is called within this function. Each try goes
  // through UnlockSecretKey with no cipher or stream, so the typed passphrase alone decides; the
  // store is passed on only if storeSecret is set.
  unlocker.unlocker = [&](const std::string& passphrase, bool storeSecret) {
    return UnlockSecretKey(arg.LoginContext, passphrase, nullptr, nullptr, storeSecret ? store : nullptr);
  };
  base::Result<std::shared_ptr<GenericKey>> key = unlocker.Run();
  // Records the cancel so that a later call can skip the prompt. If recording fails it is only
  // logged, and the caller still gets the InputCanceledError.
  if (!key.ok() && base::isType<InputCanceledError>(key.error()) && arg.UseCancelCache) {
    if (base::Error err = WithAccount(G(), nullptr, "SKB - unlockPrompt - input canceled",
                                      [](LoginContext& a) { a.SecretPromptCanceled(); })) {
      G().GetLog()->Debug("| SecretPromptCanceled: %s", err);
    }
  }
  return key;
}

base::Result<std::shared_ptr<GenericKey>> SecretKeyBundle::PromptAndUnlock(const SecretKeyPromptArg& arg,
                                                                           SecretStore* store, const User* owner) {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ PromptAndUnlock(%s)", arg.Reason);
  base::Result<std::shared_ptr<GenericKey>> key = UnlockNoPrompt(arg.LoginContext, store);
  // Only this one error leads to a prompt. A bundle with an unknown protection type, for example,
  // can't be helped by a passphrase.
  if (!key.ok() && key.error() == ErrUnlockNotPossible()) key = unlockPrompt(arg, store, owner);
  log.Debug("- PromptAndUnlock -> %s", ErrToOk(key.error()));
  return key;
}

}  // namespace libob
