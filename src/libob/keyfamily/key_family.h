// KeyFamily: every public key the server lists for a user, parsed from the
// "public_keys" object of the user record. It knows keys, not their standing;
// ComputedKeyFamilyStandard joins it with what the sig chain says. Built once
// per loaded user; not locked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "libob/globals/global_context.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "protocol/oxbeam1/kid.h"

namespace jsonw {
class Wrapper;
}

namespace libob {

// Every version the server holds of one PGP key: they share a KID and differ
// in signatures and user IDs.
struct PGPKeySet : Contextified {
  using Contextified::Contextified;

  // All versions merged, with revocations stripped.
  std::shared_ptr<GenericKey> PermissivelyMergedKey;
  std::map<std::string, std::shared_ptr<GenericKey>> KeysByHash;

  base::Error addKey(std::shared_ptr<GenericKey> key);
};

struct FingerprintLess {
  bool operator()(const PGPFingerprint& a, const PGPFingerprint& b) const { return a.bytes() < b.bytes(); }
};

struct KeyFamily : Contextified {
  using Contextified::Contextified;

  std::map<PGPFingerprint, oxbeam1::KID, FingerprintLess> pgp2kid;
  std::map<oxbeam1::KID, PGPFingerprint> kid2pgp;
  std::set<oxbeam1::KID> AllKIDs;
  std::map<oxbeam1::KID, std::shared_ptr<PGPKeySet>> PGPKeySets;
  std::map<oxbeam1::KID, std::shared_ptr<GenericKey>> SingleKeys;
  std::vector<std::string> BundlesForTesting;

  // A key made on this device while its chain grows.
  base::Error LocalDelegate(std::shared_ptr<GenericKey> key);
  std::shared_ptr<KeyFamily> ShallowCopy() const;
};

// A bad key text is logged and skipped; a null value fails.
base::Result<std::shared_ptr<KeyFamily>> ParseKeyFamily(GlobalContext& g, const jsonw::Wrapper& w);

// The same with another reader of key texts (ParseGenericKey above).
using KeyTextParser = std::function<base::Result<ParsedKey>(std::string_view)>;
base::Result<std::shared_ptr<KeyFamily>> ParseKeyFamilyWith(GlobalContext& g, const jsonw::Wrapper& w,
                                                            const KeyTextParser& parse);

}  // namespace libob
