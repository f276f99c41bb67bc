// A key bundle's generic-key operations: it signs (falling back to the key
// set for it when it cannot) and verifies, and it never encrypts.
#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/globals/global_context.h"
#include "libob/pgp/key_bundle.h"
#include "libob/pgp/parsed_sig.h"
#include "libob/pgp/simple_sign.h"
#include "libob/prompts/key_unlocker.h"
#include "logger/logger.h"

namespace libob {
namespace {

// KeyUnlocker gets this as its limit on attempts: after five bad passphrases Unlock returns an
// error and the key stays locked, even if a sixth answer would have been right.
constexpr int kUnlockTries = 5;
// Matched as the end of Decrypt's message, so text in front of it does no harm. If the decrypting
// code words this failure differently, a mistyped passphrase no longer becomes a PassphraseError.
constexpr std::string_view kChecksumFailure = "private key checksum failure";

bool IsEncrypted(const std::shared_ptr<packet::PrivateKey>& key) { return key != nullptr && key->Encrypted; }

// A private key object may exist without its secret, as with a stub, so a null test alone doesn't
// show that key material is present.
bool HoldsSecret(const std::shared_ptr<packet::PrivateKey>& key) { return key != nullptr && key->HasSecret(); }

// A wrong passphrase shows as a checksum failure; that alone asks again.
base::Error unlockPrivateKey(packet::PrivateKey* key, std::span<const uint8_t> passphrase) {
  // A key that is absent or already open counts as success. This lets a later attempt pass over a
  // primary key opened earlier and go on to a subkey that is still locked.
  if (key == nullptr || !key->Encrypted) return {};
  base::Error err = key->Decrypt(passphrase);
  if (err && err.Message().ends_with(kChecksumFailure)) return base::Error(std::make_shared<PassphraseError>());
  return err;
}

base::Bytes Bytes(const streams::BufferWriter& buf) { return base::Bytes(buf.bytes().begin(), buf.bytes().end()); }

}  // namespace

bool PGPKeyBundle::HasSecretKey() const { return Entity->PrivateKey != nullptr; }
// Goes by the primary key's Encrypted flag and doesn't look for the secret itself, so an
// unencrypted stub counts as well. CheckSecretKey is the stricter test.
bool PGPKeyBundle::CanSign() const {
  return (HasSecretKey() && !Entity->PrivateKey->Encrypted) || GPGFallbackKey != nullptr;
}
bool PGPKeyBundle::CanDecrypt() const { return false; }
bool PGPKeyBundle::CanEncrypt() const { return false; }

base::Error PGPKeyBundle::CheckSecretKey() const {
  if (!HasSecretKey()) return base::Error(std::make_shared<NoSecretKeyError>());
  // Tested before the fallback is considered: a locked primary key is an error here even when
  // GPGFallbackKey is set, although CanSign then returns true.
  if (Entity->PrivateKey->Encrypted) {
    return base::Error(std::make_shared<BadKeyError>("PGP key material should be unencrypted"));
  }
  if (HoldsSecret(Entity->PrivateKey) || GPGFallbackKey != nullptr) return {};
  // With a stub as primary and no fallback, one subkey that holds its secret is enough.
  for (const openpgp::Subkey& sub : Entity->Subkeys) {
    if (HoldsSecret(sub.PrivateKey)) return {};
  }
  return base::Error(std::make_shared<BadKeyError>("no private key material or GPGKey"));
}

base::Error PGPKeyBundle::CheckFingerprint(const std::optional<PGPFingerprint>& fp) const {
  // No expected fingerprint means that no PGP key was expected at all, which gets a different
  // error from a mismatch.
  if (!fp) return base::Error(std::make_shared<UnexpectedKeyError>());
  if (GetFingerprint() == *fp) return {};
  return base::Error(std::make_shared<BadFingerprintError>(GetFingerprint(), *fp));
}

base::Result<DecryptedMessage> PGPKeyBundle::DecryptFromString(std::string_view) const {
  return base::Error(std::make_shared<KeyCannotDecryptError>());
}

base::Result<std::string> PGPKeyBundle::EncryptToString(std::span<const uint8_t>, const GenericKey*) const {
  return base::Error(std::make_shared<KeyCannotEncryptError>());
}

base::Result<NaclSecretBoxKey> PGPKeyBundle::SecretSymmetricKey(const EncryptionReason&) const {
  // Built with a value as well as an error, so callers must look at the error and not take the
  // presence of a value as success.
  return base::Result<NaclSecretBoxKey>(NaclSecretBoxKey(), base::Error(std::make_shared<KeyCannotEncryptError>()));
}

base::Result<ExportedKeys> PGPKeyBundle::ExportPublicAndPrivate() const {
  streams::BufferWriter pub;
  streams::BufferWriter priv;
  // A generated key makes its self-signatures afresh when written privately;
  // written first, its public form carries the same ones.
  if (Generated) {
    TARN_RETURN_IF_ERROR(SerializePrivate(priv));
    TARN_RETURN_IF_ERROR(Entity->Serialize(pub));
  } else {
    TARN_RETURN_IF_ERROR(Entity->Serialize(pub));
    TARN_RETURN_IF_ERROR(SerializePrivate(priv));
  }
  ExportedKeys out{Bytes(pub), SecretBuffer(priv.bytes().begin(), priv.bytes().end())};
  // The wipe has to come after the copy into `out`; done earlier, it would export overwritten
  // bytes.
  base::SecureWipe(priv.bytes().data(), priv.bytes().size());
  return out;
}

base::Result<SignedString> PGPKeyBundle::SignToString(std::span<const uint8_t> msg) const {
  base::Result<SimpleSignature> sig = SimpleSign(msg, *this);
  // Whatever made SimpleSign fail, a missing, locked or stub key included, the fallback gets the
  // same message. Its result is then final: if it fails too, its error is returned and the first
  // one is dropped.
  if (!sig.ok() && GPGFallbackKey != nullptr) return GPGFallbackKey->SignToString(msg);
  if (!sig.ok()) return sig.error();
  return SignedString{std::move(sig->armored), sig->id};
}

base::Result<VerifiedPayload> PGPKeyBundle::VerifyStringAndExtract(const base::Context& ctx,
                                                                   std::string_view sig) const {
  TARN_ASSIGN_OR_RETURN(ParsedSig parsed, PGPOpenSig(sig));
  // The payload leaves this method only after Verify has succeeded; on failure the key and the
  // signature go to the debug log and the caller gets just the error.
  if (base::Error err = parsed.Verify(*this)) {
    std::shared_ptr<logger::Logger> log = G().GetLog();
    log->CDebugf(ctx, "Failing key----------\n%s", Encode());
    log->CDebugf(ctx, "Failing sig----------\n%s", sig);
    return err;
  }
  return VerifiedPayload{std::move(parsed.LiteralData), parsed.ID()};
}

base::Result<oxbeam1::SigID> PGPKeyBundle::VerifyString(const base::Context& ctx, std::string_view sig,
                                                        std::span<const uint8_t> msg) const {
  TARN_ASSIGN_OR_RETURN(VerifiedPayload got, VerifyStringAndExtract(ctx, sig));
  // The comparison takes both ends of both ranges, so a difference in length fails too: a signed
  // "abc" matches neither "ab" nor an empty message.
  if (!std::equal(got.payload.begin(), got.payload.end(), msg.begin(), msg.end())) {
    return base::Error(std::make_shared<BadSigError>("wrong payload"));
  }
  return got.id;
}

base::Error PGPKeyBundle::Unlock(GlobalContext& g, const std::string& reason, SecretUI* ui) {
  bool encrypted = IsEncrypted(Entity->PrivateKey);
  // Subkeys count as well, since a stub primary isn't encrypted while a subkey beneath it may be.
  for (const openpgp::Subkey& sub : Entity->Subkeys) encrypted = encrypted || IsEncrypted(sub.PrivateKey);
  if (!encrypted) {
    g.GetLog()->Debug("Key is not encrypted, skipping Unlock.");
    return {};
  }
  KeyUnlocker unlocker{
      .g = &g,
      .tries = kUnlockTries,
      .reason = reason,
      .keyDesc = VerboseDescription(),
      .which = "PGP",
      .useSecretStore = false,
      .ui = ui,
      .unlocker = [this](const std::string& passphrase, bool) -> base::Result<std::shared_ptr<GenericKey>> {
        const std::span<const uint8_t> bytes = base::AsBytes(passphrase);
        // The same passphrase is tried on the primary key and then on the subkeys, and the first
        // failure ends the attempt. Keys opened before that failure stay open.
        TARN_RETURN_IF_ERROR(unlockPrivateKey(Entity->PrivateKey.get(), bytes));
        for (openpgp::Subkey& sub : Entity->Subkeys) {
          TARN_RETURN_IF_ERROR(unlockPrivateKey(sub.PrivateKey.get(), bytes));
        }
        // The bundle itself, not owned: the caller holds it for the run.
        return std::shared_ptr<GenericKey>(std::shared_ptr<GenericKey>(), this);
      },
  };
  return unlocker.Run().error();
}

}  // namespace libob
