// What an identify reads of the user it identifies: the eldest key, the
// active PGP keys and their fingerprints, and the identity table. The loaded
// user answers it through IdentifyUserOf.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "libob/idtable/identity_table.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "protocol/oxbeam1/kid.h"

namespace libob {

class UserStandard;

class IdentifyUser {
 public:
  virtual ~IdentifyUser() = default;
  virtual oxbeam1::KID GetEldestKID() const = 0;
  // In the order of the user's key family.
  virtual std::vector<oxbeam1::KID> GetActivePGPKIDs(bool sibkeys_only) const = 0;
  // None when the user's key family knows no fingerprint for the key.
  virtual std::optional<PGPFingerprint> GetPGPFingerprint(const oxbeam1::KID& kid) const = 0;
  // None when the user has no table.
  virtual std::shared_ptr<IdentityTable> GetIDTable() const = 0;
};

std::shared_ptr<IdentifyUser> IdentifyUserOf(std::shared_ptr<const UserStandard> user);

}  // namespace libob
