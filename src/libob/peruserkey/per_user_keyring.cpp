/*
 * Keeps one user's key generations in memory and hands out keys, boxes and prevs made from them.
 * The size of the generation map doubles as the current generation, which holds as long as
 * generations run from 1 without gaps. A second map leads from a sig-chain seqno to its
 * generation. AddKey extends both maps by one step, and mergeLocked folds in a finished import.
 * Public methods here that read or change the maps take the mutex first and then use the Locked
 * helpers, which expect it to be held.
 */
#include "libob/peruserkey/per_user_keyring.h"

#include "base/format.h"
#include "base/type_name.h"
#include "libob/errors/general_errors.h"

namespace libob {

base::Result<std::shared_ptr<StandardPerUserKeyring>> StandardPerUserKeyring::New(GlobalContext& g,
                                                                                 const oxbeam1::UID& uid) {
  // The constructor takes any UID, so this check covers only keyrings made through New or
  // NewPerUserKeyring.
  if (uid.IsNil()) return base::NewError("NewPerUserKeyring called with nil uid");
  return std::make_shared<StandardPerUserKeyring>(g, uid);
}

oxbeam1::PerUserKeyGeneration StandardPerUserKeyring::CurrentGeneration() {
  // std::mutex is not recursive, so code that already holds mu_ must call currentGenerationLocked
  // instead of this method.
  std::lock_guard lock(mu_);
  return currentGenerationLocked();
}

base::Result<NaclSigningKeyPair> StandardPerUserKeyring::GetLatestSigningKey(const base::Context&) {
  std::lock_guard lock(mu_);
  const oxbeam1::PerUserKeyGeneration gen = currentGenerationLocked();
  if (gen == 0) return base::NewError("PerUserKeyring#GetLatestSigningKey no keys loaded");
  // The lookup misses only if the map has a gap: generations 1 and 3 alone give a size of 2, and
  // there is no entry 2.
  auto it = generations_.find(gen);
  if (it == generations_.end()) return base::Errorf("PerUserKeyring#GetLatestSigningKey no key for generation %v", gen);
  return it->second.sigKey;
}

base::Result<NaclDHKeyPair> StandardPerUserKeyring::getEncryptionKeyByGenerationLocked(
    oxbeam1::PerUserKeyGeneration gen) const {
  // Generations start at 1, and 0 means that no keys are loaded, so it gets an error of its own.
  if (gen < 1) return base::Errorf("PerUserKeyring#GetEncryptionKey bad generation number %v", gen);
  auto it = generations_.find(gen);
  if (it == generations_.end()) return base::Errorf("no encryption key for generation %v", gen);
  return it->second.encKey;
}

base::Result<NaclDHKeyPair> StandardPerUserKeyring::GetEncryptionKeyByGeneration(const base::Context&,
                                                                                oxbeam1::PerUserKeyGeneration gen) {
  std::lock_guard lock(mu_);
  return getEncryptionKeyByGenerationLocked(gen);
}

base::Result<NaclDHKeyPair> StandardPerUserKeyring::GetEncryptionKeyBySeqno(const base::Context&,
                                                                           oxbeam1::Seqno seqno) {
  std::lock_guard lock(mu_);
  auto it = seqgen_.find(seqno);
  if (it == seqgen_.end()) return base::Errorf("no encrypted key for seqno %v", seqno);
  // The lock is already held, so the public lookup by generation would lock the same mutex twice.
  return getEncryptionKeyByGenerationLocked(it->second);
}

base::Result<NaclDHKeyPair> StandardPerUserKeyring::GetEncryptionKeyByKID(const base::Context&,
                                                                         const oxbeam1::KID& kid) {
  std::lock_guard lock(mu_);
  // Scans the generations from oldest to newest and compares encryption keys only, so the KID of a
  // signing key ends in NotFoundError.
  for (const auto& [gen, key] : generations_) {
    if (key.encKey.GetKID().String() == kid.String()) return key.encKey;
  }
  return NotFoundError(base::Format("no per-user encryption key found for KID %s", kid.String()));
}

base::Result<oxbeam1::PerUserKeyBox> StandardPerUserKeyring::PrepareBoxForNewDevice(const base::Context&,
                                                                                   const NaclDHKeyPair& receiver,
                                                                                   const NaclDHKeyPair& sender) {
  std::lock_guard lock(mu_);
  const oxbeam1::PerUserKeyGeneration gen = currentGenerationLocked();
  if (gen == 0) return base::NewError("PerUserKeyring#PrepareBoxForNewDevice no keys loaded");
  auto it = generations_.find(gen);
  if (it == generations_.end()) {
    return base::NewError("PerUserKeyring#PrepareBoxForNewDevice missing entry for current generation");
  }
  // Only the newest seed is boxed. Older ones are reached through the prevs, each opened with a
  // key derived from the seed after it.
  return NewPerUserKeyBox(it->second.seed, receiver, sender, gen);
}

base::Result<std::vector<oxbeam1::PerUserKeyBox>> StandardPerUserKeyring::PrepareBoxesForDevices(
    const base::Context&, const PerUserKeySeed& contents, oxbeam1::PerUserKeyGeneration generation,
    const std::vector<NaclDHKeyPair>& receivers, const GenericKey& sender) {
  if (contents.IsBlank()) return base::NewError("attempt to box blank per-user-key");
  // The sender comes in as a GenericKey, and a signing key, for example, is refused here before
  // any box is made.
  const auto* dh = dynamic_cast<const NaclDHKeyPair*>(&sender);
  if (dh == nullptr) return base::Errorf("Unexpected encryption key type: %s", base::DemangledName(typeid(sender)));
  std::vector<oxbeam1::PerUserKeyBox> boxes;
  boxes.reserve(receivers.size());
  for (const NaclDHKeyPair& receiver : receivers) {
    // A failure for one receiver drops the boxes made so far. On success the boxes are in the
    // order of the receivers, and no receivers give an empty list.
    TARN_ASSIGN_OR_RETURN(oxbeam1::PerUserKeyBox box, NewPerUserKeyBox(contents, receiver, *dh, generation));
    boxes.push_back(std::move(box));
  }
  return boxes;
}

base::Result<PerUserKeyPrev> StandardPerUserKeyring::PreparePrev(const base::Context&, const PerUserKeySeed& newSeed,
                                                                 oxbeam1::PerUserKeyGeneration newGen) {
  std::lock_guard lock(mu_);
  if (newSeed.IsBlank()) return base::NewError("attempt to prev with blank per-user-key");
  const oxbeam1::PerUserKeyGeneration gen = currentGenerationLocked();
  if (gen == 0) return base::NewError("attempt to prepare per-user-key prev with no keys");
  // A prev links neighbours only: with generation 1 held, newGen must be 2, and 3 is refused.
  if (newGen != gen + 1) return base::Errorf("incompatible prev generations %v != %v-1", gen, newGen);
  // The key comes from the new seed and seals the current one, so a holder of generation N+1 can
  // recover N.
  TARN_ASSIGN_OR_RETURN(NaclSecretBoxKey key, newSeed.derivePrevKey());
  return newPerUserKeyPrev(generations_.at(gen).seed, key);
}

base::Error StandardPerUserKeyring::AddKey(const base::Context&, oxbeam1::PerUserKeyGeneration generation,
                                           oxbeam1::Seqno seqno, const PerUserKeySeed& seed) {
  std::lock_guard lock(mu_);
  G().GetLog()->Debug("PerUserKeyring#AddKey(generation: %v, seqno:%v)", generation, seqno);
  if (seed.IsBlank()) return base::NewError("attempt to add blank per-user-key");
  const oxbeam1::PerUserKeyGeneration current = currentGenerationLocked();
  // With two generations held only 3 is accepted. Refusing repeats and skips keeps the map's size
  // equal to the newest generation.
  if (generation != current + 1) {
    return base::Errorf("cannot add key for non-next generation: %v != %v+1", generation, current);
  }
  // After the check above this can fire only if the map has a gap: with generation 2 alone the
  // size is 1, so 2 counts as next but is already there.
  if (generations_.count(generation) != 0) return base::Errorf("AddKey duplicate for generation: %v", generation);
  // Keys are derived before either map changes, so a seed that can't be expanded leaves the
  // keyring as it was.
  TARN_ASSIGN_OR_RETURN(importedPerUserKey key, expandPerUserKey(seed));
  generations_[generation] = perUserKeyFull{key.seed, std::move(key.sigKey), std::move(key.encKey)};
  seqgen_[seqno] = generation;
  return {};
}

// The caller must hold mu_. Imported generations join or overwrite those held, but the seqno map
// is replaced outright, so seqgen must also list the older generations or their seqnos stop
// resolving.
void StandardPerUserKeyring::mergeLocked(perUserKeyMap imported, perUserKeySeqGenMap seqgen) {
  for (auto& [gen, key] : imported) generations_[gen] = std::move(key);
  seqgen_ = std::move(seqgen);
}

base::Result<std::shared_ptr<PerUserKeyring>> NewPerUserKeyring(GlobalContext& g, const oxbeam1::UID& uid) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<StandardPerUserKeyring> k, StandardPerUserKeyring::New(g, uid));
  return std::shared_ptr<PerUserKeyring>(std::move(k));
}

}  // namespace libob
