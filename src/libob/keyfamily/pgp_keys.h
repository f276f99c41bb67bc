// What the key family asks of PGP keys: their full hash, a copy without
// revocations, merging two versions and the user's identity in them. The PGP
// package installs its operations at start-up (as it installs its key parser);
// until then PGP keys have no hash and so join no key set.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "libob/naclwrap/generic_key.h"

namespace libob {

// The self-signature times of an identity, Unix seconds; `etime` 0 without a
// key lifetime.
struct IdentityTimes {
  int64_t ctime = 0;
  int64_t etime = 0;
};

class PGPKeyOps {
 public:
  virtual ~PGPKeyOps() = default;
  virtual base::Result<std::string> FullHash(const GenericKey& key) const = 0;
  virtual std::shared_ptr<GenericKey> StripRevocations(const GenericKey& key) const = 0;
  // Folds `other`, another version of the same key, into `into`.
  virtual void MergeKey(GenericKey& into, const GenericKey& other) const = 0;
  // The identity of the user's name at the service's e-mail domain.
  virtual std::optional<IdentityTimes> CheckOxbeamIdentity(const GenericKey& key,
                                                           std::string_view username) const = 0;
  virtual bool FindOxbeamEmail(const GenericKey& key, std::string_view username) const = 0;
};

// Replaces the installed operations; null restores the ones that know no key.
void InstallPGPKeyOps(std::shared_ptr<const PGPKeyOps> ops);
std::shared_ptr<const PGPKeyOps> GetPGPKeyOps();

bool IsPGPKey(const GenericKey& key);

}  // namespace libob
