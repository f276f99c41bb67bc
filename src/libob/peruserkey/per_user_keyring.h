// StandardPerUserKeyring: the per-user key generations 1..N of one user, for
// the device that is logged in. It answers the current generation, the newest
// signing key and an encryption key by generation, sig-chain seqno or KID;
// prepares boxes and prev boxes; adds a new generation; and syncs itself from
// the server, checking what it gets against the user's sig chain.
//
// One mutex guards the generations and the seqno map; a sync holds it across
// its server call and user load. Keys are handed out by value.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libob/globals/components.h"
#include "libob/globals/global_context.h"
#include "libob/peruserkey/seed.h"
#include "protocol/oxbeam1/common.h"

namespace libob {

class GenericKey;
class LoginContext;

struct perUserKeyFull {
  PerUserKeySeed seed;
  NaclSigningKeyPair sigKey;
  NaclDHKeyPair encKey;
};
using perUserKeyMap = std::map<oxbeam1::PerUserKeyGeneration, perUserKeyFull>;
using perUserKeySeqGenMap = std::map<oxbeam1::Seqno, oxbeam1::PerUserKeyGeneration>;

// What the user's sig chain says of their per-user keys and device keys.
struct perUserKeyChecker {
  std::vector<oxbeam1::KID> allowedEncryptingKIDs;
  std::map<oxbeam1::PerUserKeyGeneration, oxbeam1::KID> expectedPUKSigKIDs;
  std::map<oxbeam1::PerUserKeyGeneration, oxbeam1::KID> expectedPUKEncKIDs;
  oxbeam1::PerUserKeyGeneration latestGeneration = 0;
  perUserKeySeqGenMap seqgen;

  base::Error checkPublic(const importedPerUserKey& key, oxbeam1::PerUserKeyGeneration gen) const;
  bool allows(const oxbeam1::KID& kid) const;
};
perUserKeyChecker newPerUserKeyChecker(const oxbeam1::UserPlusAllKeys& upak);

// The server's answer to a sync.
struct perUserKeyPrevResp {
  std::string Ctext;
  oxbeam1::PerUserKeyGeneration Generation = 0;
};
struct perUserKeySyncResp {
  std::optional<oxbeam1::PerUserKeyBox> Box;
  std::vector<perUserKeyPrevResp> Prevs;
};

class StandardPerUserKeyring : public PerUserKeyring, public Contextified {
 public:
  // "NewPerUserKeyring called with nil uid" for an empty UID.
  static base::Result<std::shared_ptr<StandardPerUserKeyring>> New(GlobalContext& g, const oxbeam1::UID& uid);
  StandardPerUserKeyring(GlobalContext& g, oxbeam1::UID uid) : Contextified(&g), uid_(std::move(uid)) {}

  oxbeam1::UID GetUID() const override { return uid_; }
  oxbeam1::PerUserKeyGeneration CurrentGeneration();
  bool HasAnyKeys() { return CurrentGeneration() > 0; }

  base::Result<NaclSigningKeyPair> GetLatestSigningKey(const base::Context& ctx);
  base::Result<NaclDHKeyPair> GetEncryptionKeyByGeneration(const base::Context& ctx,
                                                          oxbeam1::PerUserKeyGeneration gen);
  base::Result<NaclDHKeyPair> GetEncryptionKeyBySeqno(const base::Context& ctx, oxbeam1::Seqno seqno);
  // NotFoundError when no generation has the key.
  base::Result<NaclDHKeyPair> GetEncryptionKeyByKID(const base::Context& ctx, const oxbeam1::KID& kid);

  base::Result<oxbeam1::PerUserKeyBox> PrepareBoxForNewDevice(const base::Context& ctx, const NaclDHKeyPair& receiver,
                                                             const NaclDHKeyPair& sender);
  // Takes no lock: the keyring's own state is not involved.
  base::Result<std::vector<oxbeam1::PerUserKeyBox>> PrepareBoxesForDevices(
      const base::Context& ctx, const PerUserKeySeed& contents, oxbeam1::PerUserKeyGeneration generation,
      const std::vector<NaclDHKeyPair>& receivers, const GenericKey& sender);
  // The current seed sealed for generation `newGen` = N+1.
  base::Result<PerUserKeyPrev> PreparePrev(const base::Context& ctx, const PerUserKeySeed& newSeed,
                                           oxbeam1::PerUserKeyGeneration newGen);
  base::Error AddKey(const base::Context& ctx, oxbeam1::PerUserKeyGeneration generation, oxbeam1::Seqno seqno,
                     const PerUserKeySeed& seed);

  // From the server, as the active device, checked against `upak`; without
  // one, against the user that the context's user-plus-keys loader gives.
  base::Error Sync(const base::Context& ctx);
  base::Error SyncWithExtras(const base::Context& ctx, LoginContext* lctx, const oxbeam1::UserPlusAllKeys* upak);
  base::Error SyncAsPaperKey(const base::Context& ctx, LoginContext* lctx, const oxbeam1::UserPlusAllKeys* upak,
                             const oxbeam1::DeviceID& device, const GenericKey* key);

  // The import of a sync's answer against the chain; the keyring is untouched.
  base::Result<perUserKeyMap> importLocked(const perUserKeySyncResp& resp, const GenericKey& key,
                                           const perUserKeyChecker& checker);

 private:
  base::Error sync(const base::Context& ctx, LoginContext* lctx, const oxbeam1::UserPlusAllKeys* upak,
                   const oxbeam1::DeviceID& device, const GenericKey& key);
  base::Result<std::shared_ptr<oxbeam1::UserPlusAllKeys>> getUPAK(const base::Context& ctx, LoginContext* lctx);
  base::Result<perUserKeySyncResp> fetchBoxesLocked(const base::Context& ctx, LoginContext* lctx,
                                                    const oxbeam1::DeviceID& device);
  base::Result<NaclDHKeyPair> getEncryptionKeyByGenerationLocked(oxbeam1::PerUserKeyGeneration gen) const;
  void mergeLocked(perUserKeyMap imported, perUserKeySeqGenMap seqgen);
  oxbeam1::PerUserKeyGeneration currentGenerationLocked() const {
    return static_cast<oxbeam1::PerUserKeyGeneration>(generations_.size());
  }

  const oxbeam1::UID uid_;
  std::mutex mu_;
  perUserKeyMap generations_;
  perUserKeySeqGenMap seqgen_;
};

// The context's per-user keyring: a StandardPerUserKeyring.
base::Result<std::shared_ptr<PerUserKeyring>> NewPerUserKeyring(GlobalContext& g, const oxbeam1::UID& uid);

}  // namespace libob
