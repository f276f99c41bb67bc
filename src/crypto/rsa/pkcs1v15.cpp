// PKCS #1 v1.5 encryption and signature schemes (RFC 8017 sections 7.2, 8.2).
#include <algorithm>
#include <vector>

#include "crypto/rsa/internal.h"
#include "crypto/subtle/subtle.h"

namespace rsa {
namespace {

// One table row: the bytes SignPKCS1v15 puts between the zero separator and the digest, and which
// VerifyPKCS1v15 expects there. A row with no bytes is still a supported kind, whose digest goes
// in bare.
struct Prefix {
  hashes::Kind kind;
  std::vector<uint8_t> bytes;
};

const std::vector<Prefix>& hashPrefixes() {
  // Allocated once and not freed, so a span into a row stays valid for the life of the program;
  // pkcs1v15HashInfo hands out such spans.
  static const auto* table = new std::vector<Prefix>{
      {hashes::Kind::kMD5, {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                            0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10}},
      {hashes::Kind::kSHA1,
       {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
      {hashes::Kind::kSHA224, {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                               0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c}},
      {hashes::Kind::kSHA256, {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                               0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20}},
      {hashes::Kind::kSHA384, {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                               0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30}},
      {hashes::Kind::kSHA512, {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                               0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40}},
      {hashes::Kind::kMD5SHA1, {}},
      {hashes::Kind::kRIPEMD160,
       {0x30, 0x20, 0x30, 0x08, 0x06, 0x06, 0x28, 0xcf, 0x06, 0x03, 0x00, 0x31, 0x04, 0x14}},
  };
  return *table;
}

struct HashInfo {
  size_t hash_len;
  std::span<const uint8_t> prefix;
};

// Checks the digest length against the hash kind and finds its prefix. kNone accepts input of any
// length, without a prefix, and leaves the upper limit to the callers' test of k against t + 11.
base::Result<HashInfo> pkcs1v15HashInfo(hashes::Kind hash, size_t input_len) {
  if (hash == hashes::Kind::kNone) return HashInfo{input_len, {}};
  if (input_len != hashes::Size(hash)) {
    return base::NewError("crypto/rsa: input must be hashed message");
  }
  for (const Prefix& p : hashPrefixes()) {
    if (p.kind == hash) return HashInfo{input_len, p.bytes};
  }
  return base::NewError("crypto/rsa: unsupported hash function");
}

// The outcome of a decryption before anyone branches on the padding. valid is 0 or 1, em holds the
// whole k-byte block, and index is where the message starts, or 0 when valid is 0.
struct Decoded {
  int valid = 0;
  subtle::SecretBytes em;
  int index = 0;
};

base::Result<Decoded> decryptPKCS1v15(entropy::Source* rand, const PrivateKey& key,
                                      std::span<const uint8_t> ciphertext) {
  const size_t k = ModulusSize(key.pub);
  // Two marker bytes, eight of padding and the separator make 11, so em[0] and em[1] below exist
  // for each k that passes.
  if (k < 11) return ErrDecryption();
  TARN_ASSIGN_OR_RETURN(Int m, decrypt(rand, key, Int::FromBytes(ciphertext)));
  Decoded out;
  out.em.resize(k);
  m.FillBytes(out.em);
  const std::span<const uint8_t> em = out.em;

  // From here to the return the padding result is kept in 0/1 masks, so that timing does not tell
  // which check failed. A break or early return would undo that.
  const int first_is_zero = subtle::ConstantTimeByteEq(em[0], 0);
  const int second_is_two = subtle::ConstantTimeByteEq(em[1], 2);
  // The first zero byte after the padding; every byte is looked at.
  int looking = 1;
  int index = 0;
  for (size_t i = 2; i < em.size(); ++i) {
    const int is_zero = subtle::ConstantTimeByteEq(em[i], 0);
    // This must come before looking is cleared: with the two lines swapped, looking would already
    // be 0 at the first zero byte and the position would be lost.
    index = subtle::ConstantTimeSelect(looking & is_zero, static_cast<int>(i), index);
    looking = subtle::ConstantTimeSelect(is_zero, 0, looking);
  }
  // At least eight bytes of padding.
  const int valid_ps = subtle::ConstantTimeLessOrEq(2 + 8, index);
  out.valid = first_is_zero & second_is_two & (~looking & 1) & valid_ps;
  out.index = subtle::ConstantTimeSelect(out.valid, index + 1, 0);
  return out;
}

}  // namespace

// src must not be longer than dst, as the unsigned subtraction would wrap. With 126 bytes going
// into 128, pad is 2. The signers use it to bring s.Bytes() up to the full modulus length.
void copyWithLeftPad(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t pad = dst.size() - src.size();
  std::fill_n(dst.begin(), pad, 0);
  std::copy(src.begin(), src.end(), dst.begin() + static_cast<ptrdiff_t>(pad));
}

base::Result<base::Bytes> DecryptPKCS1v15(entropy::Source* rand, const PrivateKey& key,
                                          std::span<const uint8_t> ciphertext) {
  TARN_RETURN_IF_ERROR(checkPub(key.pub));
  TARN_ASSIGN_OR_RETURN(Decoded d, decryptPKCS1v15(rand, key, ciphertext));
  if (d.valid == 0) return ErrDecryption();
  return base::Bytes(d.em.begin() + d.index, d.em.end());
}

base::Error DecryptPKCS1v15SessionKey(entropy::Source* rand, const PrivateKey& key,
                                      std::span<const uint8_t> ciphertext,
                                      std::span<uint8_t> key_out) {
  TARN_RETURN_IF_ERROR(checkPub(key.pub));
  const size_t k = ModulusSize(key.pub);
  // The same 11 bytes of overhead as in decryptPKCS1v15, now with the key on top. It depends on
  // public sizes alone, so it may return early.
  if (k < key_out.size() + 11) return ErrDecryption();
  TARN_ASSIGN_OR_RETURN(Decoded d, decryptPKCS1v15(rand, key, ciphertext));
  if (d.em.size() != k) return ErrDecryption();
  // The message length is k - index: for k = 128 and a 16-byte key, index must be 112. A message
  // of another length counts as bad padding and is not reported either.
  const int valid = d.valid & subtle::ConstantTimeEq(static_cast<int32_t>(k - d.index),
                                                     static_cast<int32_t>(key_out.size()));
  // The source slice is counted from the end of the block and not from d.index, so it has the
  // right size even when the padding is bad.
  subtle::ConstantTimeCopy(valid, key_out,
                           std::span<const uint8_t>(d.em).subspan(k - key_out.size()));
  return {};
}

base::Result<base::Bytes> SignPKCS1v15(entropy::Source* rand, const PrivateKey& key,
                                       hashes::Kind hash, std::span<const uint8_t> hashed) {
  TARN_ASSIGN_OR_RETURN(HashInfo info, pkcs1v15HashInfo(hash, hashed.size()));
  const size_t t = info.prefix.size() + info.hash_len;
  const size_t k = ModulusSize(key.pub);
  // Leaves room for the two markers, the separator and at least eight FF bytes. SHA-256 has t = 19
  // + 32 = 51, so k must be at least 62.
  if (k < t + 11) return ErrMessageTooLong();
  // Starting from all FF leaves the padding in place; the writes below replace only the markers,
  // the separator and the tail.
  base::Bytes em(k, 0xFF);
  em[0] = 0;
  em[1] = 1;
  em[k - t - 1] = 0;
  std::copy(info.prefix.begin(), info.prefix.end(), em.begin() + static_cast<ptrdiff_t>(k - t));
  std::copy(hashed.begin(), hashed.end(),
            em.begin() + static_cast<ptrdiff_t>(k - info.hash_len));
  TARN_ASSIGN_OR_RETURN(Int s, decryptAndCheck(rand, key, Int::FromBytes(em)));
  copyWithLeftPad(em, s.Bytes());
  return em;
}

base::Error VerifyPKCS1v15(const PublicKey& pub, hashes::Kind hash,
                           std::span<const uint8_t> hashed, std::span<const uint8_t> sig) {
  TARN_ASSIGN_OR_RETURN(HashInfo info, pkcs1v15HashInfo(hash, hashed.size()));
  const size_t t = info.prefix.size() + info.hash_len;
  const size_t k = ModulusSize(pub);
  // encrypt checks nothing itself, so E is tested here. A zero N gives k = 0 and fails the first
  // test, which also keeps the offsets below from wrapping.
  if (k < t + 11 || pub.E < 2) return ErrVerification();
  const Int m = encrypt(pub, Int::FromBytes(sig));
  std::vector<uint8_t> em(k);
  if (!m.FillBytes(em)) return ErrVerification();
  // The block is compared piece by piece at offsets fixed by k and t, not parsed, so each byte is
  // covered: 00, 01, FF up to k - t - 2, 00, prefix, digest.
  int ok = subtle::ConstantTimeByteEq(em[0], 0);
  ok &= subtle::ConstantTimeByteEq(em[1], 1);
  ok &= subtle::ConstantTimeCompare(std::span<const uint8_t>(em).subspan(k - info.hash_len),
                                    hashed);
  ok &= subtle::ConstantTimeCompare(
      std::span<const uint8_t>(em).subspan(k - t, info.prefix.size()), info.prefix);
  ok &= subtle::ConstantTimeByteEq(em[k - t - 1], 0);
  for (size_t i = 2; i < k - t - 1; ++i) ok &= subtle::ConstantTimeByteEq(em[i], 0xFF);
  if (ok != 1) return ErrVerification();
  return {};
}

}  // namespace rsa
