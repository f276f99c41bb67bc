/*
 * Turns a list of public key texts into a KeyFamily. Each text goes through the parser, then
 * AddParsedKey sorts the result: a key with a fingerprint joins the PGPKeySet of its KID, where
 * addKey files it by full hash and merges it, and a key without one goes to SingleKeys. A bad
 * record or list shape ends the parse, while trouble with one key is logged and the loop goes on.
 */
#include "libob/keyfamily/key_family.h"

#include "jsonw/wrapper.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyfamily/pgp_keys.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {

base::Error PGPKeySet::addKey(std::shared_ptr<GenericKey> key) {
  std::shared_ptr<const PGPKeyOps> ops = GetPGPKeyOps();
  // Hashing comes first, so a version without a full hash returns before the set has changed.
  base::Result<std::string> hash = ops->FullHash(*key);
  if (!hash.ok()) return hash.error();
  G().GetLog()->Debug("adding PGP kid %s with full hash %s", key->GetKID(), *hash);
  // Holds the key as received; a second version with the same hash replaces the first.
  KeysByHash[*hash] = key;
  std::shared_ptr<GenericKey> stripped = ops->StripRevocations(*key);
  if (stripped == nullptr) return base::NewError("cannot strip the revocations of a PGP key");
  if (PermissivelyMergedKey == nullptr) {
    PermissivelyMergedKey = std::move(stripped);
  } else {
    // Merges into the stripped key kept from the first version, so the entries of KeysByHash are
    // not the target.
    ops->MergeKey(*PermissivelyMergedKey, *stripped);
  }
  return {};
}

base::Error KeyFamily::LocalDelegate(std::shared_ptr<GenericKey> key) {
  oxbeam1::KID kid = key->GetKID();
  // Only pgp2kid learns the fingerprint. Even a PGP key goes to SingleKeys here, and kid2pgp,
  // AllKIDs and PGPKeySets stay as they were.
  if (std::optional<PGPFingerprint> fp = key->GetFingerprintP()) pgp2kid[*fp] = kid;
  SingleKeys[kid] = std::move(key);
  return {};
}

// The copy has its own maps but points to the same keys and PGPKeySets, so addKey on a shared set
// shows in both families. BundlesForTesting is not carried over.
std::shared_ptr<KeyFamily> KeyFamily::ShallowCopy() const {
  auto out = std::make_shared<KeyFamily>(&G());
  out->pgp2kid = pgp2kid;
  out->kid2pgp = kid2pgp;
  out->AllKIDs = AllKIDs;
  out->PGPKeySets = PGPKeySets;
  out->SingleKeys = SingleKeys;
  return out;
}

namespace {

void AddParsedKey(KeyFamily& kf, std::shared_ptr<GenericKey> key) {
  // Read now, because key is moved away before the KID goes into AllKIDs.
  oxbeam1::KID kid = key->GetKID();
  if (std::optional<PGPFingerprint> fp = key->GetFingerprintP()) {
    std::shared_ptr<PGPKeySet>& set = kf.PGPKeySets[kid];
    // Only the first version of a KID creates the set and writes the two fingerprint maps.
    if (set == nullptr) {
      set = std::make_shared<PGPKeySet>(&kf.G());
      kf.pgp2kid[*fp] = kid;
      kf.kid2pgp[kid] = *fp;
    }
    // A version without a full hash stays out of the set; the family is
    // still built.
    if (base::Error err = set->addKey(std::move(key))) {
      kf.G().GetLog()->Debug("| PGP key %s left out of its set: %s", kid, err.Message());
    }
  } else {
    kf.SingleKeys[kid] = std::move(key);
  }
  // Runs even when addKey failed, so the KID is listed although its set may hold no version.
  kf.AllKIDs.insert(kid);
}

}  // namespace

base::Result<std::shared_ptr<KeyFamily>> ParseKeyFamily(GlobalContext& g, const jsonw::Wrapper& w) {
  return ParseKeyFamilyWith(g, w, ParseGenericKey);
}

base::Result<std::shared_ptr<KeyFamily>> ParseKeyFamilyWith(GlobalContext& g, const jsonw::Wrapper& w,
                                                            const KeyTextParser& parse) {
  logger::Logger& log = *g.GetLog();
  base::Error err;
  // The trace holds the address of err, so each failure below is stored there before it is
  // returned.
  TraceExit trace = Trace(log, "ParseKeyFamily", &err);
  if (!w.IsOk() || w.IsNil()) {
    err = KeyFamilyError("nil record from server");
    return err;
  }
  auto kf = std::make_shared<KeyFamily>(&g);
  jsonw::Wrapper bundles = w.AtKey("all_bundles");
  // A nil list is no error: it gives an empty family.
  if (!bundles.IsNil()) {
    base::Result<int> n = bundles.Len();
    if (!n.ok()) {
      err = n.error();
      return err;
    }
    for (int i = 0; i < *n; ++i) {
      base::Result<std::string> text = bundles.AtIndex(i).GetString();
      if (!text.ok()) {
        err = text.error();
        return err;
      }
      kf->BundlesForTesting.push_back(*text);
    }
  }
  // Texts that fail to parse stay in BundlesForTesting, so i is the position in the received list.
  for (size_t i = 0; i < kf->BundlesForTesting.size(); ++i) {
    const std::string& text = kf->BundlesForTesting[i];
    base::Result<ParsedKey> parsed = parse(text);
    if (!parsed.ok()) {
      log.Notice("Failed to parse public key at position %d", static_cast<int>(i));
      log.Debug("Key parsing error: %s", parsed.error().Message());
      log.Debug("Full key dump follows");
      log.Debug("%s", text);
      continue;
    }
    for (const std::string& warning : parsed->warnings) log.Warning("%s", warning);
    AddParsedKey(*kf, std::move(parsed->key));
  }
  return kf;
}

}  // namespace libob
