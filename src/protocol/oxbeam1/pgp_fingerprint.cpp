/*
 * Carries a 20-byte fingerprint as hex in text and JSON, while the codec methods pass the raw
 * array to the operations for its type. JSON input is unquoted and parsed by
 * PGPFingerprintFromString.
 */
#include "protocol/oxbeam1/pgp_fingerprint.h"

#include <algorithm>

#include "codec/codec.h"
#include "protocol/oxbeam1/encoding.h"

namespace oxbeam1 {

std::string PGPFingerprint::String() const { return HexEncode(bytes_); }

std::string PGPFingerprint::MarshalJSON() const { return JsonQuote(String()); }

base::Error PGPFingerprint::UnmarshalJSON(std::string_view json) {
  return AssignParsed(*this, PGPFingerprintFromString(Unquote(json)));
}

void PGPFingerprint::CodecEncodeSelf(codec::Encoder& e) const { codec::OpsOf<std::array<uint8_t, 20>>()->encode(e, &bytes_); }
void PGPFingerprint::CodecDecodeSelf(codec::Decoder& d) { codec::OpsOf<std::array<uint8_t, 20>>()->decode(d, &bytes_); }

base::Result<PGPFingerprint> PGPFingerprintFromString(std::string_view text) {
  auto bytes = HexDecode(text);
  if (!bytes.ok()) return {PGPFingerprint(), bytes.error()};
  std::array<uint8_t, 20> fp{};
  // The copy is bounded by both sizes: two decoded bytes fill the first two places and leave
  // eighteen zeros.
  std::copy_n(bytes->begin(), std::min(bytes->size(), fp.size()), fp.begin());
  return PGPFingerprint(fp);
}

}  // namespace oxbeam1
