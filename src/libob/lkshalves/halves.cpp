/*
 * Combines and converts the 32-byte secrets of local key security. The full secret is the XOR of
 * server half and client half, so two of the three give the third. Values come in from hex or raw
 * bytes through a length check, and fromXor makes the derived ones. The set at the end collects
 * distinct server halves by their hex.
 */
#include "libob/lkshalves/halves.h"

#include "base/format.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {

namespace {

// Reads 32 bytes from both spans without a check. An absent value has an empty span, so callers
// must have ruled that out.
std::array<uint8_t, kLKSecHalfLen> xor32(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  std::array<uint8_t, kLKSecHalfLen> out;
  for (size_t i = 0; i < kLKSecHalfLen; ++i) out[i] = a[i] ^ b[i];
  return out;
}

template <typename T>
T fromXor(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // The plain array is a second copy of the secret, wiped once the typed value has taken its own.
  std::array<uint8_t, kLKSecHalfLen> x = xor32(a, b);
  T t(x);
  base::SecureWipe(x.data(), x.size());
  return t;
}

std::string hexOf(std::span<const uint8_t> b) { return b.empty() ? std::string() : oxbeam1::HexEncode(b); }

// The format receives the actual length first, then the expected one: 31 bytes end in "31 != 32".
template <typename T>
base::Result<T> fromBytes(std::span<const uint8_t> b, std::string_view format) {
  if (b.size() != kLKSecHalfLen) return base::Errorf(format, b.size(), kLKSecHalfLen);
  return T(b.first<kLKSecHalfLen>());
}

}  // namespace

std::string LKSecMask::EncodeToHex() const { return hexOf(Bytes()); }
std::string LKSecServerHalf::EncodeToHex() const { return hexOf(Bytes()); }

LKSecFullSecret LKSecServerHalf::ComputeFullSecret(const LKSecClientHalf& c) const {
  return fromXor<LKSecFullSecret>(Bytes(), c.Bytes());
}
// XOR undoes itself: with a server byte 0x5a and a client byte 0x0f the full byte is 0x55, and
// 0x5a ^ 0x55 gives 0x0f again.
LKSecClientHalf LKSecServerHalf::ComputeClientHalf(const LKSecFullSecret& f) const {
  return fromXor<LKSecClientHalf>(Bytes(), f.Bytes());
}
// An absent half never equals a present one, whatever the byte comparison says.
bool operator==(const LKSecServerHalf& a, const LKSecServerHalf& b) {
  return a.IsNil() == b.IsNil() && base::ConstantTimeEqual(a.Bytes(), b.Bytes());
}

// Unlike the server half's ==, two absent values do not count as equal here.
bool LKSecClientHalf::Equal(const LKSecClientHalf& other) const {
  return !IsNil() && !other.IsNil() && base::ConstantTimeEqual(Bytes(), other.Bytes());
}
LKSecMask LKSecClientHalf::ComputeMask(const LKSecClientHalf& other) const {
  if (IsNil() || other.IsNil()) return LKSecMask();
  return fromXor<LKSecMask>(Bytes(), other.Bytes());
}

bool LKSecFullSecret::Equal(const LKSecFullSecret& other) const {
  return !IsNil() && !other.IsNil() && base::ConstantTimeEqual(Bytes(), other.Bytes());
}
LKSecFullSecret LKSecFullSecret::bug3964Remask(const LKSecServerHalf& s) const {
  return fromXor<LKSecFullSecret>(Bytes(), s.Bytes());
}

base::Result<LKSecServerHalf> NewLKSecServerHalfFromHex(std::string_view hex) {
  TARN_ASSIGN_OR_RETURN(base::Bytes b, oxbeam1::HexDecode(hex));
  auto half = fromBytes<LKSecServerHalf>(b, "Wrong LKSec server length: %d != %d");
  // The decoded bytes are wiped on a wrong length too, since the result is kept in a local until
  // after the wipe.
  base::SecureWipe(b.data(), b.size());
  return half;
}
base::Result<LKSecFullSecret> newLKSecFullSecretFromBytes(std::span<const uint8_t> b) {
  return fromBytes<LKSecFullSecret>(b, "Wrong LKSecFullSecret len: %d != %d");
}
base::Result<LKSecClientHalf> NewLKSecClientHalfFromBytes(std::span<const uint8_t> b) {
  return fromBytes<LKSecClientHalf>(b, "Wrong LKSecClientHalf len: %d != %d");
}

// Adding the same half twice leaves one member, so size() counts distinct halves.
void LKSecServerHalfSet::Add(const LKSecServerHalf& s) {
  if (!s.IsNil()) index_.insert(s.EncodeToHex());
}

std::string LKSecServerHalfSet::EncodeToHexList() const {
  std::string out;
  for (const std::string& h : index_) {
    if (!out.empty()) out += ",";
    out += h;
  }
  return out;
}

LKSecServerHalfSet::~LKSecServerHalfSet() {
  for (const std::string& h : index_) base::SecureWipe(const_cast<char*>(h.data()), h.size());
}

}  // namespace libob
