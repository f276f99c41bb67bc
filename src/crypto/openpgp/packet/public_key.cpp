/*
 * Parses version-4 public keys, derives their fingerprint and key ID, and writes them back.
 * parseBody keeps each number as read and, except for EdDSA, also builds the usable key in Key.
 * Writing works from the numbers as read, so lengths and bytes come out as they came in. The
 * fingerprint is a hash of that written form, which ties parsing to serializing: bodyLength and
 * serializeWithoutHeaders have to agree byte for byte, and the fields must be filled before
 * setFingerPrintAndKeyId runs.
 */
#include "crypto/openpgp/packet/public_key.h"

#include <cstdio>

#include "base/fatal.h"
#include "crypto/brainpool/brainpool.h"
#include "crypto/curve25519/curve25519.h"
#include "crypto/openpgp/errors/kinds.h"

namespace packet {
namespace {

using openpgp::errors::InvalidArgumentError;
using openpgp::errors::UnsupportedError;

std::string LowerHex(std::span<const uint8_t> bytes) {
  std::string out;
  // Room for two digits and the terminating zero.
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// Reads a length byte and that many content bytes. The limit of 10 is the size of the longest OID
// in the table below, the one for Curve25519. A length of 0 is read without complaint and then
// matches no known OID.
base::Error readOid(streams::Reader& r, base::Bytes& oid) {
  uint8_t length[1];
  TARN_RETURN_IF_ERROR(readFull(r, length));
  if (length[0] > 10) return UnsupportedError("invalid oid length: " + std::to_string(length[0]));
  oid = base::Bytes(length[0], 0);
  oid.SetPresent();
  return readFull(r, oid);
}

// The length byte counts what follows it: a reserved byte that must be 1, the hash and the cipher.
// Bytes beyond these three are consumed but not kept, which leaves the reader at the start of the
// next field; in a secret-key packet that is the usage byte.
base::Error readKdf(streams::Reader& r, ecdhKdf& kdf) {
  uint8_t length[1];
  TARN_RETURN_IF_ERROR(readFull(r, length));
  if (length[0] < 3) {
    return UnsupportedError("Unsupported ECDH KDF length: " + std::to_string(length[0]));
  }
  std::vector<uint8_t> fields(length[0]);
  TARN_RETURN_IF_ERROR(readFull(r, fields));
  if (fields[0] != 1) {
    return UnsupportedError("Unsupported KDF reserved field: " + std::to_string(fields[0]));
  }
  kdf.KdfHash = fields[1];
  kdf.KdfAlgo = fields[2];
  return {};
}

// An MPI is written as a two-byte bit count and then its bytes, so a 2048-bit modulus takes 2 +
// 256 = 258.
size_t mpiLength(const parsedMPI& m) { return 2 + m.bytes.size(); }

void PutUint32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

}  // namespace

const std::vector<uint8_t> oidCurveP256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const std::vector<uint8_t> oidCurveP384 = {0x2B, 0x81, 0x04, 0x00, 0x22};
const std::vector<uint8_t> oidCurveP521 = {0x2B, 0x81, 0x04, 0x00, 0x23};
const std::vector<uint8_t> oidCurveP256r1 = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
const std::vector<uint8_t> oidCurveP384r1 = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B};
const std::vector<uint8_t> oidCurveP512r1 = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D};
const std::vector<uint8_t> oidCurve25519 = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x97,
                                            0x55, 0x01, 0x05, 0x01};
const std::vector<uint8_t> oidEdDSA = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01};

// Returns the address of a curve object owned by its library, so callers may compare curves by
// pointer, as parseBody does. The EdDSA OID is not looked up here; parseBody compares it on its
// own.
const elliptic::Curve* getCurveByOid(std::span<const uint8_t> oid) {
  const std::vector<uint8_t> key(oid.begin(), oid.end());
  if (key == oidCurveP256) return &elliptic::P256();
  if (key == oidCurveP384) return &elliptic::P384();
  if (key == oidCurveP521) return &elliptic::P521();
  if (key == oidCurveP256r1) return &brainpool::P256r1();
  if (key == oidCurveP384r1) return &brainpool::P384r1();
  if (key == oidCurveP512r1) return &brainpool::P512r1();
  if (key == oidCurve25519) return &curve25519::Cv25519();
  return nullptr;
}

base::Error PublicKey::parse(const streams::ReaderPtr& body) {
  TARN_RETURN_IF_ERROR(parseBody(*body));
  setFingerPrintAndKeyId();
  return {};
}

// Reads the public fields and stops right after them, so a secret-key parser can go on with the
// same reader. After an error some fields may already have been overwritten.
base::Error PublicKey::parseBody(streams::Reader& r) {
  uint8_t buf[6];
  TARN_RETURN_IF_ERROR(readFull(r, buf));
  if (buf[0] != 4) return UnsupportedError("public key version");
  // The bytes are widened before shifting so that a high first byte cannot run into the sign bit
  // of an int. 5F 5E 10 00 gives 1600000000 seconds.
  const uint32_t seconds = uint32_t{buf[1]} << 24 | uint32_t{buf[2]} << 16 |
                           uint32_t{buf[3]} << 8 | uint32_t{buf[4]};
  CreationTime = base::Time::FromUnix(seconds);
  PubKeyAlgo = static_cast<PublicKeyAlgorithm>(buf[5]);
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSAEncryptOnly:
    case PubKeyAlgoRSASignOnly: {
      TARN_ASSIGN_OR_RETURN(n, readMPI(r));
      TARN_ASSIGN_OR_RETURN(e, readMPI(r));
      // Seven bytes are 56 bits, which fit in int64_t without touching the sign.
      if (e.bytes.size() > 7) return UnsupportedError("large public exponent");
      rsa::PublicKey key;
      key.N = ToBig(n);
      int64_t exponent = 0;
      // Big-endian: 01 00 01 grows through 1 and 256 to 65537.
      for (uint8_t b : e.bytes) exponent = exponent << 8 | b;
      key.E = exponent;
      Key = std::move(key);
      return {};
    }
    case PubKeyAlgoElGamal: {
      TARN_ASSIGN_OR_RETURN(p, readMPI(r));
      TARN_ASSIGN_OR_RETURN(g, readMPI(r));
      TARN_ASSIGN_OR_RETURN(y, readMPI(r));
      // The packet has p, g, y in that order, while the struct takes g first.
      Key = elgamal::PublicKey{ToBig(g), ToBig(p), ToBig(y)};
      return {};
    }
    case PubKeyAlgoDSA: {
      TARN_ASSIGN_OR_RETURN(p, readMPI(r));
      TARN_ASSIGN_OR_RETURN(q, readMPI(r));
      TARN_ASSIGN_OR_RETURN(g, readMPI(r));
      TARN_ASSIGN_OR_RETURN(y, readMPI(r));
      Key = dsa::PublicKey{ToBig(p), ToBig(q), ToBig(g), ToBig(y)};
      return {};
    }
    case PubKeyAlgoECDH:
    case PubKeyAlgoECDSA: {
      TARN_RETURN_IF_ERROR(readOid(r, ec.oid));
      TARN_ASSIGN_OR_RETURN(ec.p, readMPI(r));
      // Only ECDH keys carry the KDF field. It is read before the curve is looked up, in packet
      // order.
      if (PubKeyAlgo == PubKeyAlgoECDH) TARN_RETURN_IF_ERROR(readKdf(r, ecdh));
      const elliptic::Curve* curve = getCurveByOid(ec.oid);
      // Curve25519 serves ECDH only.
      if (curve == nullptr ||
          (PubKeyAlgo == PubKeyAlgoECDSA && curve == &curve25519::Cv25519())) {
        return UnsupportedError("unsupported oid: " + LowerHex(ec.oid));
      }
      if (PubKeyAlgo == PubKeyAlgoECDSA) {
        std::optional<elliptic::Point> point = elliptic::Unmarshal(*curve, ec.p.bytes);
        if (!point) return UnsupportedError("failed to parse EC point");
        Key = ecdsa::PublicKey{curve, point->X, point->Y};
      } else {
        // Before "::" the name ecdh means the namespace, although the class has a member called
        // ecdh.
        std::optional<elliptic::Point> point = ecdh::Unmarshal(*curve, ec.p.bytes);
        if (!point) return UnsupportedError("failed to parse EC point");
        ecdh::PublicKey key;
        key.curve = curve;
        key.X = point->X;
        key.Y = point->Y;
        Key = std::move(key);
      }
      return {};
    }
    case PubKeyAlgoEdDSA: {
      TARN_RETURN_IF_ERROR(readOid(r, edk.oid));
      TARN_ASSIGN_OR_RETURN(edk.p, readMPI(r));
      // Key is left unset for this algorithm, so the point in edk is the key; code using std::get
      // on Key must not assume an alternative here.
      if (std::vector<uint8_t>(edk.oid.begin(), edk.oid.end()) != oidEdDSA) {
        std::string text = "[";
        for (size_t i = 0; i < edk.oid.size(); ++i) {
          if (i > 0) text += " ";
          // The OID is reported as decimal bytes, for example [43 6 1].
          text += std::to_string(edk.oid[i]);
        }
        return UnsupportedError("Bad OID for EdDSA key: " + text + "]");
      }
      // One prefix byte and 32 bytes of public key.
      if (edk.p.bytes.size() != 33) {
        return UnsupportedError("Unexpected EdDSA public key length: " +
                                std::to_string(edk.p.bytes.size()));
      }
      return {};
    }
    default:
      return UnsupportedError("public key type: " + std::to_string(PubKeyAlgo));
  }
}

// Hashes the prefix and body with SHA-1 and takes the last 8 of the 20 bytes, indexes 12 to 19, as
// the key ID. The algorithm has to be one that bodyLength knows, since that ends the program for
// others.
void PublicKey::setFingerPrintAndKeyId() {
  std::unique_ptr<hashes::Hash> h = hashes::New(hashes::Kind::kSHA1);
  hashSignedKey(*this, *h);
  const base::Bytes digest = h->Sum();
  std::copy(digest.begin(), digest.end(), Fingerprint.begin());
  KeyId = 0;
  for (size_t i = 12; i < 20; ++i) KeyId = KeyId << 8 | Fingerprint[i];
}

// Must give exactly the number of bytes serializeWithoutHeaders writes, as both the packet header
// and the hashed prefix state it. The fixed 6 are version, four bytes of time and algorithm. A
// 2048-bit RSA key with exponent 65537 has 6 + 258 + 5 = 269.
size_t PublicKey::bodyLength() const {
  size_t length = 6;
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSAEncryptOnly:
    case PubKeyAlgoRSASignOnly:
      return length + mpiLength(n) + mpiLength(e);
    case PubKeyAlgoElGamal:
      return length + mpiLength(p) + mpiLength(g) + mpiLength(y);
    case PubKeyAlgoDSA:
      return length + mpiLength(p) + mpiLength(q) + mpiLength(g) + mpiLength(y);
    case PubKeyAlgoECDSA:
      return length + 1 + ec.oid.size() + mpiLength(ec.p);
    case PubKeyAlgoECDH:
      // The last 4 are the KDF length byte and the three bytes it counts.
      return length + 1 + ec.oid.size() + mpiLength(ec.p) + 4;
    case PubKeyAlgoEdDSA:
      // For a key that parsed this is 6 + 1 + 9 + 2 + 33 = 51.
      return length + 1 + edk.oid.size() + mpiLength(edk.p);
    default:
      base::Fatal("unknown public key algorithm");
  }
}

base::Error PublicKey::SerializeSignaturePrefix(streams::Writer& w) const {
  const size_t length = bodyLength();
  // The length goes high byte first: 269 is 0x010D, so the prefix is 99 01 0D.
  const uint8_t prefix[3] = {0x99, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  return w.Write(prefix);
}

base::Error PublicKey::Serialize(streams::Writer& w) const {
  const uint8_t tag = IsSubkey ? 14 : 6;
  TARN_RETURN_IF_ERROR(serializeHeader(w, tag, static_cast<int64_t>(bodyLength())));
  return serializeWithoutHeaders(w);
}

base::Error PublicKey::serializeWithoutHeaders(streams::Writer& w) const {
  uint8_t head[6];
  head[0] = 4;
  PutUint32(head + 1, static_cast<uint32_t>(CreationTime.Unix()));
  head[5] = PubKeyAlgo;
  TARN_RETURN_IF_ERROR(w.Write(head));
  // Serves ec and edk alike because edDSAkey derives from ecdsaKey.
  auto write_curve = [&w](const ecdsaKey& key) -> base::Error {
    const uint8_t length[1] = {static_cast<uint8_t>(key.oid.size())};
    TARN_RETURN_IF_ERROR(w.Write(length));
    TARN_RETURN_IF_ERROR(w.Write(key.oid));
    // Passes on the bit length as read instead of counting it anew; a different prefix would
    // change the fingerprint.
    return writeMPI(w, key.p.bitLength, key.p.bytes);
  };
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSAEncryptOnly:
    case PubKeyAlgoRSASignOnly: {
      const parsedMPI* mpis[] = {&n, &e};
      return writeMPIs(w, mpis);
    }
    case PubKeyAlgoElGamal: {
      const parsedMPI* mpis[] = {&p, &g, &y};
      return writeMPIs(w, mpis);
    }
    case PubKeyAlgoDSA: {
      const parsedMPI* mpis[] = {&p, &q, &g, &y};
      return writeMPIs(w, mpis);
    }
    case PubKeyAlgoECDSA:
      return write_curve(ec);
    case PubKeyAlgoECDH: {
      TARN_RETURN_IF_ERROR(write_curve(ec));
      // The first two values are the length and the reserved byte that readKdf insists on.
      const uint8_t kdf[4] = {3, 1, ecdh.KdfHash, ecdh.KdfAlgo};
      return w.Write(kdf);
    }
    case PubKeyAlgoEdDSA:
      return write_curve(edk);
    default:
      return InvalidArgumentError("bad public-key algorithm");
  }
}

bool PublicKey::CanSign() const {
  return PubKeyAlgo != PubKeyAlgoRSAEncryptOnly && PubKeyAlgo != PubKeyAlgoElGamal;
}

std::string PublicKey::KeyIdString() const {
  char buf[17];
  // Pads with zeros to the full width: 0x1A prints as 000000000000001A.
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(KeyId));
  return buf;
}

std::string PublicKey::KeyIdShortString() const {
  char buf[9];
  // Keeps the low 32 bits, which are the last 8 digits of KeyIdString.
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(KeyId & 0xFFFFFFFF));
  return buf;
}

// RSA reports the modulus and ElGamal and DSA the prime p, using the stored bit count. Curve keys
// report the field size of the curve, 521 for P-521, because the encoded point has a different
// length. get_if turns a Key that was never set into an error where std::get would throw.
base::Result<uint16_t> PublicKey::BitLength() const {
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSAEncryptOnly:
    case PubKeyAlgoRSASignOnly:
      return n.bitLength;
    case PubKeyAlgoElGamal:
    case PubKeyAlgoDSA:
      return p.bitLength;
    case PubKeyAlgoECDSA:
      if (const auto* key = std::get_if<ecdsa::PublicKey>(&Key)) {
        return static_cast<uint16_t>(key->curve->Params().BitSize);
      }
      return InvalidArgumentError("bad public-key algorithm");
    case PubKeyAlgoECDH:
      if (const auto* key = std::get_if<ecdh::PublicKey>(&Key)) {
        return static_cast<uint16_t>(key->curve->Params().BitSize);
      }
      return InvalidArgumentError("bad public-key algorithm");
    case PubKeyAlgoEdDSA:
      // Fixed, since Key holds no curve to ask for an EdDSA key.
      return uint16_t{256};
    default:
      return InvalidArgumentError("bad public-key algorithm");
  }
}

}  // namespace packet
