// The version-3 bare record: the current format. A private folder's device
// keys live in the two key bundles of its ExtraMetadataV3, which the record
// names by their IDs ("wkid" inside the writer part, "rkid" outside it), so
// the writer signature binds the writer bundle and the record signature the
// reader bundle. Keys unknown to this version are kept at both levels.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "codec/compiled_once.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/bare_root_metadata_fields.h"

namespace libtarn {

// The key bundles of one version-3 record; memory only.
class ExtraMetadataV3 : public ExtraMetadata {
 public:
  // Takes the bundles by value and moves them in, so the object owns its copies and a caller can
  // hand over temporaries without another copy.
  ExtraMetadataV3(TLFWriterKeyBundleV3 wkb, TLFReaderKeyBundleV3 rkb, bool wkbNew, bool rkbNew)
      : wkb_(std::move(wkb)), rkb_(std::move(rkb)), wkbNew_(wkbNew), rkbNew_(rkbNew) {}

  // Keeps both new-bundle flags, so a copy made before a put still says which bundles have to be
  // stored.
  base::Result<std::shared_ptr<ExtraMetadata>> DeepCopy(const tarncodec::Codec& codec) const override;
  // Both bundles copied, both new-bundle flags cleared.
  base::Result<std::shared_ptr<ExtraMetadata>> MakeSuccessorCopy(const tarncodec::Codec& codec) const override;
  MetadataVer MetadataVersion() const override { return MetadataVer::SegregatedKeyBundles; }

  // Read-only access, for callers that hold the extra as const.
  const TLFWriterKeyBundleV3& GetWriterKeyBundle() const { return wkb_; }
  const TLFReaderKeyBundleV3& GetReaderKeyBundle() const { return rkb_; }
  // Editing through this reference sets no flag and updates no ID. FinalizeRekey does both, by
  // comparing the recomputed ID with the one in the record.
  TLFWriterKeyBundleV3& writerKeyBundle() { return wkb_; }
  TLFReaderKeyBundleV3& readerKeyBundle() { return rkb_; }
  // Whether a put must store the bundle with the record.
  bool wkbNew() const { return wkbNew_; }
  // The flags are separate because one bundle can change without the other; a reader's rekey, for
  // instance, touches only the reader bundle.
  bool rkbNew() const { return rkbNew_; }
  // The flags can only be raised on an existing object. Getting them cleared takes a new object,
  // which MakeSuccessorCopy makes.
  void setWkbNew() { wkbNew_ = true; }
  void setRkbNew() { rkbNew_ = true; }

 private:
  base::Result<std::shared_ptr<ExtraMetadata>> copy(const tarncodec::Codec& codec, bool keepFlags) const;

  TLFWriterKeyBundleV3 wkb_;
  TLFReaderKeyBundleV3 rkb_;
  bool wkbNew_;
  bool rkbNew_;
};

// A private folder's record handled without its bundles; it keeps the stack
// where they were found missing.
class missingKeyBundlesError : public base::ErrorBase {
 public:
  // Records the call stack at the point of construction, so it should be built where the bundles
  // are found missing and not ahead of time.
  missingKeyBundlesError();
  // Looks up the symbols afresh for each call and writes one line per stored frame.
  std::string Message() const override;
  // Points into this object and is valid only as long as the error is.
  const std::vector<void*>* Stack() const override { return &stack_; }

 private:
  // Return addresses, innermost caller first, without the constructor's own frame.
  std::vector<void*> stack_;
};

// The part of the record that only a writer may change. IsValidRekeyRequest demands that it equal
// the predecessor's, which is why the reader bundle's ID is kept outside it.
struct WriterMetadataV3 {
  // Encrypted for private and team folders, plain for public ones.
  base::Bytes SerializedPrivateMetadata;
  // For team folders this user must be a team writer, a stricter demand than the one made on the
  // record's LastModifyingUser.
  oxbeam1::UID LastModifyingWriter;
  // A public folder's writers, or a team folder's team; empty when private.
  base::List<oxbeam1::UserOrTeamID> Writers;
  // Participants known so far only by an assertion. They go into the handle next to the resolved
  // writers.
  base::List<oxbeam1::SocialAssertion> UnresolvedWriters;
  // Set by FinalizeRekey from the contents of the writer bundle. It means something only for
  // private folders, the one type whose validation compares it.
  TLFWriterKeyBundleID WKeyBundleID;
  // Starts at 0, meaning no key generation yet; the first one is 1. AddKeyGeneration raises it by
  // one, and team folders have it set directly. Read it through LatestKeyGeneration, which answers
  // -1 for public folders.
  KeyGen LatestKeyGen = 0;
  tlf::ID ID;
  BranchID BID;
  WriterFlags WFlags = 0;
  uint64_t DiskUsage = 0;
  uint64_t MDDiskUsage = 0;
  uint64_t RefBytes = 0;
  uint64_t UnrefBytes = 0;
  uint64_t MDRefBytes = 0;
  codec::UnknownFieldSetHandler unknown;

  // The quoted strings are the names used in the encoded form and differ from the member names in
  // places, so a member can be renamed freely but its string can't without breaking stored
  // records. Fields marked kOmitEmpty are left out when empty; the others are encoded even when
  // zero.
  TARN_CODEC_RECORD(WriterMetadataV3,
      TARN_CODEC_FIELD(SerializedPrivateMetadata, "data"),
      TARN_CODEC_FIELD(LastModifyingWriter, "lmw"),
      TARN_CODEC_FIELD(Writers, "Writers", codec::kOmitEmpty),
      TARN_CODEC_FIELD(UnresolvedWriters, "uw", codec::kOmitEmpty),
      TARN_CODEC_FIELD(WKeyBundleID, "wkid"),
      TARN_CODEC_FIELD(LatestKeyGen, "lkg"),
      TARN_CODEC_FIELD(ID, "ID"),
      TARN_CODEC_FIELD(BID, "BID"),
      TARN_CODEC_FIELD(WFlags, "WFlags"),
      TARN_CODEC_FIELD(DiskUsage, "DiskUsage"),
      TARN_CODEC_FIELD(MDDiskUsage, "MDDiskUsage", codec::kOmitEmpty),
      TARN_CODEC_FIELD(RefBytes, "RefBytes"),
      TARN_CODEC_FIELD(UnrefBytes, "UnrefBytes"),
      TARN_CODEC_FIELD(MDRefBytes, "MDRefBytes", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknown));
};

// Pairs the writer part with the fields a reader's rekey may also touch. It never owns the key
// bundles: methods that need them take an ExtraMetadata, which must be the ExtraMetadataV3
// belonging to this record for private folders.
class BareRootMetadataV3 : public bareRootMetadataFields<BareRootMetadataV3> {
 public:
  WriterMetadataV3 WriterMetadata;
  // Can differ from the last modifying writer: a reader's rekey changes the outer record while the
  // writer metadata stays a plain copy.
  oxbeam1::UID LastModifyingUser;
  MetadataFlags Flags = 0;
  tarnmd::Revision Revision{};
  tarnmd::ID PrevRoot;
  // Kept outside the writer metadata, unlike the unresolved writers; GetUnresolvedParticipants
  // joins the two lists.
  base::List<oxbeam1::SocialAssertion> UnresolvedReaders;
  // Sits here and not in WriterMetadata so that a reader can rekey its own devices, and thereby
  // change this ID, with the writer metadata left as it was.
  TLFReaderKeyBundleID RKeyBundleID;
  std::optional<tlf::HandleExtension> ConflictInfo;
  std::optional<tlf::HandleExtension> FinalizedInfo;
  // Optional, so that a record without a root leaves the field out of its encoding. MerkleRoot
  // gives callers a default root in that case, so they can't tell the two apart.
  std::optional<oxbeam1::MerkleRootV2> OBMerkleRoot;
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(BareRootMetadataV3,
      TARN_CODEC_FIELD(WriterMetadata, "wmd"),
      TARN_CODEC_FIELD(LastModifyingUser, "LastModifyingUser"),
      TARN_CODEC_FIELD(Flags, "Flags"),
      TARN_CODEC_FIELD(Revision, "Revision"),
      TARN_CODEC_FIELD(PrevRoot, "PrevRoot"),
      TARN_CODEC_FIELD(UnresolvedReaders, "ur", codec::kOmitEmpty),
      TARN_CODEC_FIELD(RKeyBundleID, "rkid"),
      TARN_CODEC_FIELD(ConflictInfo, "ci", codec::kOmitEmpty),
      TARN_CODEC_FIELD(FinalizedInfo, "fi", codec::kOmitEmpty),
      TARN_CODEC_FIELD(OBMerkleRoot, "mr", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknown));

  base::Error CheckValidSuccessor(const tarnmd::ID& currID, const BareRootMetadata& next) const override;
  base::Result<tarncrypto::TLFPublicKey> GetCurrentTLFPublicKey(const ExtraMetadata* extra) const override;
  // Valid for generations from 1 up to, but not including, the latest. The caller must already
  // hold the latest key.
  base::Result<tarncrypto::TLFCryptKey> GetHistoricTLFCryptKey(const CryptoCommon& crypto, KeyGen keyGen,
                                                               const tarncrypto::TLFCryptKey& currentKey,
                                                               const ExtraMetadata* extra) const override;
  // Accepts the latest generation only. A user or device without an entry gives a default result
  // and no error.
  base::Result<TLFCryptKeyParams> GetTLFCryptKeyParams(KeyGen keyGen, const oxbeam1::UID& user,
                                                       const tarncrypto::CryptPublicKey& key,
                                                       const ExtraMetadata* extra) const override;
  TLFReaderKeyBundleID GetTLFReaderKeyBundleID() const override { return RKeyBundleID; }
  // Read from the record, not computed from a bundle, so it is out of date between a bundle change
  // and FinalizeRekey.
  TLFWriterKeyBundleID GetTLFWriterKeyBundleID() const override { return WriterMetadata.WKeyBundleID; }
  std::vector<oxbeam1::SocialAssertion> GetUnresolvedParticipants() const override;
  base::Result<UserDevicePublicKeysPair> GetUserDevicePublicKeys(const ExtraMetadata* extra) const override;
  base::Error IsLastModifiedBy(const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key) const override;
  base::Result<bool> IsReader(const base::Context& ctx, const oxbeam1::UID& user,
                              const tarncrypto::CryptPublicKey& deviceKey, TeamMembershipChecker& checker,
                              const ExtraMetadata* extra) const override;
  base::Error IsValidAndSigned(const base::Context& ctx, const tarncodec::Codec& codec, const CryptoCommon& crypto,
                               TeamMembershipChecker& checker, const ExtraMetadata* extra,
                               const tarncrypto::VerifyingKey& writerVerifyingKey) const override;
  base::Result<bool> IsValidRekeyRequest(const tarncodec::Codec& codec, const BareRootMetadata& prev,
                                         const oxbeam1::UID& user, const ExtraMetadata* prevExtra,
                                         const ExtraMetadata* extra) const override;
  base::Result<bool> IsWriter(const base::Context& ctx, const oxbeam1::UID& user,
                              const tarncrypto::CryptPublicKey& deviceKey, const tarncrypto::VerifyingKey& verifyingKey,
                              TeamMembershipChecker& checker, const ExtraMetadata* extra) const override;
  KeyGenRange KeyGenerationsToUpdate() const override;
  // Returns -1 for a public folder and the stored number otherwise, 0 meaning no keys yet.
  KeyGen LatestKeyGeneration() const override;
  base::Result<tlf::Handle> MakeBareTlfHandle(const ExtraMetadata* extra) const override;
  base::Result<BareSuccessor> MakeSuccessorCopy(const tarncodec::Codec& codec, const CryptoCommon& crypto,
                                                const ExtraMetadata* extra, MetadataVer latestMDVer,
                                                const keyGetterFunc& getKeys, bool isReadableAndWriter) const override;
  // The empty root when none was recorded.
  oxbeam1::MerkleRootV2 MerkleRoot() const override { return OBMerkleRoot.value_or(oxbeam1::MerkleRootV2{}); }
  // Older keys are kept encrypted under the newest one in the writer bundle, so callers update
  // devices for one generation instead of the whole range.
  bool StoresHistoricTLFCryptKeys() const override { return true; }
  MetadataVer Version() const override { return MetadataVer::SegregatedKeyBundles; }

  // Returns a new pair of bundles and leaves currExtra as it was, so the caller must carry on with
  // the returned extra. For the first generation currExtra may be null. The bundle IDs in the
  // record are not set until FinalizeRekey is called with the new extra.
  base::Result<KeyGenerationAdded> AddKeyGeneration(
      const tarncodec::Codec& codec, const CryptoCommon& crypto, ExtraMetadata* currExtra,
      const UserDevicePublicKeys& updatedWriterKeys, const UserDevicePublicKeys& updatedReaderKeys,
      const tarncrypto::TLFEphemeralPublicKey& ePubKey, const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
      const tarncrypto::TLFPublicKey& pubKey, const tarncrypto::TLFCryptKey& currCryptKey,
      const tarncrypto::TLFCryptKey& nextCryptKey) override;
  // Call it last, after the bundles have their final contents and before the record is signed,
  // because it changes fields in both the writer part and the outer record.
  base::Error FinalizeRekey(const CryptoCommon& crypto, ExtraMetadata* extra) override;
  base::Error PromoteReaders(const std::set<oxbeam1::UID>& readersToPromote, ExtraMetadata* extra) override;
  // Pass the full sets of devices that should remain; a device left out of them is removed.
  base::Result<ServerHalfRemovalInfo> RevokeRemovedDevices(const UserDevicePublicKeys& updatedWriterKeys,
                                                           const UserDevicePublicKeys& updatedReaderKeys,
                                                           ExtraMetadata* extra) override;
  void SetLatestKeyGenerationForTeamTLF(KeyGen keyGen) override;
  void SetMerkleRoot(const oxbeam1::MerkleRootV2& root) override { OBMerkleRoot = root; }
  void SetUnresolvedWriters(std::vector<oxbeam1::SocialAssertion> writers) override;
  // The record has no field for a writer signature, so there is nothing to fill in and the call
  // succeeds without using its arguments.
  base::Error SignWriterMetadataInternally(const base::Context&, const tarncodec::Codec&,
                                           tarncrypto::Signer&) override {
    return {};
  }
  // Expects exactly one crypt key. Changes go into the extra's bundles, not the record, so
  // FinalizeRekey has to follow.
  base::Result<std::vector<UserDeviceKeyServerHalves>> UpdateKeyBundles(
      const CryptoCommon& crypto, ExtraMetadata* extra, const UserDevicePublicKeys& updatedWriterKeys,
      const UserDevicePublicKeys& updatedReaderKeys, const tarncrypto::TLFEphemeralPublicKey& ePubKey,
      const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
      const std::vector<tarncrypto::TLFCryptKey>& tlfCryptKeys) override;

 private:
  // Non-owning pointers into an ExtraMetadataV3, valid only while that extra lives. Writes through
  // them change the caller's extra.
  struct bundles {
    TLFWriterKeyBundleV3* wkb;
    TLFReaderKeyBundleV3* rkb;
  };
  // Hands out mutable pointers even though the extra is const, so a method that was given a const
  // extra must only read through them.
  base::Result<bundles> getTLFKeyBundles(const ExtraMetadata* extra) const;
  base::Error checkNonPrivateExtra(const ExtraMetadata* extra) const;
  base::Result<oxbeam1::TeamID> team() const;
  // Does no checks on folder type or key count itself; AddKeyGeneration and UpdateKeyBundles make
  // them before calling.
  base::Result<UserDeviceKeyServerHalves> updateKeyBundles(const CryptoCommon& crypto, bundles b,
                                                           const UserDevicePublicKeys& updatedWriterKeys,
                                                           const UserDevicePublicKeys& updatedReaderKeys,
                                                           const tarncrypto::TLFEphemeralPublicKey& ePubKey,
                                                           const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
                                                           const tarncrypto::TLFCryptKey& tlfCryptKey) const;
};

// Revision 1 of a new folder; no bundles yet.
base::Result<std::unique_ptr<BareRootMetadataV3>> MakeInitialBareRootMetadataV3(const tlf::ID& tlfID,
                                                                               const tlf::Handle& h);

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::BareRootMetadataV3);
