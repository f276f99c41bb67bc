// Small records with every value fixed, for the golden bytes of the tests
// and for the samples that an independent MessagePack reader checks.
#pragma once

#include <memory>
#include <string>

#include "libtarn/md/bare_root_metadata_v2.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/key_bundle.h"
#include "libtarn/md/key_bundle_v3.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/md/testing/md_fixtures.h"

namespace libtarn::testing {

// n zero bytes in the tests' spaced hex, as " 00 00 ...".
inline std::string Zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " 00";
  return s;
}

inline tarnhash::HMAC HMACOf(uint8_t fill) {
  std::vector<uint8_t> raw(33, fill);
  raw[0] = 1;
  tarnhash::HMAC h;
  (void)h.UnmarshalBinary(raw);  // always a valid hash
  return h;
}

// Client half {v 1, e [1 2], n [3]}, server-half ID of 0xaa bytes, index 2.
inline TLFCryptKeyInfo SampleKeyInfo() {
  TLFCryptKeyInfo info;
  info.ClientHalf = EncryptedTLFCryptKeyClientHalf{EncryptionSecretbox, base::Bytes{1, 2}, base::Bytes{3}};
  info.ServerHalfID = TLFCryptKeyServerHalfID{HMACOf(0xaa)};
  info.EPubKeyIndex = 2;
  return info;
}

// Client half {v 1, e [1], n [2]}, no server-half ID, index 0.
inline TLFCryptKeyInfo SmallKeyInfo() {
  TLFCryptKeyInfo info;
  info.ClientHalf = EncryptedTLFCryptKeyClientHalf{EncryptionSecretbox, base::Bytes{1}, base::Bytes{2}};
  return info;
}

inline tarncrypto::Byte32 Filled(uint8_t fill) {
  tarncrypto::Byte32 b;
  b.fill(fill);
  return b;
}

// User "u1" with device "0120ab"; public key of 0x11; one ephemeral key of 0x22.
inline TLFWriterKeyBundleV3 SampleWriterBundle() {
  TLFWriterKeyBundleV3 wkb;
  wkb.Keys[oxbeam1::UID("u1")][tarncrypto::CryptPublicKey(oxbeam1::KID("0120ab"))] = SmallKeyInfo();
  wkb.TLFPublicKey = tarncrypto::MakeTLFPublicKey(Filled(0x11));
  wkb.TLFEphemeralPublicKeys.push_back(tarncrypto::MakeTLFEphemeralPublicKey(Filled(0x22)));
  return wkb;
}

// User "u2" with device "0120cd".
inline TLFReaderKeyBundleV3 SampleReaderBundle() {
  TLFReaderKeyBundleV3 rkb;
  rkb.Keys[oxbeam1::UID("u2")][tarncrypto::CryptPublicKey(oxbeam1::KID("0120cd"))] = SmallKeyInfo();
  return rkb;
}

// Revision 3 of a private folder: data [0d], writer "u1", user "u2", rekey
// flag, usage 5, ref 6, unref 7; both formats name these fields alike.
template <typename Record>
Record SampleRecord() {
  Record md;
  md.WriterMetadata.SerializedPrivateMetadata = base::Bytes{0x0d};
  md.WriterMetadata.LastModifyingWriter = oxbeam1::UID("u1");
  md.WriterMetadata.ID = TestTlfID(tlf::Type::Private);
  md.WriterMetadata.DiskUsage = 5;
  md.WriterMetadata.RefBytes = 6;
  md.WriterMetadata.UnrefBytes = 7;
  md.LastModifyingUser = oxbeam1::UID("u2");
  md.Flags = MetadataFlagRekey;
  md.Revision = tarnmd::Revision(3);
  return md;
}

// With generation 1.
inline BareRootMetadataV3 SampleRecordV3() {
  BareRootMetadataV3 md = SampleRecord<BareRootMetadataV3>();
  md.WriterMetadata.LatestKeyGen = 1;
  return md;
}

inline BareRootMetadataV2 SampleRecordV2() { return SampleRecord<BareRootMetadataV2>(); }

// Version 2, signature [ee] by key "0120ab".
inline tarncrypto::SignatureInfo SampleSignature() {
  tarncrypto::SignatureInfo sig;
  sig.Version = tarncrypto::SigED25519ForTARN;
  sig.Signature = base::Bytes{0xee};
  sig.VerifyingKey = tarncrypto::VerifyingKey(oxbeam1::KID("0120ab"));
  return sig;
}

// The sample record of the version, signed with the sample signature twice.
inline RootMetadataSigned SampleSigned(MetadataVer ver) {
  std::shared_ptr<MutableBareRootMetadata> md;
  if (ver == MetadataVer::SegregatedKeyBundles) {
    md = std::make_shared<BareRootMetadataV3>(SampleRecordV3());
  } else {
    auto v2 = std::make_shared<BareRootMetadataV2>(SampleRecordV2());
    v2->WriterMetadataSigInfo = SampleSignature();
    md = v2;
  }
  return makeRootMetadataSigned(SampleSignature(), SampleSignature(), md, {}).value();
}

}  // namespace libtarn::testing
