/*
 * Encrypts under a passphrase with three stacked stream ciphers and two MACs, and reverses that.
 * The output is magic, version, salt, both MACs, three IVs and the body. Encrypt builds the layers
 * from the body outwards and computes the MACs last; Decrypt checks the MACs first and then
 * removes the layers from the outside in. Both take their keys from DeriveKey, which runs scrypt
 * over passphrase and salt and keeps the result in the object. The methods change that state
 * without locking, so calls on one object must not overlap.
 */
#include "morwick/cipher.h"

#include <algorithm>

#include "base/format.h"
#include "crypto/entropy/source.h"
#include "morwick/errors.h"
#include "morwick/layers.h"

namespace morwick {

namespace {

constexpr size_t headerLen = 4 + 4 + SaltLen;           // magic, version, salt
constexpr size_t macsEnd = headerLen + 2 * macLen;       // where the IVs begin

// Gives a piece of a span a compile-time length, as the ciphers' parameters need. Nothing checks
// the range, so offset + N must lie within s.
template <size_t N>
std::span<const uint8_t, N> fixed(std::span<const uint8_t> s, size_t offset) {
  return s.subspan(offset).first<N>();
}

// Both MACs over the header followed by everything after the MACs.
void computeMACs(std::span<const uint8_t> key, std::span<const uint8_t> header, std::span<const uint8_t> rest,
                 std::span<uint8_t, 2 * macLen> out) {
  // Passed as two parts of one message, so the ciphertext need not be copied behind the header.
  const std::span<const uint8_t> parts[] = {header, rest};
  // Each MAC has its own key, taken from adjacent pieces at the start of the derived key.
  HMACSHA512(key.first(macKeyLen), parts, out.first<macLen>());
  HMACKeccak512(key.subspan(macKeyLen, macKeyLen), parts, out.last<macLen>());
}

}  // namespace

Cipher::Cipher(std::span<const uint8_t> passphrase, base::Bytes salt, ScryptParams params)
    : passphrase_(passphrase), salt_(std::move(salt)), params_(params) {}

Cipher::~Cipher() { Scrub(); }

// Wipes the passphrase as well as the derived key, so call it only when the object has no more
// work to do.
void Cipher::Scrub() {
  passphrase_.Zero();
  derived_key_.Zero();
}

base::Error Cipher::SetSalt(std::span<const uint8_t> salt) {
  // A longer input is accepted and cut to its first SaltLen bytes; a shorter one leaves the old
  // salt in place.
  if (salt.size() < SaltLen) return base::Errorf("need salt of at least %d bytes", SaltLen);
  salt_ = base::Bytes(salt.first(SaltLen));
  return {};
}

base::Result<base::Bytes> Cipher::GetSalt() {
  // Null means that no salt was given. One is drawn on first need and then kept, so that the salt
  // Encrypt writes is the one its key comes from. If the random read fails, salt_ stays null and
  // the next call tries again.
  if (salt_.is_null()) {
    base::Bytes salt(SaltLen, 0);
    TARN_RETURN_IF_ERROR(entropy::ReadFull(entropy::System(), salt));
    salt_ = std::move(salt);
  }
  return salt_;
}

// Scrypt is slow by design, so a key that is long enough is used again. A longer request runs it
// afresh, and its first bytes equal the shorter key, because scrypt's output length only extends
// the result.
base::Error Cipher::deriveIfShort(size_t length) {
  if (!derived_key_.empty() && derived_key_.size() >= length) return {};
  TARN_ASSIGN_OR_RETURN(base::Bytes salt, GetSalt());
  base::SecretBuffer key(length);
  TARN_RETURN_IF_ERROR(Scrypt(passphrase_.span(), salt, params_.N, params_.r, params_.p, key.mutable_span()));
  derived_key_ = std::move(key);
  return {};
}

base::Result<DerivedKey> Cipher::DeriveKey(size_t extra) {
  TARN_RETURN_IF_ERROR(deriveIfShort(DkLen + extra));
  std::span<const uint8_t> key = derived_key_.span();
  // The first DkLen bytes serve the MACs and ciphers here; what follows is for the caller's own
  // use.
  return DerivedKey{base::SecretBuffer(key.first(DkLen)), base::SecretBuffer(key.subspan(DkLen))};
}

base::Result<base::Bytes> Cipher::Encrypt(std::span<const uint8_t> plaintext) {
  if (plaintext.empty()) return base::NewError("the plaintext cannot be empty");
  TARN_ASSIGN_OR_RETURN(base::Bytes salt, GetSalt());
  base::Bytes header;
  header.Append(MagicBytes);
  // A big-endian 32-bit number with just its low byte filled in, so Version must stay below 256.
  const uint8_t version[4] = {0, 0, 0, static_cast<uint8_t>(Version)};
  header.Append(version);
  header.Append(salt);

  TARN_ASSIGN_OR_RETURN(DerivedKey dk, DeriveKey(0));
  std::span<const uint8_t> key = dk.key.span();

  // [AES IV][Twofish IV][XSalsa20 nonce][body]
  base::Bytes buf(TotalIVLen + plaintext.size(), 0);
  std::span<uint8_t> b(buf.data(), buf.size());
  std::copy(plaintext.begin(), plaintext.end(), b.begin() + TotalIVLen);
  // Walks back from the body to the front. Each layer puts its IV right before the bytes it covers
  // and encrypts everything after that IV, including the IVs of the layers inside it.
  size_t iv_offset = TotalIVLen;

  iv_offset -= SalsaIVLen;
  // Each IV is drawn anew on each call. The salt, and so the key, stays the same between calls,
  // and a repeated IV would repeat the keystream.
  TARN_RETURN_IF_ERROR(entropy::ReadFull(entropy::System(), b.subspan(iv_offset, SalsaIVLen)));
  XSalsa20(fixed<32>(key, 160), std::span<const uint8_t, SalsaIVLen>(b.subspan(iv_offset, SalsaIVLen)),
           b.subspan(iv_offset + SalsaIVLen));

  iv_offset -= IVLen;
  TARN_RETURN_IF_ERROR(entropy::ReadFull(entropy::System(), b.subspan(iv_offset, IVLen)));
  TwofishCTR(fixed<32>(key, 128), std::span<const uint8_t, IVLen>(b.subspan(iv_offset, IVLen)),
             b.subspan(iv_offset + IVLen));

  iv_offset -= IVLen;
  TARN_RETURN_IF_ERROR(entropy::ReadFull(entropy::System(), b.subspan(iv_offset, IVLen)));
  // The outermost layer; its IV stays readable because Decrypt has to start from it.
  AES256CTR(fixed<32>(key, 96), std::span<const uint8_t, IVLen>(b.subspan(iv_offset, IVLen)),
            b.subspan(iv_offset + IVLen));

  // Holds as long as TotalIVLen equals SalsaIVLen plus twice IVLen.
  if (iv_offset != 0) return base::NewError("something went terribly wrong: iv_offset final value non-zero");

  std::array<uint8_t, 2 * macLen> macs;
  // Computed over the finished ciphertext, so Decrypt can reject a bad input before it decrypts
  // anything.
  computeMACs(key, header, buf, macs);

  base::Bytes out = std::move(header);
  out.Append(macs);
  out.Append(buf);
  if (out.size() != plaintext.size() + Overhead) {
    return base::NewError("something went terribly wrong: output size wrong");
  }
  return out;
}

base::Result<base::SecretBuffer> Cipher::Decrypt(std::span<const uint8_t> ciphertext) {
  // Exactly Overhead bytes would mean an empty body, which Encrypt refuses to make. The check also
  // keeps the fixed offsets below in range.
  if (ciphertext.size() <= Overhead) return CorruptionError("decryption underrun");
  if (!std::equal(MagicBytes.begin(), MagicBytes.end(), ciphertext.begin())) {
    return CorruptionError("wrong magic bytes");
  }
  const uint32_t version = (uint32_t{ciphertext[4]} << 24) | (uint32_t{ciphertext[5]} << 16) |
                           (uint32_t{ciphertext[6]} << 8) | uint32_t{ciphertext[7]};
  if (version != Version) return VersionError(version);
  TARN_RETURN_IF_ERROR(SetSalt(ciphertext.subspan(8, SaltLen)));
  TARN_ASSIGN_OR_RETURN(DerivedKey dk, DeriveKey(0));
  std::span<const uint8_t> key = dk.key.span();

  std::array<uint8_t, 2 * macLen> macs;
  computeMACs(key, ciphertext.first(headerLen), ciphertext.subspan(macsEnd), macs);
  // Compares in constant time, so the duration doesn't tell how many bytes matched. Damaged data
  // ends here too, as it can't be told from a wrong passphrase.
  if (!base::ConstantTimeEqual(macs, ciphertext.subspan(headerLen, 2 * macLen))) return BadPassphraseError();

  // A working copy in a secret buffer, since it turns into plaintext as the layers come off.
  base::SecretBuffer buf(ciphertext.subspan(macsEnd));
  std::span<uint8_t> b = buf.mutable_span();
  size_t bufsz = 0;
  // Applying a stream cipher again undoes it. The order is fixed: removing AES uncovers the
  // Twofish IV, and removing Twofish uncovers the XSalsa20 nonce.
  AES256CTR(fixed<32>(key, 96), std::span<const uint8_t, IVLen>(b.subspan(bufsz, IVLen)), b.subspan(bufsz + IVLen));
  bufsz += IVLen;
  TwofishCTR(fixed<32>(key, 128), std::span<const uint8_t, IVLen>(b.subspan(bufsz, IVLen)),
             b.subspan(bufsz + IVLen));
  bufsz += IVLen;
  XSalsa20(fixed<32>(key, 160), std::span<const uint8_t, SalsaIVLen>(b.subspan(bufsz, SalsaIVLen)),
           b.subspan(bufsz + SalsaIVLen));
  bufsz += SalsaIVLen;
  if (bufsz != TotalIVLen) return base::NewError("something went terribly wrong: bufsz is wrong");
  return base::SecretBuffer(b.subspan(TotalIVLen));
}

base::Result<std::unique_ptr<Cipher>> NewCipherWithCost(std::span<const uint8_t> passphrase,
                                                        const base::Bytes& salt, ScryptParams params) {
  // A null salt is allowed and is filled in later by GetSalt; any other must have the exact size,
  // as it is not cut here.
  if (!salt.is_null() && salt.size() != SaltLen) return base::Errorf("Need a salt of size %d", SaltLen);
  return std::make_unique<Cipher>(passphrase, salt, params);
}

base::Result<std::unique_ptr<Cipher>> NewCipher(std::span<const uint8_t> passphrase, const base::Bytes& salt) {
  // The header doesn't record the scrypt cost, so data must be decrypted with the same parameters
  // it was encrypted with.
  return NewCipherWithCost(passphrase, salt, kScryptParams);
}

}  // namespace morwick
