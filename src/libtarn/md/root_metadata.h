// RootMetadata: a folder revision as the client works with it: the bare
// record (either format), the extra record with its version-3 key bundles,
// the decrypted private part and the resolved handle. The engine makes each
// new revision with MakeSuccessor, records block changes and ops into it and
// hands it to the metadata operations to be encrypted, signed and put.
//
// Owned by one writer, under the engine's metadata-writer lock, while it
// changes; once put it is only read, through the read-only wrappers.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/blocks/file_block_getter.h"
#include "libtarn/data/path.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/private_metadata.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"

namespace libtarn {

class Block;

// The file blocks of one update's block put state, by pointer.
class blockPutStateFileBlocks {
 public:
  virtual ~blockPutStateFileBlocks() = default;
  virtual std::vector<std::pair<BlockPointer, std::shared_ptr<const Block>>> fileBlocks() const = 0;
};

// The block layer's reader of a file's block tree, as far as the changes of a
// revision need it.
class fileBlockInfoReader {
 public:
  virtual ~fileBlockInfoReader() = default;
  // The info of every indirect block of the file at `p`, each fetched with
  // `getter`; its errors pass up.
  virtual base::Result<std::vector<BlockInfo>> getIndirectFileBlockInfos(const base::Context& ctx, const path& p,
                                                                         const KeyMetadata& kmd,
                                                                         const fileBlockGetter& getter) = 0;
};

class RootMetadata : public KeyMetadata {
 public:
  // A record whose handle is not known yet: MakeBareTlfHandle gives its
  // stored form. A missing bare record stops the program.
  RootMetadata(std::shared_ptr<MutableBareRootMetadata> bareMd, std::shared_ptr<ExtraMetadata> extra);
  RootMetadata(const RootMetadata&) = default;
  RootMetadata& operator=(const RootMetadata&) = default;

  // GetTlfHandle and the rest of KeyMetadata.
  base::Result<tarncrypto::TLFCryptKey> GetHistoricTLFCryptKey(
      const CryptoCommon& crypto, KeyGen keyGen, const tarncrypto::TLFCryptKey& currentKey) const override;
  base::Result<TLFCryptKeyParams> GetTLFCryptKeyParams(KeyGen keyGen, const oxbeam1::UID& user,
                                                       const tarncrypto::CryptPublicKey& key) const override;
  // A record without a handle stops the program.
  const TlfHandle& GetTlfHandle() const override;
  base::Result<bool> HasKeyForUser(const oxbeam1::UID& user) const override;
  base::Result<bool> IsWriter(const base::Context& ctx, TeamMembershipChecker& checker, const oxbeam1::UID& uid,
                              const tarncrypto::VerifyingKey& key) const override;
  KeyGen LatestKeyGeneration() const override { return bareMd_->LatestKeyGeneration(); }
  bool StoresHistoricTLFCryptKeys() const override { return bareMd_->StoresHistoricTLFCryptKeys(); }
  tlf::ID TlfID() const override { return bareMd_->TlfID(); }

  base::Result<bool> IsReader(const base::Context& ctx, TeamMembershipChecker& checker,
                              const oxbeam1::UID& uid) const;
  bool hasHandle() const { return tlfHandle_.has_value(); }
  // Only for a record without a handle; asking otherwise stops the program.
  base::Result<tlf::Handle> MakeBareTlfHandle() const;
  // A public folder, or one whose root directory has a block.
  bool IsReadable() const;
  // A public folder at generation -1, any other at 1 or above.
  bool IsInitialized() const;

  PrivateMetadata& Data() { return data_; }
  const PrivateMetadata& Data() const { return data_; }
  ExtraMetadata* Extra() const { return extra_.get(); }
  const std::shared_ptr<ExtraMetadata>& extraShared() const { return extra_; }
  const BareRootMetadata& GetBareRootMetadata() const { return *bareMd_; }
  const std::shared_ptr<MutableBareRootMetadata>& bareShared() const { return bareMd_; }

  // Deep copies of every part, the unencoded cached changes included.
  base::Result<RootMetadata> deepCopy(const tarncodec::Codec& codec) const;

  // The next revision; this one is left as it is. `isWriter` is whether the
  // caller may write the folder.
  base::Result<RootMetadata> MakeSuccessor(const base::Context& ctx, MetadataVer latestMDVer,
                                           const tarncodec::Codec& codec, const CryptoCommon& crypto,
                                           KeyManager& keyManager, merkleRootGetter& merkleGetter,
                                           teamKeysGetter& teamKeyer, const tarnmd::ID& mdID, bool isWriter) const;

  // Recording changes; sizes are encoded sizes.
  void AddRefBlock(const BlockInfo& info);
  // A block of size 0 is neither counted nor recorded.
  void AddUnrefBlock(const BlockInfo& info);
  void AddUpdate(const BlockInfo& oldInfo, const BlockInfo& newInfo);
  void AddOp(OpPtr o) { data_.Changes.AddOp(std::move(o)); }
  void ClearBlockChanges();
  void clearLastRevision();
  void SetLastGCRevision(tarnmd::Revision rev) { data_.LastGCRevision = rev; }

  // Rekeying; the extra record is passed along.
  // On failure the extra record and the private data are unchanged.
  base::Result<UserDeviceKeyServerHalves> AddKeyGeneration(
      const tarncodec::Codec& codec, const CryptoCommon& crypto, const UserDevicePublicKeys& wKeys,
      const UserDevicePublicKeys& rKeys, const tarncrypto::TLFEphemeralPublicKey& ePubKey,
      const tarncrypto::TLFEphemeralPrivateKey& ePrivKey, const tarncrypto::TLFPublicKey& pubKey,
      const tarncrypto::TLFPrivateKey& privKey, const tarncrypto::TLFCryptKey& currCryptKey,
      const tarncrypto::TLFCryptKey& nextCryptKey);
  base::Result<std::vector<UserDeviceKeyServerHalves>> updateKeyBundles(
      const CryptoCommon& crypto, const UserDevicePublicKeys& wKeys, const UserDevicePublicKeys& rKeys,
      const tarncrypto::TLFEphemeralPublicKey& ePubKey, const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
      const std::vector<tarncrypto::TLFCryptKey>& tlfCryptKeys);
  base::Error promoteReaders(const std::set<oxbeam1::UID>& readers) {
    return bareMd_->PromoteReaders(readers, extra_.get());
  }
  base::Result<ServerHalfRemovalInfo> revokeRemovedDevices(const UserDevicePublicKeys& wKeys,
                                                           const UserDevicePublicKeys& rKeys) {
    return bareMd_->RevokeRemovedDevices(wKeys, rKeys, extra_.get());
  }
  base::Error finalizeRekey(const CryptoCommon& crypto) { return bareMd_->FinalizeRekey(crypto, extra_.get()); }
  base::Result<UserDevicePublicKeysPair> getUserDevicePublicKeys() const {
    return bareMd_->GetUserDevicePublicKeys(extra_.get());
  }

  // Takes a newly resolved handle of the same folder; on failure the record
  // is unchanged (the change is tried on a copy made with `codec`).
  base::Error updateFromTlfHandle(const tarncodec::Codec& codec, const TlfHandle& newHandle);

  // After a put whose changes were moved into blocks of their own: brings
  // the full changes back and references those blocks from the first op.
  // Missing blocks are a broken invariant of the update and stop the program.
  void loadCachedBlockChanges(const base::Context& ctx, const blockPutStateFileBlocks* bps,
                              fileBlockInfoReader& reader);
  // Whether the changes were moved into blocks of their own and are not
  // back yet: the record then lists no op.
  bool hasUnswappedChanges() const { return data_.Changes.Ops.empty() && !data_.Changes.Info.IsZero(); }

  // Forwarded to the bare record.
  tarnmd::Revision Revision() const { return bareMd_->RevisionNumber(); }
  void SetRevision(tarnmd::Revision rev) { bareMd_->SetRevision(rev); }
  tarnmd::ID PrevRoot() const { return bareMd_->GetPrevRoot(); }
  void SetPrevRoot(const tarnmd::ID& id) { bareMd_->SetPrevRoot(id); }
  void SetTlfID(const tlf::ID& id) { bareMd_->SetTlfID(id); }
  BranchID BID() const { return bareMd_->BID(); }
  void SetBranchID(const BranchID& bid) { bareMd_->SetBranchID(bid); }
  MergeStatus MergedStatus() const { return bareMd_->MergedStatus(); }
  MetadataVer Version() const { return bareMd_->Version(); }
  oxbeam1::MerkleRootV2 MerkleRoot() const { return bareMd_->MerkleRoot(); }
  void SetMerkleRoot(const oxbeam1::MerkleRootV2& root) { bareMd_->SetMerkleRoot(root); }
  oxbeam1::UID LastModifyingWriter() const { return bareMd_->LastModifyingWriter(); }
  void SetLastModifyingWriter(const oxbeam1::UID& user) { bareMd_->SetLastModifyingWriter(user); }
  oxbeam1::UID LastModifyingUser() const { return bareMd_->GetLastModifyingUser(); }
  void SetLastModifyingUser(const oxbeam1::UID& user) { bareMd_->SetLastModifyingUser(user); }
  void SetWriters(std::vector<oxbeam1::UserOrTeamID> writers) { bareMd_->SetWriters(std::move(writers)); }
  void SetUnresolvedReaders(std::vector<oxbeam1::SocialAssertion> r) { bareMd_->SetUnresolvedReaders(std::move(r)); }
  void SetUnresolvedWriters(std::vector<oxbeam1::SocialAssertion> w) { bareMd_->SetUnresolvedWriters(std::move(w)); }
  void SetConflictInfo(const std::optional<tlf::HandleExtension>& ci) { bareMd_->SetConflictInfo(ci); }
  void SetFinalizedInfo(const std::optional<tlf::HandleExtension>& fi) { bareMd_->SetFinalizedInfo(fi); }
  bool IsWriterMetadataCopiedSet() const { return bareMd_->IsWriterMetadataCopiedSet(); }
  bool IsRekeySet() const { return bareMd_->IsRekeySet(); }
  bool IsUnmergedSet() const { return bareMd_->IsUnmergedSet(); }
  bool IsFinal() const { return bareMd_->IsFinal(); }
  void SetRekeyBit() { bareMd_->SetRekeyBit(); }
  void SetFinalBit() { bareMd_->SetFinalBit(); }
  void SetWriterMetadataCopiedBit() { bareMd_->SetWriterMetadataCopiedBit(); }
  void SetUnmerged() { bareMd_->SetUnmerged(); }
  void clearRekeyBit() { bareMd_->ClearRekeyBit(); }
  void clearWriterMetadataCopiedBit() { bareMd_->ClearWriterMetadataCopiedBit(); }
  uint64_t RefBytes() const { return bareMd_->RefBytes(); }
  uint64_t UnrefBytes() const { return bareMd_->UnrefBytes(); }
  uint64_t MDRefBytes() const { return bareMd_->MDRefBytes(); }
  uint64_t DiskUsage() const { return bareMd_->DiskUsage(); }
  uint64_t MDDiskUsage() const { return bareMd_->MDDiskUsage(); }
  void SetRefBytes(uint64_t n) { bareMd_->SetRefBytes(n); }
  void SetUnrefBytes(uint64_t n) { bareMd_->SetUnrefBytes(n); }
  void SetMDRefBytes(uint64_t n) { bareMd_->SetMDRefBytes(n); }
  void SetDiskUsage(uint64_t n) { bareMd_->SetDiskUsage(n); }
  void SetMDDiskUsage(uint64_t n) { bareMd_->SetMDDiskUsage(n); }
  void AddRefBytes(uint64_t n) { bareMd_->AddRefBytes(n); }
  void AddUnrefBytes(uint64_t n) { bareMd_->AddUnrefBytes(n); }
  void AddMDRefBytes(uint64_t n) { bareMd_->AddMDRefBytes(n); }
  void AddDiskUsage(uint64_t n) { bareMd_->AddDiskUsage(n); }
  void AddMDDiskUsage(uint64_t n) { bareMd_->AddMDDiskUsage(n); }
  std::span<const uint8_t> GetSerializedPrivateMetadata() const { return bareMd_->GetSerializedPrivateMetadata(); }
  void SetSerializedPrivateMetadata(base::Bytes data) { bareMd_->SetSerializedPrivateMetadata(std::move(data)); }
  base::Result<base::Bytes> GetSerializedWriterMetadata(const tarncodec::Codec& codec) const {
    return bareMd_->GetSerializedWriterMetadata(codec);
  }
  KeyGenRange KeyGenerationsToUpdate() const { return bareMd_->KeyGenerationsToUpdate(); }
  TLFWriterKeyBundleID GetTLFWriterKeyBundleID() const { return bareMd_->GetTLFWriterKeyBundleID(); }
  TLFReaderKeyBundleID GetTLFReaderKeyBundleID() const { return bareMd_->GetTLFReaderKeyBundleID(); }

 private:
  // A codec copy of the private data, with no changes when `withoutChanges`.
  base::Error copyPrivateData(const tarncodec::Codec& codec, bool withoutChanges, PrivateMetadata* dst) const;
  friend base::Result<RootMetadata> makeInitialRootMetadata(MetadataVer, const tlf::ID&, const TlfHandle&);
  friend RootMetadata makeRootMetadata(std::shared_ptr<MutableBareRootMetadata>, std::shared_ptr<ExtraMetadata>,
                                       std::shared_ptr<const TlfHandle>);

  std::shared_ptr<MutableBareRootMetadata> bareMd_;
  std::shared_ptr<ExtraMetadata> extra_;
  PrivateMetadata data_;
  std::optional<TlfHandle> tlfHandle_;
};

// A record with empty private data. A missing bare record or handle stops
// the program.
RootMetadata makeRootMetadata(std::shared_ptr<MutableBareRootMetadata> bareMd, std::shared_ptr<ExtraMetadata> extra,
                              std::shared_ptr<const TlfHandle> handle);

// Revision 1 of a new folder named by `h`.
base::Result<RootMetadata> makeInitialRootMetadata(MetadataVer ver, const tlf::ID& tlfID, const TlfHandle& h);

}  // namespace libtarn
