/*
 * Multiplies a curve point by a secret scalar, hashes the result into a key-encryption key and
 * uses that to wrap a padded session key with AES. Encrypt runs the whole sending path. A receiver
 * calls DecryptShared, KDF, AESKeyUnwrap and UnpadBuffer in that order, and must cut the digest to
 * the sender's key length itself.
 */
#include "crypto/openpgp/ecdh/ecdh.h"

#include <vector>

#include "crypto/cipher/block.h"
#include "crypto/curve25519/curve25519.h"
#include "crypto/subtle/subtle.h"

namespace ecdh {
namespace {

// Writes v big-endian, filling from the last byte back.
void PutUint64(uint8_t* out, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

constexpr uint8_t kDefaultIV = 0xA6;

}  // namespace

base::Bytes PublicKey::KDF(std::span<const uint8_t> s, std::span<const uint8_t> param,
                           hashes::Kind hash) const {
  // Rounds the field size up to whole bytes: 521 bits give 66.
  const size_t l = (Params().P.BitLen() + 7) / 8;
  std::unique_ptr<hashes::Hash> h = hashes::New(hash);
  if (!h) return {};
  const uint8_t counter[4] = {0, 0, 0, 1};
  h->Update(counter);
  // Int::Bytes drops leading zeros, so without this padding the digest would depend on how many
  // the shared X happens to have.
  if (s.size() < l) h->Update(std::vector<uint8_t>(l - s.size(), 0));
  h->Update(s);
  h->Update(param);
  return h->Sum();
}

base::Bytes PrivateKey::DecryptShared(const Int& x, const Int& y) const {
  subtle::SecretBytes scalar((X.BitLen() + 7) / 8);
  X.FillBytes(scalar);
  // Equals the sender's product of the ephemeral scalar and this key's public point, so both sides
  // reach the same X.
  const elliptic::Point shared = pub.ScalarMult(x, y, scalar);
  return shared.X.Bytes();
}

base::Result<PublicKey::Encrypted> PublicKey::Encrypt(entropy::Source& rand,
                                                      std::span<const uint8_t> param,
                                                      std::span<const uint8_t> plaintext,
                                                      hashes::Kind hash, size_t kek_len) const {
  TARN_ASSIGN_OR_RETURN(elliptic::KeyPair ephemeral, elliptic::GenerateKey(*curve, rand));
  subtle::SecretBytes scalar((ephemeral.d.BitLen() + 7) / 8);
  ephemeral.d.FillBytes(scalar);
  const elliptic::Point shared = ScalarMult(X, Y, scalar);
  const base::Bytes s = shared.X.Bytes();
  const base::Bytes padded = PadBuffer(plaintext, 8);
  base::Bytes kek = KDF(s, param, hash);
  // The digest is only ever shortened. If it is shorter than kek_len it is used as it is, and
  // AESKeyWrap rejects a length that AES does not take.
  if (kek_len < kek.size()) kek.resize(kek_len);
  TARN_ASSIGN_OR_RETURN(base::Bytes wrapped, AESKeyWrap(kek, padded));
  base::SecureWipe(kek.data(), kek.size());
  return Encrypted{ephemeral.point.X, ephemeral.point.Y, std::move(wrapped)};
}

base::Result<base::Bytes> AESKeyWrap(std::span<const uint8_t> key,
                                     std::span<const uint8_t> plaintext) {
  if (plaintext.size() % 8 != 0) return base::NewError("plainText must be a multiple of 64 bits");
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<const cipher::Block> block, cipher::NewAES(key));
  const size_t n = plaintext.size() / 8;
  // The first 8 bytes are the running check value, which starts as the IV; the copy below
  // overwrites the rest with the plaintext.
  base::Bytes out(8 + plaintext.size(), kDefaultIV);
  std::copy(plaintext.begin(), plaintext.end(), out.begin() + 8);
  uint8_t b[16];
  for (uint64_t j = 0; j < 6; ++j) {
    for (size_t i = 1; i <= n; ++i) {
      std::copy_n(out.begin(), 8, b);
      std::copy_n(out.begin() + static_cast<ptrdiff_t>(8 * i), 8, b + 8);
      block->Encrypt(b, b);
      uint8_t t[8];
      // The step number runs from 1 to 6n: with two blocks, the last step (j = 5, i = 2) is 12.
      // Mixing it in ties each result to its place in the sequence.
      PutUint64(t, n * j + i);
      for (int k = 0; k < 8; ++k) out[k] = b[k] ^ t[k];
      std::copy_n(b + 8, 8, out.begin() + static_cast<ptrdiff_t>(8 * i));
    }
  }
  base::SecureWipe(b, sizeof b);
  return out;
}

base::Result<base::Bytes> AESKeyUnwrap(std::span<const uint8_t> key,
                                       std::span<const uint8_t> wrapped) {
  if (wrapped.size() % 8 != 0) return base::NewError("cipherText must by a multiple of 64 bits");
  if (wrapped.size() < 8) return base::NewError("cipherText must be at least 64 bits");
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<const cipher::Block> block, cipher::NewAES(key));
  // Eight bytes of input give n = 0: both loops do nothing and only the check value is compared.
  const size_t n = wrapped.size() / 8 - 1;
  uint8_t a[8];
  std::copy_n(wrapped.begin(), 8, a);
  base::Bytes r(wrapped.begin() + 8, wrapped.end());
  uint8_t b[16];
  // Undoes the wrap in exactly the reverse order, from step 6n down to 1, removing the step number
  // before each decryption.
  for (int64_t j = 5; j >= 0; --j) {
    for (size_t i = n; i >= 1; --i) {
      uint8_t t[8];
      PutUint64(t, n * static_cast<uint64_t>(j) + i);
      for (int k = 0; k < 8; ++k) b[k] = a[k] ^ t[k];
      std::copy_n(r.begin() + static_cast<ptrdiff_t>(8 * (i - 1)), 8, b + 8);
      block->Decrypt(b, b);
      std::copy_n(b, 8, a);
      std::copy_n(b + 8, 8, r.begin() + static_cast<ptrdiff_t>(8 * (i - 1)));
    }
  }
  base::SecureWipe(b, sizeof b);
  const uint8_t iv[8] = {kDefaultIV, kDefaultIV, kDefaultIV, kDefaultIV,
                         kDefaultIV, kDefaultIV, kDefaultIV, kDefaultIV};
  // The check value returns to the IV only if key and data fit. Otherwise the decrypted bytes are
  // meaningless and are wiped before the error is returned.
  if (subtle::ConstantTimeCompare(a, iv) != 1) {
    base::SecureWipe(r.data(), r.size());
    return base::NewError("Failed to unwrap key (A is not IV)");
  }
  return r;
}

base::Bytes PadBuffer(std::span<const uint8_t> buffer, size_t block_len) {
  // Between 1 and block_len: for blocks of 8, 19 bytes get 5 more and 16 bytes get a full 8, so
  // the padding length is never zero.
  const size_t padding = block_len - buffer.size() % block_len;
  base::Bytes out(buffer);
  out.insert(out.end(), padding, static_cast<uint8_t>(padding));
  return out;
}

std::optional<base::Bytes> UnpadBuffer(std::span<const uint8_t> buffer, size_t data_len) {
  if (buffer.size() < data_len) return std::nullopt;
  const uint8_t padding = static_cast<uint8_t>(buffer.size() - data_len);
  // Looks at each padding byte even after a mismatch, so the time taken does not tell which one
  // was wrong. With no bytes after data_len the check passes.
  int ok = 1;
  for (size_t i = data_len; i < buffer.size(); ++i) {
    ok &= subtle::ConstantTimeByteEq(buffer[i], padding);
  }
  if (ok != 1) return std::nullopt;
  return base::Bytes(buffer.first(data_len));
}

std::optional<elliptic::Point> Unmarshal(const elliptic::Curve& curve,
                                         std::span<const uint8_t> data) {
  // The curve's concrete type decides the wire form, as the generic decoder does not take the 0x40
  // prefix.
  if (const auto* cv = dynamic_cast<const curve25519::cv25519Curve*>(&curve)) {
    return cv->UnmarshalType40(data);
  }
  return elliptic::Unmarshal(curve, data);
}

}  // namespace ecdh
