// LinkID: the 32-byte ID of a sig-chain link, the SHA-256 of its payload
// (format 1) or of its encoded outer link (format 2). An absent ID (the first
// link's prev) differs from a present one of any length.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"
#include "codec/decoder.h"
#include "codec/encoder.h"

namespace jsonw {
class Wrapper;
}

namespace libob {

inline constexpr size_t kLinkIDLen = 32;

class LinkID {
 public:
  LinkID() = default;
  explicit LinkID(base::Bytes bytes) : bytes_(std::move(bytes)) {}

  bool IsNil() const { return bytes_.is_null(); }
  const base::Bytes& bytes() const { return bytes_; }
  // 64 lower-case hex digits; empty for an absent ID.
  std::string String() const;
  bool Eq(const LinkID& other) const;

  std::string MarshalJSON() const;
  // Leaves the ID unchanged on error.
  base::Error UnmarshalJSON(std::string_view json);

  // A byte string, nil when absent.
  void CodecEncodeSelf(codec::Encoder& e) const;
  void CodecDecodeSelf(codec::Decoder& d);

  friend bool operator==(const LinkID& a, const LinkID& b) { return a.Eq(b); }

 private:
  base::Bytes bytes_;
};

LinkID ComputeLinkID(std::span<const uint8_t> data);
// "Bad link ID; wrong length: %d" unless the hex holds exactly 32 bytes.
base::Result<LinkID> LinkIDFromHex(std::string_view hex);
// An absent or null value gives an absent ID.
base::Result<LinkID> GetLinkID(const jsonw::Wrapper& w);
// On failure overwrites *err.
void GetLinkIDVoid(const jsonw::Wrapper& w, LinkID* out, base::Error* err);

}  // namespace libob
