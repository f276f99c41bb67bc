/*
 * Converts link IDs between raw bytes, hex, JSON and the binary codec, and computes them with
 * SHA-256. Text input goes through LinkIDFromHex, which enforces the length, while the constructor
 * and the codec accept any length. An absent ID is kept distinct from a present but empty one in
 * comparison and in the codec.
 */
#include "libob/sigchain/link_id.h"

#include <algorithm>

#include "base/format.h"
#include "crypto/hashes/hashes.h"
#include "jsonw/wrapper.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {

std::string LinkID::String() const { return IsNil() ? std::string() : oxbeam1::HexEncode(bytes_); }

bool LinkID::Eq(const LinkID& other) const {
  // Absence is compared first, since an absent ID and a present zero-length one have equal sizes
  // and would otherwise match.
  if (IsNil() || other.IsNil()) return IsNil() == other.IsNil();
  return bytes_.size() == other.bytes_.size() && std::equal(bytes_.begin(), bytes_.end(), other.bytes_.begin());
}

std::string LinkID::MarshalJSON() const { return "\"" + String() + "\""; }

base::Error LinkID::UnmarshalJSON(std::string_view json) {
  // The size test also rejects a lone quote, which would pass as both first and last character and
  // make the length below wrap around.
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
    return base::Errorf("bad link ID JSON %q", std::string(json));
  }
  TARN_ASSIGN_OR_RETURN(LinkID id, LinkIDFromHex(json.substr(1, json.size() - 2)));
  *this = std::move(id);
  return {};
}

void LinkID::CodecEncodeSelf(codec::Encoder& e) const {
  if (IsNil()) {
    e.EncodeNil();
  } else {
    e.EncodeStringBytes(bytes_);
  }
}

void LinkID::CodecDecodeSelf(codec::Decoder& d) {
  if (d.TryDecodeAsNil()) {
    bytes_ = base::Bytes();
    return;
  }
  codec::BytesView v = d.DecodeBytes();
  bytes_ = v.null ? base::Bytes() : base::Bytes(v.span());
  // Keeps a decoded zero-length string present, so it does not turn into an absent ID.
  if (!v.null && bytes_.empty()) bytes_ = base::Bytes::Empty();
}

LinkID ComputeLinkID(std::span<const uint8_t> data) { return LinkID(hashes::Digest(hashes::Kind::kSHA256, data)); }

base::Result<LinkID> LinkIDFromHex(std::string_view hex) {
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, oxbeam1::HexDecode(hex));
  if (bytes.size() != kLinkIDLen) return base::Errorf("Bad link ID; wrong length: %d", bytes.size());
  return LinkID(std::move(bytes));
}

base::Result<LinkID> GetLinkID(const jsonw::Wrapper& w) {
  if (w.GetDataOrNil().IsNull()) return LinkID();  // absent or null
  TARN_ASSIGN_OR_RETURN(std::string hex, w.GetString());
  return LinkIDFromHex(hex);
}

// Leaves err alone on success, so several reads can share one error and be checked at the end; a
// later failure replaces an earlier one.
void GetLinkIDVoid(const jsonw::Wrapper& w, LinkID* out, base::Error* err) {
  base::Result<LinkID> id = GetLinkID(w);
  if (!id.ok()) {
    *err = id.error();
    return;
  }
  *out = std::move(*id);
}

}  // namespace libob
