// RootMetadataSigned: a revision as it leaves the client: the bare record
// with two signatures by the writing device, one over the whole encoded
// record and one over its writer part. Version 2 keeps its writer signature
// inside the bare record and writes "WriterSigInfo" empty; in memory the
// outer field always holds the writer signature.
//
// Signed records are never changed once made and are shared freely.
#pragma once

#include <memory>
#include <span>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "codec/record.h"
#include "libtarn/md/bare_root_metadata.h"
#include "tarncrypto/signing.h"
#include "tarnhash/hash.h"

namespace libtarn {

class RootMetadataSigned {
 public:
  // Over the codec encoding of the bare record.
  tarncrypto::SignatureInfo SigInfo;
  // Over the bare record's serialized writer part.
  tarncrypto::SignatureInfo WriterSigInfo;
  BareRootMetadataSlot MD;

  TARN_CODEC_RECORD(RootMetadataSigned,
      TARN_CODEC_FIELD(SigInfo, "SigInfo"),
      TARN_CODEC_FIELD(WriterSigInfo, "WriterSigInfo"),
      TARN_CODEC_FIELD(MD, "MD"));

  const BareRootMetadata& bare() const { return *MD.get(); }
  const tarncrypto::SignatureInfo& GetWriterMetadataSigInfo() const { return WriterSigInfo; }
  MetadataVer Version() const { return bare().Version(); }
  // When the server says it stored the revision; never encoded.
  base::Time untrustedServerTimestamp() const { return untrustedServerTimestamp_; }
  // The hash of this record's encoding as held in memory.
  base::Result<tarnhash::Hash> MerkleHash(const CryptoCommon& crypto) const { return crypto.MakeMerkleHash(*this); }

  // The finalized copy of this revision: the next revision number, the
  // final and writer-metadata-copied flags and `finalizedInfo`, with this
  // revision's signatures, which IsValidAndSigned checks against the
  // revision it undoes these changes to.
  base::Result<RootMetadataSigned> MakeFinalCopy(const tarncodec::Codec& codec, base::Time serverTimestamp,
                                                 const tlf::HandleExtension& finalizedInfo) const;
  // Both signatures present and valid over our own encoding, and the bare
  // record's own checks.
  base::Error IsValidAndSigned(const base::Context& ctx, const tarncodec::Codec& codec, const CryptoCommon& crypto,
                               TeamMembershipChecker& checker, const ExtraMetadata* extra) const;
  // The bare record's test, and both signatures made with `key`.
  base::Error IsLastModifiedBy(const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key) const;

 private:
  friend base::Result<RootMetadataSigned> makeRootMetadataSigned(const tarncrypto::SignatureInfo&,
                                                                 const tarncrypto::SignatureInfo&,
                                                                 std::shared_ptr<MutableBareRootMetadata>, base::Time);
  friend base::Result<RootMetadataSigned> DecodeRootMetadataSigned(const tarncodec::Codec&, const tlf::ID&,
                                                                   MetadataVer, MetadataVer,
                                                                   std::span<const uint8_t>, base::Time);
  base::Time untrustedServerTimestamp_;
};

// Fails unless the outer writer signature equals a version-2 record's inner one.
base::Result<RootMetadataSigned> makeRootMetadataSigned(const tarncrypto::SignatureInfo& sigInfo,
                                                        const tarncrypto::SignatureInfo& writerSigInfo,
                                                        std::shared_ptr<MutableBareRootMetadata> md,
                                                        base::Time untrustedServerTimestamp);

// Version 2 signs with Sign and takes the writer signature the record
// already carries; version 3 signs both with SignForTARN.
base::Result<RootMetadataSigned> SignBareRootMetadata(const base::Context& ctx, const tarncodec::Codec& codec,
                                                      tarncrypto::Signer& rmdSigner,
                                                      tarncrypto::Signer& writerSigner,
                                                      std::shared_ptr<MutableBareRootMetadata> md,
                                                      base::Time untrustedServerTimestamp);

// The wire form: "WriterSigInfo" empty below version 3.
base::Result<base::Bytes> EncodeRootMetadataSigned(const tarncodec::Codec& codec, const RootMetadataSigned& rmds);

// Version checks for both decoders: InvalidMetadataVersionError below 0,
// NewMetadataVersionError above `maxVer` or above 3. A record without a
// valid folder ID fails to decode.
base::Result<std::unique_ptr<MutableBareRootMetadata>> DecodeRootMetadata(const tarncodec::Codec& codec,
                                                                          const tlf::ID& tlfID, MetadataVer ver,
                                                                          MetadataVer maxVer,
                                                                          std::span<const uint8_t> buf);
base::Result<RootMetadataSigned> DecodeRootMetadataSigned(const tarncodec::Codec& codec, const tlf::ID& tlfID,
                                                          MetadataVer ver, MetadataVer maxVer,
                                                          std::span<const uint8_t> buf,
                                                          base::Time untrustedServerTimestamp);

}  // namespace libtarn
