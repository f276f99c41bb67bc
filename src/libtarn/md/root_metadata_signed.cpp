/*
 * Builds, signs, finalizes, checks and converts signed folder revisions to and from bytes. Signing
 * encodes the bare record, gets the signatures and passes both to makeRootMetadataSigned, which
 * finalizing also goes through. The version decides the record type and where the writer signature
 * lives: encoding blanks the outer copy for version 2, and decoding fills it again from the
 * record. Verification encodes the record afresh and, for a finalized one, first undoes what
 * MakeFinalCopy changed.
 */
#include "libtarn/md/root_metadata_signed.h"

#include "base/format.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/bare_root_metadata_v2.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/md_checks.h"

namespace libtarn {

namespace {

// Null means the record is of another format. The pointer is borrowed from `md` and must not
// outlive it.
const BareRootMetadataV2* AsV2(const BareRootMetadata& md) { return dynamic_cast<const BareRootMetadataV2*>(&md); }

// Only version 2 holds a second copy of the writer signature that could disagree with the outer
// one, so other formats pass without a comparison.
base::Error checkWriterSig(const BareRootMetadata& md, const tarncrypto::SignatureInfo& writerSigInfo) {
  const BareRootMetadataV2* v2 = AsV2(md);
  if (v2 == nullptr) return {};
  if (!v2->WriterMetadataSigInfo.Equals(writerSigInfo)) {
    return base::Errorf("Expected writer sig info %v, got %v", v2->WriterMetadataSigInfo, writerSigInfo);
  }
  return {};
}

// Both limits count: with `maxVer` 2, version 3 is refused as too new although a record type for
// it exists here. `tlfID` only labels the errors.
base::Error checkVersion(const tlf::ID& tlfID, MetadataVer ver, MetadataVer maxVer) {
  if (ver < MetadataVer::FirstValid) return InvalidMetadataVersionError(tlfID, ver);
  if (ver > maxVer || ver > MetadataVer::SegregatedKeyBundles) return NewMetadataVersionError(tlfID, ver);
  return {};
}

// Expects a version that checkVersion has passed, since everything other than version 3 gets the
// version-2 type.
std::shared_ptr<MutableBareRootMetadata> emptyRecord(MetadataVer ver) {
  if (ver == MetadataVer::SegregatedKeyBundles) return std::make_shared<BareRootMetadataV3>();
  return std::make_shared<BareRootMetadataV2>();
}

base::Error checkDecodedID(const BareRootMetadata& md) {
  if (md.TlfID() == tlf::NullID) return base::NewError("Decoded metadata has no folder ID");
  return {};
}

}  // namespace

// `md` must not be null: the signature check dereferences it before anything is built. The record
// itself is not cloned here, while the signature infos are deep copies.
base::Result<RootMetadataSigned> makeRootMetadataSigned(const tarncrypto::SignatureInfo& sigInfo,
                                                        const tarncrypto::SignatureInfo& writerSigInfo,
                                                        std::shared_ptr<MutableBareRootMetadata> md,
                                                        base::Time untrustedServerTimestamp) {
  TARN_RETURN_IF_ERROR(checkWriterSig(*md, writerSigInfo));
  RootMetadataSigned rmds;
  rmds.SigInfo = sigInfo.DeepCopy();
  rmds.WriterSigInfo = writerSigInfo.DeepCopy();
  rmds.MD = BareRootMetadataSlot(std::move(md));
  rmds.untrustedServerTimestamp_ = untrustedServerTimestamp;
  return rmds;
}

base::Result<RootMetadataSigned> SignBareRootMetadata(const base::Context& ctx, const tarncodec::Codec& codec,
                                                      tarncrypto::Signer& rmdSigner,
                                                      tarncrypto::Signer& writerSigner,
                                                      std::shared_ptr<MutableBareRootMetadata> md,
                                                      base::Time untrustedServerTimestamp) {
  // The whole-record signature covers exactly these bytes, so the record must be complete before
  // this call. For version 2 that includes its inner writer signature.
  TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec.Encode(*md));
  tarncrypto::SignatureInfo sigInfo, writerSigInfo;
  if (const BareRootMetadataV2* v2 = AsV2(*md)) {
    TARN_ASSIGN_OR_RETURN(sigInfo, rmdSigner.Sign(ctx, encoded.span()));
    // `writerSigner` is not used for version 2; the record must arrive with its writer part
    // already signed.
    writerSigInfo = v2->WriterMetadataSigInfo;
  } else {
    TARN_ASSIGN_OR_RETURN(sigInfo, rmdSigner.SignForTARN(ctx, encoded.span()));
    TARN_ASSIGN_OR_RETURN(base::Bytes writerPart, md->GetSerializedWriterMetadata(codec));
    TARN_ASSIGN_OR_RETURN(writerSigInfo, writerSigner.SignForTARN(ctx, writerPart.span()));
  }
  return makeRootMetadataSigned(sigInfo, writerSigInfo, std::move(md), untrustedServerTimestamp);
}

base::Result<RootMetadataSigned> RootMetadataSigned::MakeFinalCopy(const tarncodec::Codec& codec,
                                                                   base::Time serverTimestamp,
                                                                   const tlf::HandleExtension& finalizedInfo) const {
  if (finalizedInfo.Type != tlf::HandleExtensionFinalized) {
    return base::Errorf("Extension %s does not have finalized type", finalizedInfo.String());
  }
  // Verification steps back a single revision, so finalizing a final record again would leave
  // signatures that match neither form.
  if (bare().IsFinal()) return MetadataIsFinalError();
  // The changes go into a deep copy because this signed record may be shared.
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<MutableBareRootMetadata> copy, bare().DeepCopy(codec));
  copy->SetFinalBit();
  copy->SetWriterMetadataCopiedBit();
  // Revision 7, for example, becomes 8 here, and IsValidAndSigned subtracts 1 to reach the signed
  // 7 again.
  copy->SetRevision(md_internal::nextRevision(bare().RevisionNumber()));
  copy->SetFinalizedInfo(finalizedInfo);
  return makeRootMetadataSigned(SigInfo, WriterSigInfo, std::move(copy), serverTimestamp);
}

base::Error RootMetadataSigned::IsValidAndSigned(const base::Context& ctx, const tarncodec::Codec& codec,
                                                 const CryptoCommon& crypto, TeamMembershipChecker& checker,
                                                 const ExtraMetadata* extra) const {
  if (SigInfo.IsNil()) return base::NewError("Missing RootMetadata signature");
  if (WriterSigInfo.IsNil()) return base::NewError("Missing WriterMetadata signature");
  // The record's own checks see it as it stands, final flag included; only the signature checks
  // below use the undone form.
  TARN_RETURN_IF_ERROR(bare().IsValidAndSigned(ctx, codec, crypto, checker, extra, WriterSigInfo.VerifyingKey));
  const BareRootMetadata* signedMd = &bare();
  // Declared outside the branch because `signedMd` may point into it until the last signature is
  // checked.
  std::unique_ptr<MutableBareRootMetadata> unfinalized;
  if (bare().IsFinal()) {
    // The signatures are those of the revision before finalization.
    TARN_ASSIGN_OR_RETURN(unfinalized, bare().DeepCopy(codec));
    // These four steps mirror the setters in MakeFinalCopy. A field changed there but not undone
    // here would alter the encoding and make the signature check fail.
    unfinalized->ClearFinalBit();
    unfinalized->ClearWriterMetadataCopiedBit();
    unfinalized->SetRevision(tarnmd::Revision(tarnmd::Number(bare().RevisionNumber()) - 1));
    unfinalized->SetFinalizedInfo(std::nullopt);
    signedMd = unfinalized.get();
  }
  TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec.Encode(*signedMd));
  if (base::Error err = tarncrypto::Verify(encoded.span(), SigInfo)) {
    return base::Errorf("Could not verify root metadata: %v", err);
  }
  // Taken from `signedMd` too, so both signatures are checked against the same form of the record.
  TARN_ASSIGN_OR_RETURN(base::Bytes writerPart, signedMd->GetSerializedWriterMetadata(codec));
  if (base::Error err = tarncrypto::Verify(writerPart.span(), WriterSigInfo)) {
    return base::Errorf("Could not verify writer metadata: %v", err);
  }
  return {};
}

base::Error RootMetadataSigned::IsLastModifiedBy(const oxbeam1::UID& uid,
                                                 const tarncrypto::VerifyingKey& key) const {
  TARN_RETURN_IF_ERROR(bare().IsLastModifiedBy(uid, key));
  if (!(SigInfo.VerifyingKey == key)) {
    return base::Errorf("Last modifier verifying key %v != %v", SigInfo.VerifyingKey, key);
  }
  // With the copied flag set, the writer part may come from an earlier revision by someone else,
  // so only the whole-record signature has to match `key`.
  if (!bare().IsWriterMetadataCopiedSet()) {
    if (bare().LastModifyingWriter() != uid) {
      return base::Errorf("Last writer %s != %s", bare().LastModifyingWriter(), uid);
    }
    if (!(WriterSigInfo.VerifyingKey == key)) {
      return base::Errorf("Last writer verifying key %v != %v", WriterSigInfo.VerifyingKey, key);
    }
  }
  return {};
}

base::Result<base::Bytes> EncodeRootMetadataSigned(const tarncodec::Codec& codec, const RootMetadataSigned& rmds) {
  // Must come before the blanking below: the inner signature is the only one a version-2 reader
  // gets back, so it has to equal the outer one.
  TARN_RETURN_IF_ERROR(checkWriterSig(rmds.bare(), rmds.WriterSigInfo));
  // The blanking is done on a copy, so the caller's record keeps its outer writer signature.
  RootMetadataSigned wire = rmds;
  if (rmds.Version() < MetadataVer::SegregatedKeyBundles) wire.WriterSigInfo = {};
  return codec.Encode(wire);
}

base::Result<std::unique_ptr<MutableBareRootMetadata>> DecodeRootMetadata(const tarncodec::Codec& codec,
                                                                          const tlf::ID& tlfID, MetadataVer ver,
                                                                          MetadataVer maxVer,
                                                                          std::span<const uint8_t> buf) {
  // `ver` comes from the caller, not from `buf`, and picks the type to decode into, so it is
  // checked before any bytes are read.
  TARN_RETURN_IF_ERROR(checkVersion(tlfID, ver, maxVer));
  std::unique_ptr<MutableBareRootMetadata> md;
  if (ver == MetadataVer::SegregatedKeyBundles) {
    md = std::make_unique<BareRootMetadataV3>();
  } else {
    // Repeats the choice made in emptyRecord, whose shared pointer could not be turned into the
    // unique one returned here.
    md = std::make_unique<BareRootMetadataV2>();
  }
  TARN_RETURN_IF_ERROR(codec.Decode(buf, md.get()));
  TARN_RETURN_IF_ERROR(checkDecodedID(*md));
  return md;
}

base::Result<RootMetadataSigned> DecodeRootMetadataSigned(const tarncodec::Codec& codec, const tlf::ID& tlfID,
                                                          MetadataVer ver, MetadataVer maxVer,
                                                          std::span<const uint8_t> buf,
                                                          base::Time untrustedServerTimestamp) {
  TARN_RETURN_IF_ERROR(checkVersion(tlfID, ver, maxVer));
  RootMetadataSigned rmds;
  // The slot needs a record of the right format before decoding, as the version is not known from
  // the bytes at this point.
  rmds.MD = BareRootMetadataSlot(emptyRecord(ver));
  TARN_RETURN_IF_ERROR(codec.Decode(buf, &rmds));
  // A nil "MD" leaves no record at all.
  if (rmds.MD.get() == nullptr) return base::NewError("Decoded metadata has no folder ID");
  // bare() dereferences the slot, so this has to follow the null test.
  TARN_RETURN_IF_ERROR(checkDecodedID(rmds.bare()));
  if (const BareRootMetadataV2* v2 = AsV2(rmds.bare())) {
    // Version 2 is written with this field empty, so a filled one is refused rather than
    // overwritten by the inner signature.
    if (!rmds.WriterSigInfo.IsNil()) {
      return base::Errorf("Decoded RootMetadataSigned with version %d unexpectedly has non-nil writer signature %s",
                          ver, rmds.WriterSigInfo);
    }
    // Restores what EncodeRootMetadataSigned blanked, so that checkWriterSig passes if the record
    // is encoded again.
    rmds.WriterSigInfo = v2->WriterMetadataSigInfo.DeepCopy();
  }
  rmds.untrustedServerTimestamp_ = untrustedServerTimestamp;
  return rmds;
}

}  // namespace libtarn
