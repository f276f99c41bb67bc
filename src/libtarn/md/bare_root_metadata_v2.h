// The version-2 bare record: the older format, still read, written and
// extended. Its key bundles, one writer and one reader bundle per key
// generation, live inside it; its writer signature is a field of its own; its
// writer part is flattened into the record's map, with the unresolved
// writers in a small record "x". Keys unknown at the top belong to the
// record (not signed by the writer); keys unknown inside "x" are signed. It
// has no bundle IDs, no merkle root and no team folders.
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

// Nested map stored under the key "x". With no unresolved writers and no unknown keys it is empty,
// and the record leaves out "x" altogether.
struct WriterMetadataExtraV2 {
  base::List<oxbeam1::SocialAssertion> UnresolvedWriters;
  // A key kept here is enough to keep "x" in the output even with UnresolvedWriters empty, so a
  // record that was decoded encodes back to the same bytes.
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(WriterMetadataExtraV2,
      TARN_CODEC_FIELD(UnresolvedWriters, "uw", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknown));
};

// What the writer signature covers.
struct WriterMetadataV2 {
  base::Bytes SerializedPrivateMetadata;
  oxbeam1::UID LastModifyingWriter;
  // A public folder's writers; a private folder's are the writer bundles' users.
  base::List<oxbeam1::UserOrTeamID> Writers;
  // Entry i holds key generation i + 1 and pairs with RKeys[i], so generation 3 is at index 2.
  // Order and length carry meaning: do not reorder entries or drop one.
  TLFWriterKeyGenerationsV2 WKeys;
  tlf::ID ID;
  BranchID BID;
  WriterFlags WFlags = 0;
  uint64_t DiskUsage = 0;
  // Left out when zero, like MDRefBytes, whereas DiskUsage, RefBytes and UnrefBytes are written
  // even at zero. Changing such a flag changes the encoded bytes, and with them what the writer
  // signature covers.
  uint64_t MDDiskUsage = 0;
  uint64_t RefBytes = 0;
  uint64_t UnrefBytes = 0;
  uint64_t MDRefBytes = 0;
  WriterMetadataExtraV2 Extra;

  TARN_CODEC_RECORD(WriterMetadataV2,
      TARN_CODEC_FIELD(SerializedPrivateMetadata, "data"),
      TARN_CODEC_FIELD(LastModifyingWriter, "LastModifyingWriter"),
      TARN_CODEC_FIELD(Writers, "Writers", codec::kOmitEmpty),
      TARN_CODEC_FIELD(WKeys, "WKeys", codec::kOmitEmpty),
      TARN_CODEC_FIELD(ID, "ID"),
      TARN_CODEC_FIELD(BID, "BID"),
      TARN_CODEC_FIELD(WFlags, "WFlags"),
      TARN_CODEC_FIELD(DiskUsage, "DiskUsage"),
      TARN_CODEC_FIELD(MDDiskUsage, "MDDiskUsage", codec::kOmitEmpty),
      TARN_CODEC_FIELD(RefBytes, "RefBytes"),
      TARN_CODEC_FIELD(UnrefBytes, "UnrefBytes"),
      TARN_CODEC_FIELD(MDRefBytes, "MDRefBytes", codec::kOmitEmpty),
      TARN_CODEC_FIELD(Extra, "x", codec::kOmitEmpty | codec::kOmitEmptyCheckStruct));
};

// The bundles sit in WKeys and RKeys, so the ExtraMetadata arguments of the shared interface carry
// nothing for this version and callers can pass null. GetSerializedWriterMetadata is inherited and
// yields the encoding of WriterMetadata alone.
class BareRootMetadataV2 : public bareRootMetadataFields<BareRootMetadataV2> {
 public:
  // Embedded, so its keys land in the same map as the record's own. A key name used in one must
  // not be reused in the other.
  WriterMetadataV2 WriterMetadata;
  // Kept outside WriterMetadata because it cannot be part of the bytes it signs. Any later change
  // to WriterMetadata makes it stale.
  tarncrypto::SignatureInfo WriterMetadataSigInfo;
  // Outside the signed part, so it can change without a new writer signature and may differ from
  // LastModifyingWriter.
  oxbeam1::UID LastModifyingUser;
  MetadataFlags Flags = 0;
  tarnmd::Revision Revision{};
  tarnmd::ID PrevRoot;
  // Also outside the signed part, which lets a reader add keys for its own devices while the
  // writer's signature stays valid.
  TLFReaderKeyGenerationsV2 RKeys;
  base::List<oxbeam1::SocialAssertion> UnresolvedReaders;
  std::optional<tlf::HandleExtension> ConflictInfo;
  // A record with this set cannot be converted to version 3; ConflictInfo, by contrast, is carried
  // over.
  std::optional<tlf::HandleExtension> FinalizedInfo;
  // WriterMetadataV2 has no such handler: once its map is merged into this one, a foreign key at
  // the top cannot be told apart as the writer's.
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(BareRootMetadataV2,
      TARN_CODEC_EMBED(WriterMetadata),
      TARN_CODEC_FIELD(WriterMetadataSigInfo, "WriterMetadataSigInfo"),
      TARN_CODEC_FIELD(LastModifyingUser, "LastModifyingUser"),
      TARN_CODEC_FIELD(Flags, "Flags"),
      TARN_CODEC_FIELD(Revision, "Revision"),
      TARN_CODEC_FIELD(PrevRoot, "PrevRoot"),
      TARN_CODEC_FIELD(RKeys, "RKeys", codec::kOmitEmpty),
      TARN_CODEC_FIELD(UnresolvedReaders, "ur", codec::kOmitEmpty),
      TARN_CODEC_FIELD(ConflictInfo, "ci", codec::kOmitEmpty),
      TARN_CODEC_FIELD(FinalizedInfo, "fi", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknown));

  base::Error CheckValidSuccessor(const tarnmd::ID& currID, const BareRootMetadata& next) const override;
  base::Result<tarncrypto::TLFPublicKey> GetCurrentTLFPublicKey(const ExtraMetadata* extra) const override;
  // Version 2 keeps no old keys: always an error.
  base::Result<tarncrypto::TLFCryptKey> GetHistoricTLFCryptKey(const CryptoCommon& crypto, KeyGen keyGen,
                                                               const tarncrypto::TLFCryptKey& currentKey,
                                                               const ExtraMetadata* extra) const override;
  // Generations below 1 and above the latest give different error types, and a public folder gives
  // an error too. A device that is not in the bundle is no error: the result has found set to
  // false.
  base::Result<TLFCryptKeyParams> GetTLFCryptKeyParams(KeyGen keyGen, const oxbeam1::UID& user,
                                                       const tarncrypto::CryptPublicKey& key,
                                                       const ExtraMetadata* extra) const override;
  TLFReaderKeyBundleID GetTLFReaderKeyBundleID() const override { return {}; }
  TLFWriterKeyBundleID GetTLFWriterKeyBundleID() const override { return {}; }
  std::vector<oxbeam1::SocialAssertion> GetUnresolvedParticipants() const override;
  base::Result<UserDevicePublicKeysPair> GetUserDevicePublicKeys(const ExtraMetadata* extra) const override;
  base::Error IsLastModifiedBy(const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key) const override;
  // True for anyone in a public folder. In a private one a writer gets false, so a caller asking
  // who may read must also ask IsWriter.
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
  // Half-open range over the stored generations: with two of them it is {1, 3}.
  KeyGenRange KeyGenerationsToUpdate() const override;
  // The number of generations for a private folder, -1 for a public one.
  KeyGen LatestKeyGeneration() const override;
  // A private folder needs at least one writer and one reader generation, otherwise this fails. A
  // user found in both bundles is listed as a writer only.
  base::Result<tlf::Handle> MakeBareTlfHandle(const ExtraMetadata* extra) const override;
  // A writer's copy drops the writer signature, to be signed again, and becomes version 3 if
  // latestMDVer asks for it. Anyone else gets a version-2 copy with the signature kept, whatever
  // latestMDVer says, since they could not sign a new one.
  base::Result<BareSuccessor> MakeSuccessorCopy(const tarncodec::Codec& codec, const CryptoCommon& crypto,
                                                const ExtraMetadata* extra, MetadataVer latestMDVer,
                                                const keyGetterFunc& getKeys, bool isReadableAndWriter) const override;
  oxbeam1::MerkleRootV2 MerkleRoot() const override { return {}; }
  bool StoresHistoricTLFCryptKeys() const override { return false; }
  // 2 with unresolved users or extensions, otherwise 1.
  MetadataVer Version() const override;

  // Appends one writer and one reader bundle. The user and device sets must equal those of the
  // latest generation, and currCryptKey must be zero because no older key is stored. On failure
  // neither list grows.
  base::Result<KeyGenerationAdded> AddKeyGeneration(
      const tarncodec::Codec& codec, const CryptoCommon& crypto, ExtraMetadata* currExtra,
      const UserDevicePublicKeys& updatedWriterKeys, const UserDevicePublicKeys& updatedReaderKeys,
      const tarncrypto::TLFEphemeralPublicKey& ePubKey, const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
      const tarncrypto::TLFPublicKey& pubKey, const tarncrypto::TLFCryptKey& currCryptKey,
      const tarncrypto::TLFCryptKey& nextCryptKey) override;
  // Nothing to finish: the bundles are edited in place and have no IDs to recompute.
  base::Error FinalizeRekey(const CryptoCommon&, ExtraMetadata*) override { return {}; }
  // Moves the users in each generation. If one of them is missing from a generation, it fails
  // before moving anything.
  base::Error PromoteReaders(const std::set<oxbeam1::UID>& readersToPromote, ExtraMetadata* extra) override;
  // The two sets name the devices to keep, not those to remove. The result gathers one server-half
  // ID per generation for a removed device.
  base::Result<ServerHalfRemovalInfo> RevokeRemovedDevices(const UserDevicePublicKeys& updatedWriterKeys,
                                                           const UserDevicePublicKeys& updatedReaderKeys,
                                                           ExtraMetadata* extra) override;
  // Version 2 has no team folders: asking stops the program.
  void SetLatestKeyGenerationForTeamTLF(KeyGen keyGen) override;
  void SetMerkleRoot(const oxbeam1::MerkleRootV2&) override {}
  // Writes into the signed part, so call it before signing.
  void SetUnresolvedWriters(std::vector<oxbeam1::SocialAssertion> writers) override;
  base::Error SignWriterMetadataInternally(const base::Context& ctx, const tarncodec::Codec& codec,
                                           tarncrypto::Signer& signer) override;
  // Takes one key per generation, generation 1 first, and returns the server halves in the same
  // order. An empty updatedWriterKeys selects the reader rekey, which accepts exactly one user.
  base::Result<std::vector<UserDeviceKeyServerHalves>> UpdateKeyBundles(
      const CryptoCommon& crypto, ExtraMetadata* extra, const UserDevicePublicKeys& updatedWriterKeys,
      const UserDevicePublicKeys& updatedReaderKeys, const tarncrypto::TLFEphemeralPublicKey& ePubKey,
      const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
      const std::vector<tarncrypto::TLFCryptKey>& tlfCryptKeys) override;

 private:
  // Non-owning pointers to bundles held by the record; do not keep them across a change to the
  // lists.
  struct bundles {
    TLFWriterKeyBundleV2* wkb;
    TLFReaderKeyBundleV2* rkb;
  };
  // Const, yet it hands out pointers to mutable bundles, so const callers must only read through
  // them.
  base::Result<bundles> getTLFKeyBundles(KeyGen keyGen) const;
  base::Error checkPrivate(const char* op) const;
  base::Result<UserDeviceKeyServerHalves> updateKeyGeneration(const CryptoCommon& crypto, KeyGen keyGen,
                                                              const UserDevicePublicKeys& updatedWriterKeys,
                                                              const UserDevicePublicKeys& updatedReaderKeys,
                                                              const tarncrypto::TLFEphemeralPublicKey& ePubKey,
                                                              const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
                                                              const tarncrypto::TLFCryptKey& tlfCryptKey);
  // Puts the ephemeral key in the reader bundle's own list and marks it with the complement of its
  // index: entry 0 is stored as -1, entry 1 as -2. The writer bundle's list is signed, so a reader
  // cannot append to it.
  base::Result<UserDeviceKeyServerHalves> updateKeyGenerationForReaderRekey(
      const CryptoCommon& crypto, KeyGen keyGen, const UserDevicePublicKeys& updatedReaderKeys,
      const tarncrypto::TLFEphemeralPublicKey& ePubKey, const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
      const tarncrypto::TLFCryptKey& tlfCryptKey);
  // Fails on finalized info, or on a private folder without generations. A public folder converts
  // without bundles.
  base::Result<BareSuccessor> makeSuccessorCopyV3(const tarncodec::Codec& codec, const CryptoCommon& crypto,
                                                  const keyGetterFunc& getKeys) const;
};

// Revision 1 of a new folder; a private one with empty generation lists.
base::Result<std::unique_ptr<BareRootMetadataV2>> MakeInitialBareRootMetadataV2(const tlf::ID& tlfID,
                                                                               const tlf::Handle& h);

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::BareRootMetadataV2);
