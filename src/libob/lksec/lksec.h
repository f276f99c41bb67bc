// Local key security: the secret keys of the local keyring are sealed in a
// NaCl secret box under the full secret, the XOR of a passphrase-derived
// client half and a random server half that the server keeps per device.
// A box that does not open with the full secret is tried with the full secret
// remasked by each device's server half, for keys sealed under such a mask.
#pragma once

#include <optional>
#include <span>

#include "base/nullable.h"
#include "base/result.h"
#include "base/secret_buffer.h"
#include "libob/globals/global_context.h"
#include "libob/globals/login_context.h"
#include "libob/lksec/passphrase_stream.h"
#include "libob/lkshalves/halves.h"
#include "libob/syncer/server_keys.h"

namespace libob {

struct LKSecDecrypted {
  base::SecretBuffer plaintext;
  PassphraseGeneration gen = 0;
  // The server half that had to be mixed in; absent when the full secret opened it.
  LKSecServerHalf erroneousMask;
};

struct LKSecRepaired {
  base::SecretBuffer plaintext;
  LKSecServerHalf erroneousMask;
};

class LKSec : public Contextified {
 public:
  // With a stream, its client half and generation.
  LKSec(const PassphraseStream* stream, oxbeam1::UID uid, GlobalContext* g);

  void SetUID(oxbeam1::UID uid) { uid_ = std::move(uid); }
  void SetClientHalf(LKSecClientHalf c) { clientHalf_ = std::move(c); }
  void SetServerHalf(LKSecServerHalf s) { serverHalf_ = std::move(s); }
  // Stores the full secret itself (from the secret store).
  void SetFullSecretValue(LKSecFullSecret f) { secret_ = std::move(f); }
  void SetGeneration(PassphraseGeneration gen) { ppGen_ = gen; }
  PassphraseGeneration Generation() const { return ppGen_; }
  const LKSecServerHalf& GetServerHalf() const { return serverHalf_; }
  const LKSecServerHalf& ServerHalf() const { return serverHalf_; }
  const LKSecClientHalf& ClientHalf() const { return clientHalf_; }

  // The stored secret, else server half XOR client half (not stored), else absent.
  LKSecFullSecret FullSecret() const;
  // Stores server half XOR client half; both must be present.
  void SetFullSecret();
  base::Result<LKSecClientHalf> ComputeClientHalf() const;
  base::Error GenerateServerHalf();

  base::Error Load(LoginContext* lctx);
  base::Error LoadServerHalf(LoginContext* lctx);
  base::Result<DeviceKeyMap> LoadServerDetails(LoginContext* lctx);
  base::Result<LKSecFullSecret> GetSecret(LoginContext* lctx);

  base::Result<base::Bytes> Encrypt(std::span<const uint8_t> plaintext);
  base::Result<LKSecDecrypted> Decrypt(LoginContext* lctx, std::span<const uint8_t> ciphertext);
  base::Result<LKSecRepaired> decryptForBug3964Repair(std::span<const uint8_t> ciphertext,
                                                      const DeviceKeyMap& devices);

  // The client half sealed to `key` with no sender, for account recovery.
  base::Result<std::string> EncryptClientHalfRecovery(const GenericKey& key) const;

  // FullSecret XOR the server half, to exercise the recovery.
  LKSecFullSecret CorruptedFullSecretForBug3964Testing(const LKSecServerHalf& s) const;

 private:
  base::Error load(LoginContext* lctx);
  base::Result<DeviceKeyMap> apiServerHalf(LoginContext* lctx, const oxbeam1::DeviceID& device);
  // The devices of an up-to-date secret syncer, none when it holds no keys:
  // through `lctx`, or without one as an account request of the login state.
  base::Result<std::optional<DeviceKeyMap>> loadServerDevices(LoginContext* lctx);
  base::Result<LKSecRepaired> tryAllDevicesForBug3964Recovery(const DeviceKeyMap& devices,
                                                              std::span<const uint8_t> box,
                                                              std::span<const uint8_t, 24> nonce);

  LKSecServerHalf serverHalf_;
  LKSecClientHalf clientHalf_;
  LKSecFullSecret secret_;
  PassphraseGeneration ppGen_ = 0;
  oxbeam1::UID uid_;
};

}  // namespace libob
