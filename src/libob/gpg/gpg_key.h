// GPGKey: a PGP secret key that only the user's GPG program holds. It stands
// where a GenericKey is wanted but can only sign, through the connected
// command-line client's delegate or by running GPG here.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "libob/globals/global_context.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "libob/pgp/key_bundle.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/ui.h"

namespace libob {

// The GPG delegate of a connected client; signing is what keys here ask of it.
class GPGUI {
 public:
  virtual ~GPGUI() = default;
  // The armoured signature of arg.Msg by the key with arg.Fingerprint.
  virtual base::Result<std::string> Sign(const base::Context& ctx, const oxbeam1::SignArg& arg) = 0;
};

class GPGKey : public GenericKey, public Contextified {
 public:
  // Without a context, the process-wide one's GPG client signs.
  GPGKey(PGPFingerprint fp, oxbeam1::KID kid, std::shared_ptr<GPGUI> ui = nullptr,
         oxbeam1::ClientType ct = oxbeam1::ClientType::NONE, GlobalContext* g = nullptr)
      : Contextified(g), fp_(fp), kid_(std::move(kid)), ui_(std::move(ui)), ct_(ct) {}

  bool CanDecrypt() const override { return false; }
  bool CanEncrypt() const override { return false; }
  bool CanSign() const override { return true; }
  base::Error CheckSecretKey() const override { return {}; }
  base::Result<DecryptedMessage> DecryptFromString(std::string_view ciphertext) const override;
  // Empty: a GPG-held key has no text of its own here.
  std::string Encode() const override { return {}; }
  base::Result<std::string> EncryptToString(std::span<const uint8_t> plaintext,
                                            const GenericKey* sender) const override;
  base::Result<ExportedKeys> ExportPublicAndPrivate() const override;
  AlgoType GetAlgoType() const override { return 0; }
  oxbeam1::BinaryKID GetBinaryKID() const override { return kid_.ToBinaryKID(); }
  oxbeam1::KID GetKID() const override { return kid_; }
  std::optional<PGPFingerprint> GetFingerprintP() const override { return fp_; }
  bool HasSecretKey() const override { return true; }
  base::Result<NaclSecretBoxKey> SecretSymmetricKey(const EncryptionReason& reason) const override;
  // The signature ID is the SHA-256 of the payload, so it does not depend on
  // which signature GPG made.
  base::Result<SignedString> SignToString(std::span<const uint8_t> msg) const override;
  std::string VerboseDescription() const override { return {}; }
  base::Result<oxbeam1::SigID> VerifyString(const base::Context& ctx, std::string_view sig,
                                            std::span<const uint8_t> msg) const override;
  base::Result<VerifiedPayload> VerifyStringAndExtract(const base::Context& ctx,
                                                       std::string_view sig) const override;

 private:
  base::Result<std::string> Sign(std::span<const uint8_t> msg) const;

  PGPFingerprint fp_;
  oxbeam1::KID kid_;
  std::shared_ptr<GPGUI> ui_;
  oxbeam1::ClientType ct_;
};

// Lets `bundle` sign through the GPG program when it cannot by itself: its
// fallback becomes a GPGKey for its primary key with no UI and no context.
void InitGPGKey(PGPKeyBundle& bundle);

}  // namespace libob
