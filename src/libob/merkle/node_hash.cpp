/*
 * Computes, compares and parses node hashes of 32 or 64 bytes. Hex text is decoded first, and the
 * byte count then decides which kind it is or whether it is refused. NodeHashAny holds one kind or
 * nothing and forwards each call to what it holds. Empty text is an error for NodeHashFromHex and
 * GetNodeHash, but the three ReadNodeHash readers accept it and leave their target untouched.
 */
#include "libob/merkle/node_hash.h"

#include <algorithm>

#include "base/format.h"
#include "crypto/hashes/hashes.h"
#include "jsonw/wrapper.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

template <size_t N>
bool Same(const base::Bytes& digest, const std::array<uint8_t, N>& b) {
  // The size test must come first: std::equal walks N bytes and would run past a shorter digest.
  return digest.size() == N && std::equal(b.begin(), b.end(), digest.begin());
}

// Needs at least N bytes, since copy_n does not check. Callers test the size beforehand or pass a
// SHA-256 digest, which has 32.
template <size_t N>
std::array<uint8_t, N> ToArray(const base::Bytes& bytes) {
  std::array<uint8_t, N> out{};
  std::copy_n(bytes.begin(), N, out.begin());
  return out;
}

}  // namespace

NodeHashShort NodeHashShort::Of(std::string_view text) {
  return NodeHashShort(ToArray<32>(hashes::Digest(hashes::Kind::kSHA256, base::AsBytes(text))));
}

bool NodeHashShort::Check(std::string_view text) const {
  return Same(hashes::Digest(hashes::Kind::kSHA256, base::AsBytes(text)), b_);
}
std::string NodeHashShort::String() const { return oxbeam1::HexEncode(b_); }

bool NodeHashLong::Check(std::string_view text) const {
  return Same(hashes::Digest(hashes::Kind::kSHA512, base::AsBytes(text)), b_);
}
std::string NodeHashLong::String() const { return oxbeam1::HexEncode(b_); }

bool NodeHashAny::Check(std::string_view text) const {
  if (const auto* s = std::get_if<NodeHashShort>(&h_)) return s->Check(text);
  if (const auto* l = std::get_if<NodeHashLong>(&h_)) return l->Check(text);
  // Without a hash no text matches, not even empty text.
  return false;
}

std::string NodeHashAny::String() const {
  if (const auto* s = std::get_if<NodeHashShort>(&h_)) return s->String();
  if (const auto* l = std::get_if<NodeHashLong>(&h_)) return l->String();
  return "";
}

base::Bytes NodeHashAny::bytes() const {
  if (const auto* s = std::get_if<NodeHashShort>(&h_)) return s->bytes();
  if (const auto* l = std::get_if<NodeHashLong>(&h_)) return l->bytes();
  return {};
}

// Compares raw bytes, not types: a NodeHashAny holding a short hash equals a plain NodeHashShort
// with the same bytes. Short and long hashes differ already in length.
bool hashEq(const NodeHash& a, const NodeHash& b) {
  base::Bytes x = a.bytes(), y = b.bytes();
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

base::Result<NodeHashAny> NodeHashFromHex(std::string_view hex) {
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, oxbeam1::HexDecode(hex));
  // 128 hex digits decode to 64 bytes and give a long hash; 64 digits decode to 32 bytes and give
  // a short one.
  if (bytes.size() == 64) return NodeHashAny(NodeHashLong(ToArray<64>(bytes)));
  if (bytes.size() == 32) return NodeHashAny(NodeHashShort(ToArray<32>(bytes)));
  return base::Errorf("Bad NodeHash; wrong length: %d", bytes.size());
}

base::Result<NodeHashAny> GetNodeHash(const jsonw::Wrapper& w) {
  TARN_ASSIGN_OR_RETURN(std::string hex, w.GetString());
  return NodeHashFromHex(hex);
}

namespace {

// The hex of a JSON string; empty text is none.
base::Result<std::optional<base::Bytes>> ReadHex(const jsonw::Wrapper& w) {
  TARN_ASSIGN_OR_RETURN(std::string hex, w.GetString());
  // Tested before decoding, so that callers can tell "no hash given" from a hash of the wrong
  // length.
  if (hex.empty()) return std::optional<base::Bytes>();
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, oxbeam1::HexDecode(hex));
  return std::optional(std::move(bytes));
}

}  // namespace

base::Error ReadNodeHashShort(const jsonw::Wrapper& w, NodeHashShort* out) {
  TARN_ASSIGN_OR_RETURN(std::optional<base::Bytes> bytes, ReadHex(w));
  // Success here does not mean `*out` was written. A caller that reuses a variable keeps its
  // earlier hash.
  if (!bytes) return {};
  if (bytes->size() != 32) return base::NewError("bad SHA256 hash");
  *out = NodeHashShort(ToArray<32>(*bytes));
  return {};
}

base::Error ReadNodeHashLong(const jsonw::Wrapper& w, NodeHashLong* out) {
  TARN_ASSIGN_OR_RETURN(std::optional<base::Bytes> bytes, ReadHex(w));
  if (!bytes) return {};
  if (bytes->size() != 64) return base::NewError("bad SHA512hash");
  *out = NodeHashLong(ToArray<64>(*bytes));
  return {};
}

// The kind comes from the length alone, as in NodeHashFromHex. On an error `*out` keeps its old
// value, because it is assigned only after the size is known.
base::Error ReadNodeHashAny(const jsonw::Wrapper& w, NodeHashAny* out) {
  TARN_ASSIGN_OR_RETURN(std::optional<base::Bytes> bytes, ReadHex(w));
  if (!bytes) return {};
  if (bytes->size() == 32) {
    *out = NodeHashAny(NodeHashShort(ToArray<32>(*bytes)));
  } else if (bytes->size() == 64) {
    *out = NodeHashAny(NodeHashLong(ToArray<64>(*bytes)));
  } else {
    return base::NewError("unknown hash type");
  }
  return {};
}

}  // namespace libob
