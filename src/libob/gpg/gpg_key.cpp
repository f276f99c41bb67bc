/*
 * Lets a key held by the GPG program stand in as a GenericKey: signing is passed on, and the
 * operations it cannot do return errors. SignToString hands the payload to Sign, which picks the
 * client's delegate or a local GPG run by the client type, then pairs the signature with an ID
 * hashed from the payload. InitGPGKey hangs such a key on a bundle as its fallback.
 */
#include "libob/gpg/gpg_key.h"

#include "crypto/hashes/hashes.h"
#include "libob/errors/gpg_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/gpg/gpg_cli.h"
#include "protocol/oxbeam1/sig_id.h"

namespace libob {

base::Result<DecryptedMessage> GPGKey::DecryptFromString(std::string_view) const {
  return base::NewError("DecryptFromString not implemented");
}

base::Result<std::string> GPGKey::EncryptToString(std::span<const uint8_t>, const GenericKey*) const {
  return base::NewError("EncryptToString not implemented");
}

base::Result<ExportedKeys> GPGKey::ExportPublicAndPrivate() const {
  return base::NewError("ExportPublicAndPrivate not implemented for GPGKey");
}

base::Result<NaclSecretBoxKey> GPGKey::SecretSymmetricKey(const EncryptionReason&) const {
  // The two-part form sends a default-made key along with the error, so callers must look at the
  // error, not at whether a key is there.
  return {NaclSecretBoxKey(), base::Error(std::make_shared<KeyCannotEncryptError>())};
}

base::Result<oxbeam1::SigID> GPGKey::VerifyString(const base::Context&, std::string_view,
                                                  std::span<const uint8_t>) const {
  return base::NewError("VerifyString not implemented");
}

base::Result<VerifiedPayload> GPGKey::VerifyStringAndExtract(const base::Context&, std::string_view) const {
  return base::NewError("VerifyStringAndExtract not implemented");
}

base::Result<std::string> GPGKey::Sign(std::span<const uint8_t> msg) const {
  std::shared_ptr<logger::Logger> log = G().GetLog();
  if (ct_ == oxbeam1::ClientType::CLI) {
    log->Debug("| GPGKey reverse delegate to CLI");
    // A CLI client without a delegate fails here; it does not fall through to the local program.
    if (!ui_) return base::NewError("no GPG delegate to sign with");
    const auto& fp = fp_.bytes();
    return ui_->Sign(base::Context::Background(),
                     {.Msg = base::Bytes(msg.data(), msg.size()), .Fingerprint = base::Bytes(fp.data(), fp.size())});
  }
  log->Debug("| GPGKey sign in-process; let's hope for the best!");
  std::shared_ptr<GpgCLI> gpg = std::dynamic_pointer_cast<GpgCLI>(G().GetGpgClient());
  // The cast gives null both for no client and for a client that is not a GpgCLI, so one check
  // covers both.
  if (!gpg) return base::Error(std::make_shared<GPGUnavailableError>());
  return gpg->Sign(fp_, msg);
}

base::Result<SignedString> GPGKey::SignToString(std::span<const uint8_t> msg) const {
  std::shared_ptr<logger::Logger> log = G().GetLog();
  log->Debug("+ GPGKey Signing %s", std::string_view(reinterpret_cast<const char*>(msg.data()), msg.size()));
  base::Result<std::string> sig = Sign(msg);
  if (!sig.ok()) {
    log->Debug("- GPGKey Signing -> %s", sig.error());
    return sig.error();
  }
  base::Result<oxbeam1::SigID> id = oxbeam1::SigIDFromSlice(hashes::Digest(hashes::Kind::kSHA256, msg));
  log->Debug("- GPGKey Signing -> %s", id.error());
  if (!id.ok()) return id.error();
  return SignedString{std::move(*sig), *id};
}

void InitGPGKey(PGPKeyBundle& bundle) {
  // The client type stays NONE, so this key takes the in-process path in Sign. An earlier fallback
  // is replaced.
  bundle.GPGFallbackKey = std::make_shared<GPGKey>(bundle.GetFingerprint(), bundle.GetKID());
}

}  // namespace libob
