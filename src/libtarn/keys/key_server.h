// KeyServer: where the server halves of folder keys are kept, by server-half
// ID. Any task may call it; after Shutdown every call fails.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/md/key_bundle.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"

namespace libtarn {

class KeyServer {
 public:
  virtual ~KeyServer() = default;

  virtual base::Error DeleteTLFCryptKeyServerHalf(const base::Context& ctx, const oxbeam1::UID& uid,
                                                  const tarncrypto::CryptPublicKey& key,
                                                  const TLFCryptKeyServerHalfID& serverHalfID) = 0;
  // Only the half stored for the current user and the named device.
  virtual base::Result<tarncrypto::TLFCryptKeyServerHalf> GetTLFCryptKeyServerHalf(
      const base::Context& ctx, const TLFCryptKeyServerHalfID& serverHalfID,
      const tarncrypto::CryptPublicKey& cryptPublicKey) = 0;
  virtual base::Error PutTLFCryptKeyServerHalves(const base::Context& ctx,
                                                 const UserDeviceKeyServerHalves& keyServerHalves) = 0;
  // Idempotent.
  virtual void Shutdown() = 0;
};

}  // namespace libtarn
