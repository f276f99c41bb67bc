// KeyOpsStandard: the key operations over the registry's key server. Every
// fetched half is checked against its ID for the current user and the named
// device before it is handed out. Holds no state; any task may call it. The
// registry must outlive it.
#pragma once

#include "libtarn/keys/key_ops.h"

namespace libtarn {

class Config;

class KeyOpsStandard : public KeyOps {
 public:
  explicit KeyOpsStandard(Config& config) : config_(config) {}

  base::Error DeleteTLFCryptKeyServerHalf(const base::Context& ctx, const oxbeam1::UID& uid,
                                          const tarncrypto::CryptPublicKey& key,
                                          const TLFCryptKeyServerHalfID& serverHalfID) override;
  base::Result<tarncrypto::TLFCryptKeyServerHalf> GetTLFCryptKeyServerHalf(
      const base::Context& ctx, const TLFCryptKeyServerHalfID& serverHalfID,
      const tarncrypto::CryptPublicKey& cryptPublicKey) override;
  base::Error PutTLFCryptKeyServerHalves(const base::Context& ctx,
                                         const UserDeviceKeyServerHalves& keyServerHalves) override;

 private:
  Config& config_;
};

}  // namespace libtarn
