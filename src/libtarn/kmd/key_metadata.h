// KeyMetadata: the view of one revision that key lookups take: its folder,
// key generations, per-device key entries and handle. The working record and
// its read-only and immutable wrappers implement it. Read-only; safe from
// any task once the revision is shared.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/encrypted_data.h"
#include "libtarn/kmd/server_half_id.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"
#include "tlf/id.h"

namespace libtarn {

class TeamMembershipChecker;
class TlfHandle;

// What a device needs to rebuild a generation's crypt key.
struct TLFCryptKeyParams {
  tarncrypto::TLFEphemeralPublicKey ePubKey;
  EncryptedTLFCryptKeyClientHalf clientHalf;
  TLFCryptKeyServerHalfID serverHalfID;
  // False when the user or the device has no entry.
  bool found = false;
};

class KeyMetadata {
 public:
  virtual ~KeyMetadata() = default;

  // The crypt key of an older generation, where the format keeps them.
  virtual base::Result<tarncrypto::TLFCryptKey> GetHistoricTLFCryptKey(
      const CryptoCommon& crypto, KeyGen keyGen, const tarncrypto::TLFCryptKey& currentKey) const = 0;
  virtual base::Result<TLFCryptKeyParams> GetTLFCryptKeyParams(KeyGen keyGen, const oxbeam1::UID& user,
                                                               const tarncrypto::CryptPublicKey& key) const = 0;
  virtual const TlfHandle& GetTlfHandle() const = 0;
  // Whether the user has a device in the latest generation.
  virtual base::Result<bool> HasKeyForUser(const oxbeam1::UID& user) const = 0;
  virtual base::Result<bool> IsWriter(const base::Context& ctx, TeamMembershipChecker& checker,
                                      const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key) const = 0;
  virtual KeyGen LatestKeyGeneration() const = 0;
  virtual bool StoresHistoricTLFCryptKeys() const = 0;
  virtual tlf::ID TlfID() const = 0;
};

}  // namespace libtarn
