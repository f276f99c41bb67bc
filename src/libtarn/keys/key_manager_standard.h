// KeyManagerStandard: the folder crypt keys, rebuilt from the client half that
// the metadata boxes for a device and the server half that the key server
// keeps, or taken from the key cache; public folders use the one public key
// and team folders the team's keys. Fetches every component from the registry
// on each use and keeps no state of its own, so any number of tasks may call
// it. The registry must outlive it. Every failure gives the zero key.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "libtarn/data/session_info.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/kmd/server_half_id.h"

namespace logger {
class Logger;
}

namespace libtarn {

class Config;
class KeyMetadata;

using getTLFCryptKeyFlags = uint8_t;
// Any device key of the current user that the local service can use.
inline constexpr getTLFCryptKeyFlags getTLFCryptKeyAnyDevice = 1;
inline constexpr getTLFCryptKeyFlags getTLFCryptKeyDoCache = 2;
// Lets the service ask for a paper key; only with any-device.
inline constexpr getTLFCryptKeyFlags getTLFCryptKeyPromptPaper = 4;

// What a device's entry in the key bundles opens to.
struct TLFCryptKeyHalves {
  tarncrypto::TLFCryptKeyClientHalf clientHalf;
  TLFCryptKeyServerHalfID serverHalfID;
  tarncrypto::CryptPublicKey cryptPublicKey;
};

class KeyManagerStandard : public KeyManager {
 public:
  explicit KeyManagerStandard(Config& config);

  // The block pointer's generation, cached.
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForBlockDecryption(const base::Context& ctx,
                                                                         const KeyMetadata& kmd,
                                                                         const BlockPointer& ptr) override;
  // The latest generation, by the current device, not cached.
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForEncryption(const base::Context& ctx,
                                                                    const KeyMetadata& kmd) override;
  // By any of the user's devices, cached.
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForMDDecryption(const base::Context& ctx,
                                                                      const KeyMetadata& kmdToDecrypt,
                                                                      const KeyMetadata& kmdWithKeys) override;
  // Stops at the first failure and gives the keys before it with the error.
  base::Result<std::vector<tarncrypto::TLFCryptKey>> GetTLFCryptKeyOfAllGenerations(
      const base::Context& ctx, const KeyMetadata& kmd) override;
  base::Result<RekeyOutcome> Rekey(const base::Context& ctx, RootMetadata& md, bool promptPaper) override;

  // The key of one generation of the folder `kmd` describes.
  base::Result<tarncrypto::TLFCryptKey> getTLFCryptKey(const base::Context& ctx, const KeyMetadata& kmd,
                                                       KeyGen keyGen, getTLFCryptKeyFlags flags);

 private:
  base::Result<tarncrypto::TLFCryptKey> getTLFCryptKeyUsingCurrentDevice(const base::Context& ctx,
                                                                         const KeyMetadata& kmd, KeyGen keyGen,
                                                                         bool cache);
  base::Result<tarncrypto::TLFCryptKey> getTeamTLFCryptKey(const base::Context& ctx, const KeyMetadata& kmd,
                                                           KeyGen keyGen, getTLFCryptKeyFlags flags);
  base::Result<tarncrypto::TLFCryptKey> getUnmaskedKey(const base::Context& ctx, const KeyMetadata& kmd,
                                                       KeyGen keyGen, const SessionInfo& session,
                                                       getTLFCryptKeyFlags flags);
  base::Result<TLFCryptKeyHalves> getTLFCryptKeyParams(const base::Context& ctx, const KeyMetadata& kmd,
                                                       KeyGen keyGen, const oxbeam1::UID& uid,
                                                       const libob::NormalizedUsername& username,
                                                       getTLFCryptKeyFlags flags);
  base::Result<TLFCryptKeyHalves> getTLFCryptKeyParamsAnyDevice(const base::Context& ctx, const KeyMetadata& kmd,
                                                                KeyGen keyGen, const oxbeam1::UID& uid,
                                                                const libob::NormalizedUsername& username,
                                                                bool promptPaper);
  base::Result<tarncrypto::TLFCryptKey> unmaskTLFCryptKey(const base::Context& ctx, const TLFCryptKeyHalves& halves);

  Config& config_;
  std::shared_ptr<logger::Logger> log_;
};

std::shared_ptr<KeyManager> NewKeyManagerStandard(Config& config);

}  // namespace libtarn
