// UserStandard: one loaded user of the service. The server's user object is
// held as its three JSON sections, unchanged, beside the UID, the name and the
// key family parsed from the public keys; the user loader then attaches the
// public sig chain, the identity table, the sig hints and the merkle leaf. No
// lock: the loader that builds and changes a user serialises per UID.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/assertion/proof_set.h"
#include "libob/globals/components.h"
#include "libob/globals/global_context.h"
#include "libob/idtable/identity_table.h"
#include "libob/idtable/sig_hints_view.h"
#include "libob/keyfamily/computed_key_family.h"
#include "libob/keyfamily/key_family.h"
#include "libob/merkle/merkle_path.h"
#include "libob/sigchain/sig_chain.h"
#include "protocol/oxbeam1/upak.h"

namespace libob {

class UserStandard : public User, public Contextified {
 public:
  // From a server "them" object or a stored record.
  static base::Result<std::shared_ptr<UserStandard>> NewUser(GlobalContext* g, const jsonw::Wrapper& o);
  // As NewUser, and dirty until stored.
  static base::Result<std::shared_ptr<UserStandard>> NewUserFromServer(GlobalContext* g, const jsonw::Wrapper& o);
  static base::Result<std::shared_ptr<UserStandard>> NewUserFromLocalStorage(GlobalContext* g,
                                                                            const jsonw::Wrapper& o);

  // The record.
  const std::string& GetName() const { return name; }
  oxbeam1::UID GetUID() const override { return id; }
  NormalizedUsername GetNormalizedName() const override { return NewNormalizedUsername(name); }
  const std::shared_ptr<KeyFamily>& GetKeyFamily() const { return keyFamily; }
  std::shared_ptr<ComputedKeyInfos> GetComputedKeyInfos() const;
  // A family built afresh from the key family and the chain's key state; on
  // a partial copy, its own shallow copy. Null when neither is there.
  std::shared_ptr<ComputedKeyFamilyStandard> GetComputedKeyFamilyStandard() const;
  // The same, kept until the next call.
  const ComputedKeyFamily* GetComputedKeyFamily() const override;
  int GetSigHintsVersion() const { return sigHints ? sigHints->Version() : 0; }
  const oxbeam1::KID& GetEldestKID() const { return leaf.eldest; }
  const std::shared_ptr<IdentityTable>& IDTable() const { return idTable; }
  bool Equal(const UserStandard& other) const { return id.String() == other.id.String(); }
  base::Result<int64_t> GetIDVersion() const;
  oxbeam1::Seqno GetSigChainLastKnownSeqno() const;
  oxbeam1::Seqno GetCurrentEldestSeqno() const;
  oxbeam1::UserVersion ToUserVersion() const;
  std::optional<MerkleTriple> GetPublicChainTail() const;

  // Versions.
  base::Result<bool> CheckBasicsFreshness(int64_t server) const;
  base::Result<bool> IsNewerThan(const UserStandard& other) const;
  bool IsCachedIdentifyFresh(const oxbeam1::UserPlusKeys& upk) const;

  // The chain and storage.
  base::Error LoadSigChains(const base::Context& ctx, const MerkleUserLeaf& leaf, bool self);
  base::Error StoreSigChain(const base::Context& ctx);
  base::Error Store(const base::Context& ctx);
  base::Error StoreTopLevel(const base::Context& ctx);
  base::Error MakeIDTable();
  void SigChainBump(const LinkID& link_id, const oxbeam1::SigID& sig_id);
  void SigChainBumpMT(const MerkleTriple& mt);
  std::shared_ptr<UserStandard> PartialCopy() const;

  // Keys.
  std::vector<oxbeam1::KID> GetActivePGPKIDs(bool sibkeys_only) const;
  base::Result<std::shared_ptr<GenericKey>> GetDeviceSibkey() const override;
  base::Result<std::shared_ptr<GenericKey>> GetDeviceSubkey() const override;
  bool HasEncryptionSubkey() const;
  bool HasActiveKey() const;
  base::Error VerifySelfSig() const;
  bool VerifySelfSigByKey() const;

  // Devices.
  base::Result<std::shared_ptr<Device>> GetDevice(const oxbeam1::DeviceID& id) const;
  base::Result<std::vector<std::string>> DeviceNames() const;
  bool HasDeviceInCurrentInstall(const oxbeam1::DeviceID& id) const;
  bool HasCurrentDeviceInCurrentInstall() const override;

  // Signatures of the loaded chain.
  oxbeam1::SigID GetSigIDFromSeqno(oxbeam1::Seqno seqno) const;
  std::shared_ptr<ChainLink> LinkFromSigID(const oxbeam1::SigID& id) const;
  void SigChainDump(std::ostream& out) const;

  // Tracking and identity.
  base::Result<std::shared_ptr<TrackChainLink>> TrackChainLinkFor(const NormalizedUsername& name,
                                                                  const oxbeam1::UID& uid) const;
  ProofSet BaseProofSet() const;

  // PGP keys, signatures, temporary tracks and secret keys.
  // The family's active PGP keys, as generic keys (they are PGP bundles);
  // none without a family.
  std::vector<std::shared_ptr<GenericKey>> GetActivePGPKeys(bool sibkeys_only) const;
  // Those of GetActivePGPKeys that the query names, by key ID or fingerprint.
  std::vector<std::shared_ptr<GenericKey>> FilterActivePGPKeys(bool sibkeys_only, std::string_view query) const;
  // The primary keys' fingerprints, in the same order.
  std::vector<PGPFingerprint> GetActivePGPFingerprints(bool sibkeys_only) const;
  // Whether the chain has the signature and it still stands.
  base::Result<bool> IsSigIDActive(const oxbeam1::SigID& sig) const;
  // The sig ID of the link the query names.
  base::Result<oxbeam1::SigID> SigIDSearch(std::string_view query) const;
  // This user's temporary track of `uid`; the name is not read.
  base::Result<std::shared_ptr<TrackChainLink>> TmpTrackChainLinkFor(const NormalizedUsername& name,
                                                                     const oxbeam1::UID& uid) const;
  // The public half of this device's signing key, from the keyrings.
  base::Result<std::shared_ptr<GenericKey>> SigningKeyPub() const;
  // The server-held secret keys, after the account's secret syncer has been
  // brought up to date; none (or an empty list) without a key family. A login
  // context is given by callers already inside a login-state request.
  base::Error SyncSecrets() const;
  base::Result<std::shared_ptr<SKB>> SyncedSecretKey(LoginContext* lctx) const;
  base::Result<std::shared_ptr<SKB>> GetSyncedSecretKey() const;
  base::Result<std::vector<std::shared_ptr<SKB>>> AllSyncedSecretKeys(LoginContext* lctx) const;

  jsonw::Wrapper basics;
  jsonw::Wrapper publicKeys;
  jsonw::Wrapper pictures;
  oxbeam1::UID id;
  std::string name;
  std::shared_ptr<SigChain> sigChainMem;
  std::shared_ptr<IdentityTable> idTable;
  std::shared_ptr<UserSigHints> sigHints;
  MerkleUserLeaf leaf;
  std::shared_ptr<KeyFamily> keyFamily;
  std::shared_ptr<ComputedKeyFamilyStandard> ckfShallowCopy;
  bool dirty = false;

  // Load context.
  // The per-load copy of the context a load hands its user: the user keeps
  // it alive, answers through it and shares it with its partial copies.
  void SetLoadContext(std::shared_ptr<GlobalContext> g);

 private:
  explicit UserStandard(GlobalContext* g) : Contextified(g) {}
  oxbeam1::DeviceID CurrentDeviceID() const;

  mutable std::shared_ptr<ComputedKeyFamilyStandard> lastCkf_;
  std::shared_ptr<GlobalContext> loadG_;
};

// The track statement that `follower` has of `followed`: the one in the
// follower's sig chain (`remote`, found with `remote_err`) or the local one,
// the newer when both are there. One side's error is dropped when the other
// answered.
base::Result<std::shared_ptr<TrackChainLink>> TrackChainLinkFor(const base::Context& ctx,
                                                                const oxbeam1::UID& follower,
                                                                const oxbeam1::UID& followed,
                                                                std::shared_ptr<TrackChainLink> remote,
                                                                const base::Error& remote_err, GlobalContext& g);
// The temporary track that `follower` keeps of `followed`, if any.
base::Result<std::shared_ptr<TrackChainLink>> TmpTrackChainLinkFor(const base::Context& ctx,
                                                                   const oxbeam1::UID& follower,
                                                                   const oxbeam1::UID& followed, GlobalContext& g);

// The user record's database key: object type 0x00 and the key text.
inline constexpr uint8_t kDBUser = 0x00;

}  // namespace libob
