/*
 * Reads, opens and writes packets that carry a session key encrypted to a public key. parse stores
 * the key ID, the algorithm and the ciphertext; Decrypt then uses a private key to recover a block
 * of cipher byte, key and checksum, and fills CipherFunc and Key from it. ECDH takes extra steps,
 * in which a shared point yields a key that unwraps the block. Serialize writes the stored
 * ciphertext back for RSA and ElGamal.
 */
#include "crypto/openpgp/packet/encrypted_key.h"

#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/s2k/s2k.h"

namespace packet {
namespace {

using openpgp::errors::InvalidArgumentError;
using openpgp::errors::StructuralError;
using openpgp::errors::UnsupportedError;

// Derives the shared secret from the sender's point v, turns it into a key-encryption key, and
// uses that to unwrap and then unpad the block. The hash and cipher come from the private key's
// own parameters and are checked before use.
base::Result<subtle::SecretBytes> decryptKeyECDH(const PrivateKey& priv, const elliptic::Point& v,
                                                 std::span<const uint8_t> wrapped) {
  const auto* key = std::get_if<ecdh::PrivateKey>(&priv.Secret);
  if (key == nullptr) return InvalidArgumentError("bad internal ECDH key");
  const base::Bytes z = key->DecryptShared(v.X, v.Y);
  const base::Bytes param = ECDHKdfParams(priv);
  const std::optional<hashes::Kind> hash = s2k::HashIdToHash(priv.ecdh.KdfHash);
  if (!hash || !hashes::Available(*hash)) {
    return InvalidArgumentError("invalid hash id in private key");
  }
  // A 32-byte SHA-256 digest is enough for AES-256, while a 20-byte SHA-1 digest cannot supply the
  // 24 bytes of AES-192 and is refused.
  const size_t kek_len = KeySize(static_cast<CipherFunction>(priv.ecdh.KdfAlgo));
  // The KEK is cut from a single digest, which must be long enough.
  if (kek_len == 0 || kek_len > hashes::Size(*hash)) {
    return InvalidArgumentError("invalid KDF parameters in private key");
  }
  base::Bytes kek = key->pub.KDF(z, param, *hash);
  kek.resize(kek_len);
  base::Result<base::Bytes> unwrapped = ecdh::AESKeyUnwrap(kek, wrapped);
  // Wiped before the result is examined, so the key does not linger when unwrapping fails.
  base::SecureWipe(kek.data(), kek.size());
  if (!unwrapped.ok()) return unwrapped.error();
  subtle::SecretBytes m = subtle::ToSecret(*unwrapped);
  base::SecureWipe(unwrapped->data(), unwrapped->size());
  // A block holds at least the cipher byte and the checksum.
  if (m.empty()) return InvalidArgumentError("invalid padding while ECDH");
  // The cipher byte tells how long the block is without its padding: one byte, the key and a
  // two-byte checksum. AES-128 gives 16 + 3 = 19.
  const size_t expected = KeySize(static_cast<CipherFunction>(m[0])) + 3;
  std::optional<base::Bytes> block = ecdh::UnpadBuffer(m, expected);
  if (!block) return InvalidArgumentError("invalid padding while ECDH");
  subtle::SecretBytes out = subtle::ToSecret(*block);
  base::SecureWipe(block->data(), block->size());
  return out;
}

}  // namespace

// The same 16-bit sum that guards unprotected secret keys.
uint16_t checksumKeyMaterial(std::span<const uint8_t> key) { return mod64kHash(key); }

// Builds the parameter block that is hashed into the key-encryption key. Sender and recipient must
// produce identical bytes, so the order, the one-byte lengths and the four trailing spaces that
// fill the sender text to 20 bytes are all fixed.
base::Bytes ECDHKdfParams(const PublicKey& pub) {
  const uint8_t oid_length[1] = {static_cast<uint8_t>(pub.ec.oid.size())};
  // The 3 counts the bytes after it: the 1, the hash and the cipher.
  const uint8_t kdf[5] = {PubKeyAlgoECDH, 3, 1, pub.ecdh.KdfHash, pub.ecdh.KdfAlgo};
  base::Bytes out = base::Bytes::Empty();
  out.Append(oid_length);
  out.Append(pub.ec.oid);
  out.Append(kdf);
  out.Append("Anonymous Sender    ");
  out.Append(pub.Fingerprint);
  return out;
}

base::Error EncryptedKey::parse(const streams::ReaderPtr& body) {
  streams::Reader& r = *body;
  // One version byte, eight bytes of key ID and one algorithm byte.
  uint8_t buf[10];
  TARN_RETURN_IF_ERROR(readFull(r, buf));
  if (buf[0] != 3) return UnsupportedError("unknown EncryptedKey version " + std::to_string(buf[0]));
  KeyId = 0;
  for (int i = 1; i < 9; ++i) KeyId = KeyId << 8 | buf[i];
  Algo = static_cast<PublicKeyAlgorithm>(buf[9]);
  switch (Algo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSAEncryptOnly: {
      TARN_ASSIGN_OR_RETURN(encryptedMPI1, readMPI(r));
      break;
    }
    case PubKeyAlgoElGamal: {
      TARN_ASSIGN_OR_RETURN(encryptedMPI1, readMPI(r));
      TARN_ASSIGN_OR_RETURN(encryptedMPI2, readMPI(r));
      break;
    }
    case PubKeyAlgoECDH: {
      TARN_ASSIGN_OR_RETURN(encryptedMPI1, readMPI(r));
      uint8_t length[1];
      TARN_RETURN_IF_ERROR(readFull(r, length));
      // The wrapped key has a one-byte length, so it takes at most 255 bytes.
      ecdh_C = base::Bytes(length[0], 0);
      TARN_RETURN_IF_ERROR(readFull(r, ecdh_C));
      break;
    }
    // An algorithm not listed is no error here; its fields are skipped and the key ID stays
    // available.
    default:
      break;
  }
  // Whatever is left of the body is read off, so that the next packet starts at its own header.
  base::Result<int64_t> drained = consumeAll(r);
  return drained.error();
}

// The private key's algorithm picks the branch, and each one leaves the decrypted block in b. The
// RSA and ElGamal branches wipe the plain buffer once it has been copied into b.
base::Error EncryptedKey::Decrypt(const PrivateKey& priv, const Config* config) {
  subtle::SecretBytes b;
  switch (priv.PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSAEncryptOnly: {
      const auto* key = std::get_if<std::shared_ptr<rsa::PrivateKey>>(&priv.Secret);
      if (key == nullptr) return InvalidArgumentError("bad internal RSA key");
      TARN_ASSIGN_OR_RETURN(base::Bytes m, rsa::DecryptPKCS1v15(&Config::Random(config), **key,
                                                                encryptedMPI1.bytes));
      b = subtle::ToSecret(m);
      base::SecureWipe(m.data(), m.size());
      break;
    }
    case PubKeyAlgoElGamal: {
      const auto* key = std::get_if<elgamal::PrivateKey>(&priv.Secret);
      if (key == nullptr) return InvalidArgumentError("bad internal ElGamal key");
      TARN_ASSIGN_OR_RETURN(base::Bytes m,
                            elgamal::Decrypt(*key, ToBig(encryptedMPI1), ToBig(encryptedMPI2)));
      b = subtle::ToSecret(m);
      base::SecureWipe(m.data(), m.size());
      break;
    }
    case PubKeyAlgoECDH: {
      const auto* key = std::get_if<ecdh::PrivateKey>(&priv.Secret);
      std::optional<elliptic::Point> v;
      if (key != nullptr) v = ecdh::Unmarshal(*key->pub.curve, encryptedMPI1.bytes);
      if (!v) return InvalidArgumentError("failed to parse EC point for encryption key");
      TARN_ASSIGN_OR_RETURN(b, decryptKeyECDH(priv, *v, ecdh_C));
      break;
    }
    default:
      return InvalidArgumentError("cannot decrypted encrypted session key with private key of type " +
                                  std::to_string(priv.PubKeyAlgo));
  }
  // Cipher byte, key, two-byte checksum.
  if (b.size() < 3) return StructuralError("EncryptedKey checksum incorrect");
  // For AES-128 the block has 19 bytes: b[0] is 7, b[1] to b[16] are the key, and b[17] and b[18]
  // are the checksum, high byte first. Both members are set before the checksum is compared, so
  // they may be used only when the call succeeds.
  CipherFunc = static_cast<CipherFunction>(b[0]);
  Key.assign(b.begin() + 1, b.end() - 2);
  const uint16_t expected = static_cast<uint16_t>(b[b.size() - 2] << 8 | b.back());
  if (checksumKeyMaterial(Key) != expected) return StructuralError("EncryptedKey checksum incorrect");
  return {};
}

// The algorithm is settled before anything is written, so an unsupported one, ECDH included,
// leaves w untouched.
base::Error EncryptedKey::Serialize(streams::Writer& w) const {
  std::vector<const parsedMPI*> mpis;
  switch (Algo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSAEncryptOnly:
      mpis = {&encryptedMPI1};
      break;
    case PubKeyAlgoElGamal:
      mpis = {&encryptedMPI1, &encryptedMPI2};
      break;
    default:
      return InvalidArgumentError("don't know how to serialize encrypted key type " +
                                  std::to_string(Algo));
  }
  // The header needs the length in advance: 10 fixed bytes plus, for each number, a two-byte bit
  // count and its bytes. A 256-byte RSA value gives 10 + 2 + 256 = 268.
  size_t length = 10;
  for (const parsedMPI* m : mpis) length += 2 + m->bytes.size();
  TARN_RETURN_IF_ERROR(serializeHeader(w, 1, static_cast<int64_t>(length)));
  uint8_t head[10];
  head[0] = 3;
  // Writes the highest byte first, with shifts from 56 down to 0, which is the order parse reads.
  for (int i = 0; i < 8; ++i) head[1 + i] = static_cast<uint8_t>(KeyId >> (56 - 8 * i));
  head[9] = Algo;
  TARN_RETURN_IF_ERROR(w.Write(head));
  return writeMPIs(w, mpis);
}

}  // namespace packet
