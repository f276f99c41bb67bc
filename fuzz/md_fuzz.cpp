// Metadata records and key bundles as servers and other devices send them,
// over arbitrary bytes: the first byte picks what is decoded. A signed record
// is decoded in either format and checked; it may pass only if both of its
// signatures verify over our own encoding of it. Bundles of both versions
// are decoded, looked up and converted; every record that decodes must
// encode again to the same bytes on a second round, merkle leaves too.
// Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/key_bundle_v2.h"
#include "libtarn/md/key_bundle_v3.h"
#include "libtarn/md/merkle_leaf.h"
#include "libtarn/md/root_metadata_signed.h"

namespace {

using fuzz::Check;
using fuzz::Codec;
using namespace libtarn;

const CryptoCommon& Crypto() {
  static const auto* crypto = new CryptoCommon(Codec());
  return *crypto;
}

// Both answers are fixed and ignore their arguments: nobody is a reader of a team, and any key
// counts as a team writer's.
class NoTeams : public TeamMembershipChecker {
 public:
  base::Result<bool> IsTeamReader(const base::Context&, const oxbeam1::TeamID&, const oxbeam1::UID&) override {
    return false;
  }
  base::Result<bool> IsTeamWriter(const base::Context&, const oxbeam1::TeamID&, const oxbeam1::UID&,
                                  const tarncrypto::VerifyingKey&) override {
    return true;
  }
};

// False means the value is not to be used further: the input did not decode, or the encoder
// refused the result. The second encoding is compared with the first, not with the input, because
// the input may be another valid encoding of the same value.
template <typename T>
bool RoundTrip(std::span<const uint8_t> in, T& value) {
  if (!Codec()->Decode(in, &value).ok()) return false;
  base::Result<base::Bytes> bytes = Codec()->Encode(value);
  if (!bytes.ok()) return false;  // e.g. an ID that only decoding accepted
  T again{};
  Check(Codec()->Decode(*bytes, &again).ok());
  base::Result<base::Bytes> twice = Codec()->Encode(again);
  Check(twice.ok() && twice->view() == bytes->view());
  return true;
}

// The next piece: a two-byte length, then that many bytes.
std::span<const uint8_t> Piece(std::span<const uint8_t>& in) {
  if (in.size() < 2) return {};
  // The length is big-endian and capped: 00 05 followed by three bytes yields those three. The
  // caller's span is then advanced past them, so successive calls walk through the input.
  size_t n = std::min<size_t>((size_t{in[0]} << 8) | in[1], in.size() - 2);
  std::span<const uint8_t> piece = in.subspan(2, n);
  in = in.subspan(2 + n);
  return piece;
}

void SignedRecord(std::span<const uint8_t> in, MetadataVer ver) {
  std::span<const uint8_t> record = Piece(in);
  const tlf::ID id;
  auto rmds = DecodeRootMetadataSigned(*Codec(), id, ver, MetadataVer::SegregatedKeyBundles, record, {});
  if (!rmds.ok()) return;
  base::Result<base::Bytes> wire = EncodeRootMetadataSigned(*Codec(), *rmds);
  if (!wire.ok()) return;
  auto again = DecodeRootMetadataSigned(*Codec(), id, ver, MetadataVer::SegregatedKeyBundles, *wire, {});
  Check(again.ok());
  Check(EncodeRootMetadataSigned(*Codec(), *again)->view() == wire->view());

  std::shared_ptr<ExtraMetadata> extra;
  // Only the segregated format takes bundles from the remaining bytes, writer piece first. If none
  // are left or either fails to decode, extra stays null and the record is checked without
  // bundles.
  if (ver == MetadataVer::SegregatedKeyBundles && !in.empty()) {
    TLFWriterKeyBundleV3 wkb;
    TLFReaderKeyBundleV3 rkb;
    if (Codec()->Decode(Piece(in), &wkb).ok() && Codec()->Decode(Piece(in), &rkb).ok()) {
      extra = std::make_shared<ExtraMetadataV3>(std::move(wkb), std::move(rkb), false, false);
    }
  }
  NoTeams teams;
  base::Error err = rmds->IsValidAndSigned(base::Context::Background(), *Codec(), Crypto(), teams, extra.get());
  // Rejection is the usual outcome. The code below runs only for an accepted record and verifies
  // its signatures again, independently of IsValidAndSigned.
  if (err) return;
  base::Result<base::Bytes> signedBytes = Codec()->Encode(rmds->bare());
  base::Result<base::Bytes> writerPart = rmds->bare().GetSerializedWriterMetadata(*Codec());
  Check(signedBytes.ok() && writerPart.ok());
  // Verify returns an error, so the negation means success. A final record is exempt from this
  // check, but its writer signature must still verify below.
  if (!rmds->bare().IsFinal()) Check(!tarncrypto::Verify(signedBytes->span(), rmds->SigInfo));
  Check(!tarncrypto::Verify(writerPart->span(), rmds->WriterSigInfo));
  (void)rmds->IsLastModifiedBy(rmds->bare().LastModifyingWriter(), rmds->SigInfo.VerifyingKey);
}

void BundlesV3(std::span<const uint8_t> in) {
  TLFWriterKeyBundleV3 wkb;
  TLFReaderKeyBundleV3 rkb;
  if (!RoundTrip(Piece(in), wkb) || !RoundTrip(Piece(in), rkb)) return;
  (void)wkb.Size();
  (void)rkb.Size();
  (void)MakeTLFWriterKeyBundleID(Crypto(), wkb);
  BareRootMetadataV3 md;
  md.WriterMetadata.ID = *tlf::ParseID("00000000000000000000000000000016");
  // Matches the generation 1 asked for in the lookups below.
  md.WriterMetadata.LatestKeyGen = 1;
  // The bundles are not moved in, because the loops below still walk their keys.
  ExtraMetadataV3 extra(wkb, rkb, false, false);
  for (const auto* keys : {&wkb.Keys, &rkb.Keys}) {
    for (const auto& [uid, devices] : *keys) {
      for (const auto& [key, info] : devices) (void)md.GetTLFCryptKeyParams(1, uid, key, &extra);
    }
  }
  (void)md.MakeBareTlfHandle(&extra);
  (void)md.GetUserDevicePublicKeys(&extra);
}

void BundlesV2(std::span<const uint8_t> in) {
  TLFWriterKeyGenerationsV2 wgens;
  TLFReaderKeyGenerationsV2 rgens;
  if (!RoundTrip(Piece(in), wgens) || !RoundTrip(Piece(in), rgens)) return;
  if (wgens.size() > 64) return;  // one key per generation below
  // Generations are paired by index, so the shorter list sets the bound: with 3 writer and 2
  // reader generations, only indexes 0 and 1 are visited.
  for (size_t g = 0; g < std::min(wgens.size(), rgens.size()); ++g) {
    for (const auto& [uid, devices] : rgens[g].RKeys) {
      for (const auto& [kid, info] : devices) (void)getEphemeralPublicKeyInfoV2(info, wgens[g], rgens[g]);
    }
  }
  keyGetterFunc keys = [&]() -> base::Result<std::vector<tarncrypto::TLFCryptKey>> {
    return std::vector<tarncrypto::TLFCryptKey>(wgens.size());
  };
  // The writer side is converted first because the reader conversion needs the latestV2 it
  // produces.
  auto wkb = wgens.ToTLFWriterKeyBundleV3(*Codec(), Crypto(), keys);
  if (!wkb.ok()) return;
  auto rkb = rgens.ToTLFReaderKeyBundleV3(*Codec(), wkb->latestV2);
  if (!rkb.ok()) return;
  for (const auto& [uid, devices] : rkb->Keys) {
    for (const auto& [key, info] : devices) {
      // Each converted entry must point into the reader bundle's own list of ephemeral keys: with
      // two keys only 0 and 1 pass, and with none any device entry fails. The index is signed,
      // hence the lower bound.
      Check(info.EPubKeyIndex >= 0 && info.EPubKeyIndex < static_cast<int64_t>(rkb->TLFEphemeralPublicKeys.size()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is nothing to select on, and size - 1 would wrap.
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: SignedRecord(in, MetadataVer::InitialExtra); break;
    case 1: SignedRecord(in, MetadataVer::SegregatedKeyBundles); break;
    case 2: BundlesV3(in); break;
    case 3: BundlesV2(in); break;
    case 5: {
      MerkleLeaf leaf;
      (void)RoundTrip(in, leaf);
      break;
    }
    // Reached only by remainder 4, for example a first byte of 10. Like the merkle leaf, the key
    // info takes all the remaining bytes, with no length prefix.
    default: {
      TLFCryptKeyInfo info;
      (void)RoundTrip(in, info);
    }
  }
  return 0;
}
