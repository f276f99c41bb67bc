// The bare root-metadata record: one folder revision in the form that is
// signed, stored and sent, behind a read-only and a read-write interface that
// both wire formats implement (version 2 with its key bundles inside,
// version 3 with them apart). ExtraMetadata is key material that travels
// beside a record; only version 3 has any.
//
// A record is a value owned by one writer while it changes; a record that
// was signed, put or fetched is never changed in place.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "codec/codec.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/data/data_types.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/md/key_bundle.h"
#include "libtarn/md/key_bundle_v2.h"
#include "libtarn/md/key_bundle_v3.h"
#include "libtarn/vevuv/vevuv.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/upak.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncodec/codec.h"
#include "tarncrypto/keys.h"
#include "tarncrypto/signing.h"
#include "tarnmd/id.h"
#include "tarnmd/revision.h"
#include "tlf/handle.h"
#include "tlf/handle_extension.h"
#include "tlf/id.h"

namespace libtarn {

// Record flags; other bits are carried as they are.
using MetadataFlags = uint8_t;
inline constexpr MetadataFlags MetadataFlagRekey = 1;
// The writer part was copied unchanged from the revision before.
inline constexpr MetadataFlags MetadataFlagWriterMetadataCopied = 2;
inline constexpr MetadataFlags MetadataFlagFinal = 4;

// Flags of the writer part.
using WriterFlags = uint8_t;
inline constexpr WriterFlags MetadataFlagUnmerged = 1;

class MutableBareRootMetadata;

class ExtraMetadata {
 public:
  virtual ~ExtraMetadata() = default;
  virtual base::Result<std::shared_ptr<ExtraMetadata>> DeepCopy(const tarncodec::Codec& codec) const = 0;
  // The copy that belongs to the next revision.
  virtual base::Result<std::shared_ptr<ExtraMetadata>> MakeSuccessorCopy(const tarncodec::Codec& codec) const = 0;
  virtual MetadataVer MetadataVersion() const = 0;
};

// The half-open range of generations a rekey extends; (0, 0) for none.
struct KeyGenRange {
  KeyGen first = 0;
  KeyGen end = 0;
  friend bool operator==(const KeyGenRange&, const KeyGenRange&) = default;
};

// The device keys of the latest generation.
struct UserDevicePublicKeysPair {
  UserDevicePublicKeys writers;
  UserDevicePublicKeys readers;
};

struct BareSuccessor {
  std::unique_ptr<MutableBareRootMetadata> md;
  std::shared_ptr<ExtraMetadata> extra;
};

struct KeyGenerationAdded {
  std::shared_ptr<ExtraMetadata> extra;
  UserDeviceKeyServerHalves serverHalves;
};

class BareRootMetadata {
 public:
  virtual ~BareRootMetadata() = default;

  virtual BranchID BID() const = 0;
  // Whether `next` may follow this record, whose ID is `currID`.
  virtual base::Error CheckValidSuccessor(const tarnmd::ID& currID, const BareRootMetadata& next) const = 0;
  // The same, failing with the metadata server's status errors.
  virtual base::Error CheckValidSuccessorForServer(const tarnmd::ID& currID,
                                                   const BareRootMetadata& next) const = 0;
  virtual base::Result<std::unique_ptr<MutableBareRootMetadata>> DeepCopy(const tarncodec::Codec& codec) const = 0;
  virtual uint64_t DiskUsage() const = 0;
  virtual base::Result<tarncrypto::TLFPublicKey> GetCurrentTLFPublicKey(const ExtraMetadata* extra) const = 0;
  virtual base::Result<tarncrypto::TLFCryptKey> GetHistoricTLFCryptKey(const CryptoCommon& crypto, KeyGen keyGen,
                                                                       const tarncrypto::TLFCryptKey& currentKey,
                                                                       const ExtraMetadata* extra) const = 0;
  virtual oxbeam1::UID GetLastModifyingUser() const = 0;
  virtual tarnmd::ID GetPrevRoot() const = 0;
  virtual std::span<const uint8_t> GetSerializedPrivateMetadata() const = 0;
  // What the writer signature covers.
  virtual base::Result<base::Bytes> GetSerializedWriterMetadata(const tarncodec::Codec& codec) const = 0;
  // Not found (and no error) when the user or device has no entry.
  virtual base::Result<TLFCryptKeyParams> GetTLFCryptKeyParams(KeyGen keyGen, const oxbeam1::UID& user,
                                                               const tarncrypto::CryptPublicKey& key,
                                                               const ExtraMetadata* extra) const = 0;
  virtual TLFReaderKeyBundleID GetTLFReaderKeyBundleID() const = 0;
  virtual TLFWriterKeyBundleID GetTLFWriterKeyBundleID() const = 0;
  // The unresolved writers, then the unresolved readers.
  virtual std::vector<oxbeam1::SocialAssertion> GetUnresolvedParticipants() const = 0;
  virtual base::Result<UserDevicePublicKeysPair> GetUserDevicePublicKeys(const ExtraMetadata* extra) const = 0;
  virtual bool IsFinal() const = 0;
  virtual base::Error IsLastModifiedBy(const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key) const = 0;
  virtual base::Result<bool> IsReader(const base::Context& ctx, const oxbeam1::UID& user,
                                      const tarncrypto::CryptPublicKey& deviceKey, TeamMembershipChecker& checker,
                                      const ExtraMetadata* extra) const = 0;
  virtual bool IsRekeySet() const = 0;
  virtual bool IsUnmergedSet() const = 0;
  // The record on its own: consistent, and made by a writer and a user
  // allowed to.
  virtual base::Error IsValidAndSigned(const base::Context& ctx, const tarncodec::Codec& codec,
                                       const CryptoCommon& crypto, TeamMembershipChecker& checker,
                                       const ExtraMetadata* extra,
                                       const tarncrypto::VerifyingKey& writerVerifyingKey) const = 0;
  // Whether this record is an acceptable rekey of `prev` by the reader `user`.
  virtual base::Result<bool> IsValidRekeyRequest(const tarncodec::Codec& codec, const BareRootMetadata& prev,
                                                 const oxbeam1::UID& user, const ExtraMetadata* prevExtra,
                                                 const ExtraMetadata* extra) const = 0;
  virtual base::Result<bool> IsWriter(const base::Context& ctx, const oxbeam1::UID& user,
                                      const tarncrypto::CryptPublicKey& deviceKey,
                                      const tarncrypto::VerifyingKey& verifyingKey, TeamMembershipChecker& checker,
                                      const ExtraMetadata* extra) const = 0;
  virtual bool IsWriterMetadataCopiedSet() const = 0;
  virtual KeyGenRange KeyGenerationsToUpdate() const = 0;
  virtual oxbeam1::UID LastModifyingWriter() const = 0;
  // -1 for a public folder; 0 before the first generation.
  virtual KeyGen LatestKeyGeneration() const = 0;
  virtual uint64_t MDDiskUsage() const = 0;
  virtual uint64_t MDRefBytes() const = 0;
  // The stored handle rebuilt from the record; it has the folder ID's type.
  virtual base::Result<tlf::Handle> MakeBareTlfHandle(const ExtraMetadata* extra) const = 0;
  // The start of the next revision, possibly in a newer format.
  virtual base::Result<BareSuccessor> MakeSuccessorCopy(const tarncodec::Codec& codec, const CryptoCommon& crypto,
                                                        const ExtraMetadata* extra, MetadataVer latestMDVer,
                                                        const keyGetterFunc& getKeys,
                                                        bool isReadableAndWriter) const = 0;
  virtual MergeStatus MergedStatus() const = 0;
  virtual oxbeam1::MerkleRootV2 MerkleRoot() const = 0;
  virtual uint64_t RefBytes() const = 0;
  virtual tarnmd::Revision RevisionNumber() const = 0;
  virtual bool StoresHistoricTLFCryptKeys() const = 0;
  virtual tlf::HandleExtensionList TlfHandleExtensions() const = 0;
  virtual tlf::ID TlfID() const = 0;
  virtual uint64_t UnrefBytes() const = 0;
  virtual MetadataVer Version() const = 0;

  // The concrete record, for the codec.
  virtual codec::ValueRef CodecValue() const = 0;
};

class MutableBareRootMetadata : public BareRootMetadata {
 public:
  virtual void AddDiskUsage(uint64_t n) = 0;
  // A new generation for exactly the given devices; the next crypt key is
  // split for each.
  virtual base::Result<KeyGenerationAdded> AddKeyGeneration(
      const tarncodec::Codec& codec, const CryptoCommon& crypto, ExtraMetadata* currExtra,
      const UserDevicePublicKeys& updatedWriterKeys, const UserDevicePublicKeys& updatedReaderKeys,
      const tarncrypto::TLFEphemeralPublicKey& ePubKey, const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
      const tarncrypto::TLFPublicKey& pubKey, const tarncrypto::TLFCryptKey& currCryptKey,
      const tarncrypto::TLFCryptKey& nextCryptKey) = 0;
  virtual void AddMDDiskUsage(uint64_t n) = 0;
  virtual void AddMDRefBytes(uint64_t n) = 0;
  virtual void AddRefBytes(uint64_t n) = 0;
  virtual void AddUnrefBytes(uint64_t n) = 0;
  virtual void ClearFinalBit() = 0;
  virtual void ClearRekeyBit() = 0;
  virtual void ClearWriterMetadataCopiedBit() = 0;
  // Makes the record name its changed bundles.
  virtual base::Error FinalizeRekey(const CryptoCommon& crypto, ExtraMetadata* extra) = 0;
  // Moves the readers' device entries to the writer bundles; on failure
  // nothing moved.
  virtual base::Error PromoteReaders(const std::set<oxbeam1::UID>& readersToPromote, ExtraMetadata* extra) = 0;
  virtual base::Result<ServerHalfRemovalInfo> RevokeRemovedDevices(const UserDevicePublicKeys& updatedWriterKeys,
                                                                   const UserDevicePublicKeys& updatedReaderKeys,
                                                                   ExtraMetadata* extra) = 0;
  virtual void SetBranchID(const BranchID& bid) = 0;
  virtual void SetConflictInfo(const std::optional<tlf::HandleExtension>& ci) = 0;
  virtual void SetDiskUsage(uint64_t n) = 0;
  virtual void SetFinalBit() = 0;
  virtual void SetFinalizedInfo(const std::optional<tlf::HandleExtension>& fi) = 0;
  virtual void SetLastModifyingUser(const oxbeam1::UID& user) = 0;
  virtual void SetLastModifyingWriter(const oxbeam1::UID& user) = 0;
  virtual void SetLatestKeyGenerationForTeamTLF(KeyGen keyGen) = 0;
  virtual void SetMDDiskUsage(uint64_t n) = 0;
  virtual void SetMDRefBytes(uint64_t n) = 0;
  virtual void SetMerkleRoot(const oxbeam1::MerkleRootV2& root) = 0;
  virtual void SetPrevRoot(const tarnmd::ID& id) = 0;
  virtual void SetRefBytes(uint64_t n) = 0;
  virtual void SetRekeyBit() = 0;
  virtual void SetRevision(tarnmd::Revision rev) = 0;
  virtual void SetSerializedPrivateMetadata(base::Bytes data) = 0;
  virtual void SetTlfID(const tlf::ID& id) = 0;
  virtual void SetUnmerged() = 0;
  virtual void SetUnrefBytes(uint64_t n) = 0;
  virtual void SetUnresolvedReaders(std::vector<oxbeam1::SocialAssertion> readers) = 0;
  virtual void SetUnresolvedWriters(std::vector<oxbeam1::SocialAssertion> writers) = 0;
  virtual void SetWriterMetadataCopiedBit() = 0;
  virtual void SetWriters(std::vector<oxbeam1::UserOrTeamID> writers) = 0;
  // Version 2 signs its writer part into the record; version 3 does nothing.
  virtual base::Error SignWriterMetadataInternally(const base::Context& ctx, const tarncodec::Codec& codec,
                                                   tarncrypto::Signer& signer) = 0;
  // Entries for new devices in the generations to update, one crypt key per
  // generation; the server halves per generation, oldest first.
  virtual base::Result<std::vector<UserDeviceKeyServerHalves>> UpdateKeyBundles(
      const CryptoCommon& crypto, ExtraMetadata* extra, const UserDevicePublicKeys& updatedWriterKeys,
      const UserDevicePublicKeys& updatedReaderKeys, const tarncrypto::TLFEphemeralPublicKey& ePubKey,
      const tarncrypto::TLFEphemeralPrivateKey& ePrivKey, const std::vector<tarncrypto::TLFCryptKey>& tlfCryptKeys) = 0;

  virtual codec::TargetRef CodecTarget() = 0;
};

// Revision 1 of a new folder: version 3, or version 2 for 0 to 2.
// InvalidMetadataVersionError below 0, NewMetadataVersionError above 3.
base::Result<std::unique_ptr<MutableBareRootMetadata>> MakeInitialBareRootMetadata(MetadataVer ver,
                                                                                   const tlf::ID& tlfID,
                                                                                   const tlf::Handle& h);

// The bare record as a field of another record: written and read as its
// concrete self. Reading needs an empty record of the right format in place.
class BareRootMetadataSlot {
 public:
  BareRootMetadataSlot() = default;
  explicit BareRootMetadataSlot(std::shared_ptr<MutableBareRootMetadata> md) : md_(std::move(md)) {}

  const std::shared_ptr<MutableBareRootMetadata>& get() const { return md_; }
  // What tarnmd::MakeID needs.
  std::span<const uint8_t> GetSerializedPrivateMetadata() const { return md_->GetSerializedPrivateMetadata(); }
  tlf::ID TlfID() const { return md_->TlfID(); }

  void CodecEncodeSelf(codec::Encoder& e) const;
  void CodecDecodeSelf(codec::Decoder& d);

 private:
  std::shared_ptr<MutableBareRootMetadata> md_;
};

// The record's ID: the default hash of its encoding.
base::Result<tarnmd::ID> MakeMdID(const tarncodec::Codec& codec, const BareRootMetadata& md);

}  // namespace libtarn
