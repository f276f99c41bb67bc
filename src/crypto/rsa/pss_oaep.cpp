// PSS signatures (RFC 8017 section 8.1) and OAEP decryption (section 7.1).
#include <vector>

#include "crypto/rsa/internal.h"
#include "crypto/subtle/subtle.h"

namespace rsa {
namespace {

// XORs MGF1 of the seed into out.
void mgf1XOR(std::span<uint8_t> out, hashes::Hash& h, std::span<const uint8_t> seed) {
  // Counts the bytes written over all rounds, each of which yields one digest. For 100 bytes and a
  // 32-byte hash there are four rounds, and the last uses 4 bytes.
  size_t done = 0;
  for (uint32_t counter = 0; done < out.size(); ++counter) {
    const uint8_t c[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                          static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    h.Update(seed);
    h.Update(c);
    const base::Bytes digest = h.Sum();
    // The callers go on using the same hash object, so it has to be empty again for the next round
    // and on return.
    h.Reset();
    for (size_t i = 0; i < digest.size() && done < out.size(); ++i) out[done++] ^= digest[i];
  }
}

// Lays out zero padding, 01, salt, hash and trailer in one buffer, then masks everything before
// the hash in place. The hash object must arrive empty and is left empty.
base::Result<base::Bytes> emsaPSSEncode(std::span<const uint8_t> m_hash, size_t em_bits,
                                        std::span<const uint8_t> salt, hashes::Hash& h) {
  const size_t h_len = h.Size();
  const size_t em_len = (em_bits + 7) / 8;
  if (m_hash.size() != h_len) return base::NewError("crypto/rsa: input must be hashed message");
  // The 2 is for the 01 byte and the trailer. A 2048-bit key gives em_bits 2047 and em_len 256, so
  // with SHA-256 a 222-byte salt just fits: 32 + 222 + 2 = 256.
  if (em_len < h_len + salt.size() + 2) return base::NewError("crypto/rsa: encoding error");
  base::Bytes em(em_len, 0);
  const uint8_t zeros[8] = {};
  h.Update(zeros);
  h.Update(m_hash);
  h.Update(salt);
  const base::Bytes hh = h.Sum();
  h.Reset();
  const size_t db_len = em_len - h_len - 1;
  std::span<uint8_t> db = std::span<uint8_t>(em).first(db_len);
  // The size test above makes db_len at least the salt length plus 1, so this index cannot wrap;
  // with the longest salt it is 0.
  db[db_len - salt.size() - 1] = 0x01;
  std::copy(salt.begin(), salt.end(), db.end() - static_cast<ptrdiff_t>(salt.size()));
  // The 01 and the salt must be in place before the masking, and the top bits can be cleared only
  // after it, because the mask may set them again.
  mgf1XOR(db, h, hh);
  // With em_bits 2047 the shift is 1 and the mask 0x7F. When em_bits is a multiple of 8 the shift
  // is 0 and the byte stays whole.
  db[0] &= static_cast<uint8_t>(0xFF >> (8 * em_len - em_bits));
  std::copy(hh.begin(), hh.end(), em.begin() + static_cast<ptrdiff_t>(db_len));
  em[em_len - 1] = 0xBC;
  return em;
}

base::Result<base::Bytes> signPSSWithSalt(entropy::Source* rand, const PrivateKey& key,
                                          hashes::Kind hash, std::span<const uint8_t> hashed,
                                          std::span<const uint8_t> salt) {
  const size_t n_bits = key.pub.N.BitLen();
  std::unique_ptr<hashes::Hash> h = hashes::New(hash);
  if (!h || n_bits < 2) return base::NewError("crypto/rsa: unsupported hash function");
  // One bit less than the modulus keeps the encoded number below N; decrypt refuses a larger one.
  TARN_ASSIGN_OR_RETURN(base::Bytes em, emsaPSSEncode(hashed, n_bits - 1, salt, *h));
  TARN_ASSIGN_OR_RETURN(Int s, decryptAndCheck(rand, key, Int::FromBytes(em)));
  // The signature has the modulus length, which can be a byte more than em: 1025 bits give a
  // 128-byte em and a 129-byte signature.
  base::Bytes out((n_bits + 7) / 8, 0);
  copyWithLeftPad(out, s.Bytes());
  return out;
}

hashes::Kind FromSigner(signer::Hash hash) {
  switch (hash) {
    case signer::Hash::kMD5: return hashes::Kind::kMD5;
    case signer::Hash::kSHA1: return hashes::Kind::kSHA1;
    case signer::Hash::kSHA224: return hashes::Kind::kSHA224;
    case signer::Hash::kSHA256: return hashes::Kind::kSHA256;
    case signer::Hash::kSHA384: return hashes::Kind::kSHA384;
    case signer::Hash::kSHA512: return hashes::Kind::kSHA512;
    case signer::Hash::kNone: return hashes::Kind::kNone;
  }
  return hashes::Kind::kNone;
}

}  // namespace

base::Result<base::Bytes> SignPSS(entropy::Source* rand, const PrivateKey& key, hashes::Kind hash,
                                  std::span<const uint8_t> hashed, const PSSOptions* opts) {
  // Null options act like a SaltLength of 0, which is the automatic setting.
  int salt_length = opts != nullptr ? opts->SaltLength : 0;
  const int k = static_cast<int>(ModulusSize(key.pub));
  const int digest = static_cast<int>(hashes::Size(hash));
  if (salt_length == PSSSaltLengthAuto) salt_length = k - 2 - digest;
  if (salt_length == PSSSaltLengthEqualsHash) salt_length = digest;
  // The automatic length goes negative when the key is too small: k = 64 with a 64-byte digest
  // gives -2. Negative values other than -1 in the options end here too, before the cast to size_t
  // would make them huge.
  if (salt_length < 0) return base::NewError("crypto/rsa: encoding error");
  if (opts != nullptr && opts->Hash != hashes::Kind::kNone) hash = opts->Hash;
  // decrypt accepts a null source and then skips blinding, but the salt has to be drawn from
  // somewhere.
  if (rand == nullptr) return base::NewError("crypto/rsa: PSS needs a random source");
  std::vector<uint8_t> salt(static_cast<size_t>(salt_length));
  TARN_RETURN_IF_ERROR(entropy::ReadFull(*rand, salt));
  return signPSSWithSalt(rand, key, hash, hashed, salt);
}

base::Result<base::Bytes> DecryptOAEP(hashes::Hash& h, entropy::Source* rand,
                                      const PrivateKey& key, std::span<const uint8_t> ciphertext,
                                      std::span<const uint8_t> label) {
  TARN_RETURN_IF_ERROR(checkPub(key.pub));
  const size_t k = ModulusSize(key.pub);
  const size_t h_len = h.Size();
  // 2 * h_len + 2 covers the leading byte, the seed, the label hash and the 01, so the subspans
  // below stay in range.
  if (ciphertext.size() > k || k < 2 * h_len + 2) return ErrDecryption();
  TARN_ASSIGN_OR_RETURN(Int m, decrypt(rand, key, Int::FromBytes(ciphertext)));
  h.Update(label);
  const base::Bytes l_hash = h.Sum();
  h.Reset();

  subtle::SecretBytes em(k);
  m.FillBytes(em);
  const int first_is_zero = subtle::ConstantTimeByteEq(em[0], 0);
  std::span<uint8_t> seed = std::span<uint8_t>(em).subspan(1, h_len);
  std::span<uint8_t> db = std::span<uint8_t>(em).subspan(1 + h_len);
  // The order matters: the seed's mask is derived from the still masked db, and only the recovered
  // seed can unmask db.
  mgf1XOR(seed, h, db);
  mgf1XOR(db, h, seed);
  const int l_hash_good = subtle::ConstantTimeCompare(db.first(h_len), l_hash);
  // After lHash: zero bytes, then a single 01.
  int looking = 1;
  int index = 0;
  int invalid = 0;
  const std::span<const uint8_t> rest = db.subspan(h_len);
  for (size_t i = 0; i < rest.size(); ++i) {
    const int is_zero = subtle::ConstantTimeByteEq(rest[i], 0);
    const int is_one = subtle::ConstantTimeByteEq(rest[i], 1);
    index = subtle::ConstantTimeSelect(looking & is_one, static_cast<int>(i), index);
    looking = subtle::ConstantTimeSelect(is_one, 0, looking);
    // Runs after looking is updated, so the 01 itself is not counted as bad. In rest, 00 00 01 05
    // gives index 2 and stays valid, while 00 03 01 sets invalid at the 03.
    invalid = subtle::ConstantTimeSelect(looking & ~is_zero & 1, 1, invalid);
  }
  // One branch for all the padding checks, with the same error, so the caller cannot tell which of
  // them failed.
  if ((first_is_zero & l_hash_good & ~invalid & ~looking & 1) != 1) return ErrDecryption();
  return base::Bytes(rest.begin() + index + 1, rest.end());
}

base::Result<base::Bytes> PrivateKey::Sign(entropy::Source* rand, std::span<const uint8_t> digest,
                                           const SignerOpts& opts) const {
  // The dynamic type picks the scheme, so this test has to come before the fallback: PSSOptions
  // also answers HashFunc and would otherwise get a PKCS #1 v1.5 signature.
  if (const auto* pss = dynamic_cast<const PSSOptions*>(&opts)) {
    return SignPSS(rand, *this, pss->Hash, digest, pss);
  }
  return SignPKCS1v15(rand, *this, opts.HashFunc(), digest);
}

base::Result<base::Bytes> PrivateKey::Sign(entropy::Source* rand, std::span<const uint8_t> digest,
                                           const signer::Opts& opts) const {
  return SignPKCS1v15(rand, *this, FromSigner(opts.hash), digest);
}

base::Result<base::Bytes> PrivateKey::Decrypt(entropy::Source* rand,
                                              std::span<const uint8_t> ciphertext,
                                              const DecrypterOpts* opts) const {
  if (opts == nullptr) return DecryptPKCS1v15(rand, *this, ciphertext);
  if (const auto* oaep = dynamic_cast<const OAEPOptions*>(opts)) {
    std::unique_ptr<hashes::Hash> h = hashes::New(oaep->Hash);
    if (!h) return base::NewError("crypto/rsa: unsupported hash function");
    return DecryptOAEP(*h, rand, *this, ciphertext, oaep->Label);
  }
  if (const auto* v15 = dynamic_cast<const PKCS1v15DecryptOptions*>(opts)) {
    // Without a positive length this is ordinary decryption, which does report bad padding.
    if (v15->SessionKeyLen <= 0) return DecryptPKCS1v15(rand, *this, ciphertext);
    if (rand == nullptr) return base::NewError("crypto/rsa: a session key needs a random source");
    base::Bytes key(static_cast<size_t>(v15->SessionKeyLen), 0);
    // The random bytes must be in place before the decryption, which overwrites them only if the
    // padding and length are right. The caller gets a key of the requested length either way.
    TARN_RETURN_IF_ERROR(entropy::ReadFull(*rand, key));
    TARN_RETURN_IF_ERROR(DecryptPKCS1v15SessionKey(rand, *this, ciphertext, key));
    return key;
  }
  return base::NewError("crypto/rsa: invalid options for Decrypt");
}

}  // namespace rsa
