/*
 * Reads, unlocks, protects and writes OpenPGP secret keys, and signs with Ed25519 seeds. parse
 * takes the public half first, then either decodes a clear secret at once or stores the ciphertext
 * with its cipher, specifier and IV. Decrypt later checks the recovered bytes and hands them to
 * parsePrivateKey, which fills Secret. Encrypt goes the other way, sealing the serialized Secret
 * and replacing the stored protection. Serialize picks ciphertext, stub or clear numbers by
 * looking at Encrypted and Secret. The secret numbers are built on the public values in Key, so
 * the public half has to be in place before any secret is decoded.
 */
#include "crypto/openpgp/packet/private_key.h"

#include "base/fatal.h"
#include "crypto/ed25519/ed25519.h"
#include "crypto/openpgp/errors/kinds.h"

namespace packet {
namespace {

using openpgp::errors::InvalidArgumentError;
using openpgp::errors::StructuralError;
using openpgp::errors::UnsupportedError;

// Passes reads through and keeps a copy of what went by.
class RecordingReader : public streams::Reader {
 public:
  explicit RecordingReader(streams::Reader& in) : in_(in) {}
  // Appends just the part of out that the read reports as filled, so the record matches the bytes
  // taken from the stream even when a read comes back short.
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    base::Result<size_t> r = in_.Read(out);
    recorded_.Append(out.first(streams::Count(r)));
    return r;
  }
  const base::Bytes& recorded() const { return recorded_; }

 private:
  streams::Reader& in_;
  base::Bytes recorded_ = base::Bytes::Empty();
};

// Hands out the seed as the randomness of key generation.
class SeedSource : public entropy::Source {
 public:
  // Only a view is held, so the seed has to outlive the source.
  explicit SeedSource(std::span<const uint8_t> seed) : seed_(seed) {}
  // Serves the seed once, in pieces if the caller asks for less than what is left. After the last
  // byte it reports the end of the stream instead of repeating, so a generator that wants more
  // than the seed holds gets an error and not reused bytes.
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    if (seed_.empty()) return base::EndOfStream();
    const size_t n = std::min(out.size(), seed_.size());
    std::copy_n(seed_.begin(), n, out.begin());
    seed_ = seed_.subspan(n);
    return n;
  }

 private:
  std::span<const uint8_t> seed_;
};

// The GNU-dummy specifier of a key without secret material.
constexpr uint8_t kStub[] = {0xFE, 0x09, 0x65, 0x02, 0x47, 0x4E, 0x55, 0x01};

base::Result<std::shared_ptr<const cipher::Block>> KeyedCipher(CipherFunction c,
                                                               const s2k::KeyFunction& f,
                                                               std::span<const uint8_t> pass) {
  // The key buffer has the exact length the cipher needs, and the specifier's function fills all
  // of it from the passphrase.
  subtle::SecretBytes key(KeySize(c));
  f(key, pass);
  return NewCipher(c, key);
}

}  // namespace

// Adds the bytes modulo 65536. For the bytes 200 and 100 the sum is 300, or 0x012C, which
// Serialize writes as 01 2C; a sum of 65535 plus 1 wraps to 0.
uint16_t mod64kHash(std::span<const uint8_t> data) {
  uint16_t sum = 0;
  for (uint8_t b : data) sum = static_cast<uint16_t>(sum + b);
  return sum;
}

base::Error PrivateKey::parse(const streams::ReaderPtr& body) {
  streams::Reader& r = *body;
  TARN_RETURN_IF_ERROR(parseBody(r));
  // Runs before the secret part is read because the fingerprint covers the public fields alone,
  // which parseBody has just filled.
  setFingerPrintAndKeyId();
  uint8_t buf[1];
  TARN_RETURN_IF_ERROR(readFull(r, buf));
  switch (buf[0]) {
    case 0:
      Encrypted = false;
      break;
    case 254:
    case 255: {
      // Taken from buf before the next read reuses the same byte for the cipher identifier.
      sha1Checksum = buf[0] == 254;
      TARN_RETURN_IF_ERROR(readFull(r, buf));
      cipher = static_cast<CipherFunction>(buf[0]);
      Encrypted = true;
      // The length of a specifier depends on its kind and s2k::Parse returns only a key function,
      // so the raw bytes are captured on the way through for Serialize to write back. Before "::"
      // the name s2k means the namespace, although the class has a member of that name.
      RecordingReader recorder(r);
      TARN_ASSIGN_OR_RETURN(s2k, s2k::Parse(recorder));
      readS2KHeader_ = recorder.recorded();
      if (!s2k) {
        // A stub: dummy or divert-to-card, with no secret material.
        Encrypted = false;
        return {};
      }
      break;
    }
    default:
      return UnsupportedError("deprecated s2k function in private key");
  }
  if (Encrypted) {
    const size_t block = BlockSize(cipher);
    // A block size of 0 marks a cipher that cannot be used here. Refusing it now means a locked
    // key that parsed has an IV of one full block, for example 16 bytes for AES.
    if (block == 0) {
      return UnsupportedError("unsupported cipher in private key: " + std::to_string(cipher));
    }
    iv = base::Bytes(block, 0);
    TARN_RETURN_IF_ERROR(readFull(r, iv));
  }
  TARN_ASSIGN_OR_RETURN(base::Bytes rest, streams::ReadAll(r));
  encryptedData = subtle::ToSecret(rest);
  // encryptedData has its own copy by now, and for an unprotected key these bytes are the secret
  // itself.
  base::SecureWipe(rest.data(), rest.size());
  // With usage byte 0 the field holds clear numbers for a moment; parsePrivateKey empties it once
  // they are decoded.
  if (!Encrypted) return parsePrivateKey(encryptedData);
  return {};
}

// Decodes the clear secret numbers for PubKeyAlgo and joins them to the public values in Key. Key
// must already hold the alternative that matches the algorithm, as std::get throws otherwise;
// parseBody sees to that. On an error return Encrypted and encryptedData stay as they were, so a
// locked key remains locked.
base::Error PrivateKey::parsePrivateKey(std::span<const uint8_t> data) {
  streams::BytesReader r(data);
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSAEncryptOnly:
    case PubKeyAlgoRSASignOnly: {
      TARN_ASSIGN_OR_RETURN(parsedMPI d, readMPI(r));
      TARN_ASSIGN_OR_RETURN(parsedMPI p1, readMPI(r));
      // Whatever follows the second prime is left unread, as Precompute works out the derived
      // values from the primes.
      TARN_ASSIGN_OR_RETURN(parsedMPI q1, readMPI(r));
      auto key = std::make_shared<rsa::PrivateKey>();
      key->pub = std::get<rsa::PublicKey>(Key);
      key->D = ToBig(d);
      key->Primes = {ToBig(p1), ToBig(q1)};
      // The big integers hold the values now, so the raw copies are wiped before Validate gets a
      // chance to return early.
      for (base::Bytes* b : {&d.bytes, &p1.bytes, &q1.bytes}) base::SecureWipe(b->data(), b->size());
      // Secret is assigned only after the numbers pass this check, so a rejected key leaves it
      // unchanged.
      TARN_RETURN_IF_ERROR(key->Validate());
      key->Precompute();
      Secret = std::move(key);
      break;
    }
    case PubKeyAlgoDSA: {
      TARN_ASSIGN_OR_RETURN(parsedMPI x, readMPI(r));
      dsa::PrivateKey key{std::get<dsa::PublicKey>(Key), ToBig(x)};
      key.X.SetSecret();
      base::SecureWipe(x.bytes.data(), x.bytes.size());
      Secret = std::move(key);
      break;
    }
    case PubKeyAlgoElGamal: {
      TARN_ASSIGN_OR_RETURN(parsedMPI x, readMPI(r));
      elgamal::PrivateKey key{std::get<elgamal::PublicKey>(Key), ToBig(x)};
      key.X.SetSecret();
      base::SecureWipe(x.bytes.data(), x.bytes.size());
      Secret = std::move(key);
      break;
    }
    case PubKeyAlgoECDSA: {
      TARN_ASSIGN_OR_RETURN(parsedMPI d, readMPI(r));
      ecdsa::PrivateKey key{std::get<ecdsa::PublicKey>(Key), ToBig(d)};
      key.D.SetSecret();
      base::SecureWipe(d.bytes.data(), d.bytes.size());
      Secret = std::move(key);
      break;
    }
    case PubKeyAlgoECDH: {
      TARN_ASSIGN_OR_RETURN(parsedMPI d, readMPI(r));
      ecdh::PrivateKey key;
      key.pub = std::get<ecdh::PublicKey>(Key);
      key.X = ToBig(d);
      key.X.SetSecret();
      base::SecureWipe(d.bytes.data(), d.bytes.size());
      Secret = std::move(key);
      break;
    }
    case PubKeyAlgoEdDSA: {
      TARN_ASSIGN_OR_RETURN(parsedMPI seed, readMPI(r));
      const size_t size = seed.bytes.size();
      auto key = std::make_shared<EdDSAPrivateKey>();
      key->seed = subtle::ToSecret(seed.bytes);
      key->seedBitLength = seed.bitLength;
      // Wiped ahead of the length test so that a seed of the wrong size does not linger in the
      // buffer either; size was saved beforehand for that test.
      base::SecureWipe(seed.bytes.data(), seed.bytes.size());
      if (size != 32) {
        return UnsupportedError("Unexpected EdDSA private key length: " + std::to_string(size));
      }
      // Copies only the PublicKey part of this object. Sign compares the point in it with the one
      // derived from the seed.
      key->pub = static_cast<const PublicKey&>(*this);
      Secret = std::move(key);
      break;
    }
    default:
      // parseBody has already refused algorithms without a case above, so getting here means the
      // object was not filled by a parse.
      base::Fatal("impossible");
  }
  Encrypted = false;
  // Comes last because data may be a view of encryptedData, as it is when parse calls this for an
  // unprotected key.
  encryptedData.clear();
  return {};
}

// Does nothing and reports success when the key is not locked or is a stub. A failure leaves the
// ciphertext, IV and specifier in place, so the call can be repeated with another passphrase.
base::Error PrivateKey::Decrypt(std::span<const uint8_t> passphrase) {
  if (!Encrypted || !s2k) return {};
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<const cipher::Block> block,
                        KeyedCipher(cipher, s2k, passphrase));
  // CFB keeps the length, so the clear text is as long as the ciphertext. The checksum was
  // encrypted along with the numbers and sits at the end: with SHA-1, 100 bytes split into 80 of
  // secret and 20 of digest.
  subtle::SecretBytes data(encryptedData.size());
  cipher::NewCFBDecrypter(block, iv)->XORKeyStream(data, encryptedData);
  const StructuralError truncated("truncated private key data");
  const StructuralError mismatch("private key checksum failure");
  std::span<const uint8_t> secret;
  if (sha1Checksum) {
    // The size test has to precede the subtraction, which would wrap around for shorter data.
    if (data.size() < 20) return truncated;
    secret = std::span<const uint8_t>(data).first(data.size() - 20);
    const base::Bytes sum = hashes::Digest(hashes::Kind::kSHA1, secret);
    if (subtle::ConstantTimeCompare(sum, std::span<const uint8_t>(data).last(20)) != 1) {
      return mismatch;
    }
  } else {
    if (data.size() < 2) return truncated;
    secret = std::span<const uint8_t>(data).first(data.size() - 2);
    // The sum is stored high byte first: a tail of 01 2C gives 300.
    const uint16_t want = static_cast<uint16_t>(data[data.size() - 2] << 8 | data.back());
    if (mod64kHash(secret) != want) return mismatch;
  }
  return parsePrivateKey(secret);
}

// Works entirely in local variables until nothing can return an error any more, and only then
// replaces the members. A failed call therefore leaves the earlier protection and Encrypted
// untouched.
base::Error PrivateKey::Encrypt(std::span<const uint8_t> passphrase, const Config* config) {
  if (!HasSecret()) return InvalidArgumentError("there is no private key to encrypt");
  const CipherFunction chosen = Config::Cipher(config);
  s2k::Config s2k_config{Config::Hash(config), 0};
  streams::BufferWriter spec;
  subtle::SecretBytes key(KeySize(chosen));
  // Derives the key and writes the matching specifier, salt included, in one go.
  TARN_RETURN_IF_ERROR(
      s2k::Serialize(spec, key, Config::Random(config), passphrase, &s2k_config));
  // Parsing the specifier just written yields the function that a later Decrypt needs to derive
  // the same key from the passphrase.
  streams::BytesReader reread(spec.bytes());
  TARN_ASSIGN_OR_RETURN(s2k::KeyFunction f, s2k::Parse(reread));
  base::Bytes new_iv(BlockSize(chosen), 0);
  // Each call draws a new IV, since reusing one under the same key in CFB mode would reveal
  // whether two clear texts start alike.
  TARN_RETURN_IF_ERROR(entropy::ReadFull(Config::Random(config), new_iv));
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<const cipher::Block> block, NewCipher(chosen, key));

  streams::BufferWriter clear;
  TARN_RETURN_IF_ERROR(serializePrivateKey(clear));
  subtle::SecretBytes cleartext = subtle::ToSecret(clear.bytes());
  base::SecureWipe(clear.bytes().data(), clear.bytes().size());
  const base::Bytes sum = hashes::Digest(hashes::Kind::kSHA1, cleartext);
  // The digest is appended before sealing, so it is encrypted too, which is the layout Decrypt
  // expects when sha1Checksum is set.
  cleartext.insert(cleartext.end(), sum.begin(), sum.end());
  subtle::SecretBytes sealed(cleartext.size());
  cipher::NewCFBEncrypter(block, new_iv)->XORKeyStream(sealed, cleartext);

  sha1Checksum = true;
  cipher = chosen;
  s2kHeader = spec.bytes();
  s2k = std::move(f);
  iv = std::move(new_iv);
  encryptedData = std::move(sealed);
  Encrypted = true;
  return {};
}

// Chooses the layout by what Secret holds, not by PubKeyAlgo. Without a secret it ends in the
// error at the bottom.
base::Error PrivateKey::serializePrivateKey(streams::Writer& w) const {
  if (const auto* key = std::get_if<std::shared_ptr<rsa::PrivateKey>>(&Secret)) {
    const rsa::PrivateKey& k = **key;
    const bigint::Int& first = k.Primes[0];
    const bigint::Int& second = k.Primes[1];
    // Written as d, q, p and u = q⁻¹ mod p, which is RFC 4880's u for p and q
    // swapped: a key written and read back has its primes the other way round.
    std::optional<bigint::Int> u = bigint::Int::ModInverse(second, first);
    // There is no inverse if the two numbers share a factor. With first = 7 and second = 3, u is
    // 5, because 3 * 5 = 15 leaves 1 modulo 7, and the numbers go out as d, 3, 7, 5.
    if (!u) return InvalidArgumentError("unknown private key type");
    TARN_RETURN_IF_ERROR(writeBig(w, k.D));
    TARN_RETURN_IF_ERROR(writeBig(w, second));
    TARN_RETURN_IF_ERROR(writeBig(w, first));
    return writeBig(w, *u);
  }
  if (const auto* key = std::get_if<dsa::PrivateKey>(&Secret)) return writeBig(w, key->X);
  if (const auto* key = std::get_if<elgamal::PrivateKey>(&Secret)) return writeBig(w, key->X);
  if (const auto* key = std::get_if<ecdsa::PrivateKey>(&Secret)) return writeBig(w, key->D);
  if (const auto* key = std::get_if<ecdh::PrivateKey>(&Secret)) return writeBig(w, key->X);
  if (const auto* key = std::get_if<std::shared_ptr<EdDSAPrivateKey>>(&Secret)) {
    // Uses the bit length that was read with the seed, so the number is written back with the same
    // prefix.
    return writeMPI(w, (*key)->seedBitLength, (*key)->seed);
  }
  return InvalidArgumentError("unknown private key type");
}

base::Error PrivateKey::Serialize(streams::Writer& w) const {
  streams::BufferWriter head;
  TARN_RETURN_IF_ERROR(serializeWithoutHeaders(head));
  subtle::SecretBytes secret;
  bool with_sum = false;
  if (Encrypted) {
    // Usage byte as read: 254 protects with SHA-1, 255 with a 16-bit sum.
    const uint8_t usage[2] = {static_cast<uint8_t>(sha1Checksum ? 254 : 255), cipher};
    TARN_RETURN_IF_ERROR(head.Write(usage));
    // Encrypt fills s2kHeader, so a new specifier wins over the one that was read; a key that is
    // still locked as parsed falls back to the latter.
    TARN_RETURN_IF_ERROR(head.Write(s2kHeader.empty() ? readS2KHeader_ : s2kHeader));
    TARN_RETURN_IF_ERROR(head.Write(iv));
    // The checksum is already inside the ciphertext, so with_sum stays false here.
    secret = encryptedData;
  } else if (!HasSecret()) {
    TARN_RETURN_IF_ERROR(head.Write(kStub));
  } else {
    const uint8_t usage[1] = {0};
    TARN_RETURN_IF_ERROR(head.Write(usage));
    streams::BufferWriter clear;
    TARN_RETURN_IF_ERROR(serializePrivateKey(clear));
    secret = subtle::ToSecret(clear.bytes());
    base::SecureWipe(clear.bytes().data(), clear.bytes().size());
    with_sum = !secret.empty();
  }
  // The header goes out first and states the body length, so the two checksum bytes have to be
  // counted before they are written.
  const size_t length = head.bytes().size() + secret.size() + (with_sum ? 2 : 0);
  TARN_RETURN_IF_ERROR(serializeHeader(w, IsSubkey ? 7 : 5, static_cast<int64_t>(length)));
  TARN_RETURN_IF_ERROR(w.Write(head.bytes()));
  TARN_RETURN_IF_ERROR(w.Write(secret));
  if (with_sum) {
    const uint16_t sum = mod64kHash(secret);
    const uint8_t tail[2] = {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)};
    TARN_RETURN_IF_ERROR(w.Write(tail));
  }
  return {};
}

base::Result<EdDSAPrivateKey::Values> EdDSAPrivateKey::Sign(std::span<const uint8_t> digest) const {
  // The key pair is a function of the seed alone.
  SeedSource seed_source(seed);
  TARN_ASSIGN_OR_RETURN(ed25519::KeyPair pair, ed25519::GenerateKey(&seed_source));
  const std::span<const uint8_t> point = pub.edk.p.bytes;
  // The length is tested first so that begin() + 1 is valid. The leading prefix byte is skipped
  // and the other 32 bytes must equal the derived public key, which stops a seed from signing
  // under a public half it does not belong to.
  if (point.size() != 33 ||
      !std::equal(point.begin() + 1, point.end(), pair.public_key.bytes().begin(),
                  pair.public_key.bytes().end())) {
    return UnsupportedError("EdDSA: Private key does not match public key.");
  }
  const base::Bytes sig = ed25519::Sign(pair.private_key, digest);
  // An Ed25519 signature is 64 bytes, R in the first 32 and S in the rest.
  return Values{base::Bytes(sig.begin(), sig.begin() + 32), base::Bytes(sig.begin() + 32, sig.end())};
}

}  // namespace packet
