// KeyOps: how the key manager reaches the server halves of folder keys. A
// fetched half is checked against its ID before it is handed out. Any task
// may call it.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/md/key_bundle.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"

namespace libtarn {

class KeyOps {
 public:
  virtual ~KeyOps() = default;

  virtual base::Error DeleteTLFCryptKeyServerHalf(const base::Context& ctx, const oxbeam1::UID& uid,
                                                  const tarncrypto::CryptPublicKey& key,
                                                  const TLFCryptKeyServerHalfID& serverHalfID) = 0;
  // The zero half with any error.
  virtual base::Result<tarncrypto::TLFCryptKeyServerHalf> GetTLFCryptKeyServerHalf(
      const base::Context& ctx, const TLFCryptKeyServerHalfID& serverHalfID,
      const tarncrypto::CryptPublicKey& cryptPublicKey) = 0;
  virtual base::Error PutTLFCryptKeyServerHalves(const base::Context& ctx,
                                                 const UserDeviceKeyServerHalves& keyServerHalves) = 0;
};

}  // namespace libtarn
