/*
 * Turns passphrases into session keys and session keys into plaintext streams. Decrypt on the data
 * packet reads the encrypted prefix, tests the key against it, and then stacks readers: the packet
 * body feeds a decrypting reader, which feeds either a plain wrapper or one that hashes and checks
 * the trailing digest. Nothing beyond the prefix is decrypted until the caller reads. For the
 * protected form, plaintext is handed out before it has been verified, so the result of Close must
 * be checked before the data is relied on.
 */
#include "crypto/openpgp/packet/symmetric.h"

#include <array>

#include "crypto/openpgp/errors/errors.h"
#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/packet/framing.h"

namespace packet {
namespace {

using openpgp::errors::InvalidArgumentError;
using openpgp::errors::SignatureError;
using openpgp::errors::StructuralError;
using openpgp::errors::UnsupportedError;

// CFB decryption that can start in the middle of a block. In fre_, the bytes before outUsed_ are
// ciphertext already seen and those from outUsed_ on are unused keystream. Once the whole block is
// used it holds the last full ciphertext block, which is what CFB encrypts to get the next
// keystream.
class ocfbDecrypter : public cipher::Stream {
 public:
  ocfbDecrypter(std::shared_ptr<const cipher::Block> b, std::vector<uint8_t> fre, size_t used)
      : b_(std::move(b)), fre_(std::move(fre)), outUsed_(used) {}
  ~ocfbDecrypter() override { base::SecureWipe(fre_.data(), fre_.size()); }

  void XORKeyStream(std::span<uint8_t> dst, std::span<const uint8_t> src) override {
    for (size_t i = 0; i < src.size(); ++i) {
      if (outUsed_ == fre_.size()) {
        b_->Encrypt(fre_.data(), fre_.data());
        outUsed_ = 0;
      }
      // The ciphertext byte is saved before dst is written, because StreamReader passes the same
      // buffer as source and destination.
      const uint8_t c = src[i];
      dst[i] = c ^ fre_[outUsed_];
      fre_[outUsed_] = c;
      ++outUsed_;
    }
  }

 private:
  std::shared_ptr<const cipher::Block> b_;
  std::vector<uint8_t> fre_;
  size_t outUsed_;
};

// Decrypts its source as it is read.
class StreamReader : public streams::Reader {
 public:
  StreamReader(std::unique_ptr<cipher::Stream> stream, streams::ReaderPtr in)
      : stream_(std::move(stream)), in_(std::move(in)) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    base::Result<size_t> r = in_->Read(out);
    // Exactly the bytes delivered are decrypted, including those that arrive together with an
    // error. Decrypting more or fewer would put the keystream out of step with the source for the
    // rest of the stream.
    const size_t n = streams::Count(r);
    stream_->XORKeyStream(out.first(n), out.first(n));
    return r;
  }

 private:
  std::unique_ptr<cipher::Stream> stream_;
  streams::ReaderPtr in_;
};

// Tag 9: no integrity check.
class seReader : public streams::ReadCloser {
 public:
  explicit seReader(streams::ReaderPtr in) : in_(std::move(in)) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override { return in_->Read(out); }
  // There is no digest to compare, so success here says nothing about whether the data was
  // altered.
  base::Error Close() override { return {}; }

 private:
  streams::ReaderPtr in_;
};

constexpr size_t kTrailerSize = 22;  // the MDC packet: D3 14 and 20 bytes of SHA-1

// Tag 18: withholds the last 22 bytes, which hold the MDC packet, and checks
// them on Close.
class seMDCReader : public streams::ReadCloser {
 public:
  seMDCReader(streams::ReaderPtr in, std::unique_ptr<hashes::Hash> h)
      : in_(std::move(in)), h_(std::move(h)) {}

  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    // A stream too short to hold the trailer stays failed: later reads repeat the error and Close
    // reports it too.
    if (error_) return streams::UnexpectedEndError{};
    if (eof_) return base::EndOfStream();
    // The trailer must be full before any byte is released, since until then each byte might
    // belong to the MDC packet. trailerUsed_ keeps the progress, so short reads add up across
    // passes.
    while (trailerUsed_ < kTrailerSize) {
      base::Result<size_t> r =
          in_->Read(std::span<uint8_t>(trailer_).subspan(trailerUsed_));
      trailerUsed_ += streams::Count(r);
      if (!r.ok()) {
        if (!streams::IsEnd(r.error())) return r.error();
        if (trailerUsed_ != kTrailerSize) {
          error_ = true;
          return streams::UnexpectedEndError{};
        }
        // The source ended with exactly 22 bytes, so the content is empty and the trailer is
        // already complete.
        eof_ = true;
        return base::EndOfStream();
      }
    }
    if (buf.empty()) return size_t{0};
    if (buf.size() > kTrailerSize) {
      // Read behind room for the held trailer and put it in front: the buffer
      // then holds trailer || fresh, whose last 22 bytes become the trailer.
      base::Result<size_t> r = in_->Read(buf.subspan(kTrailerSize));
      const size_t n = streams::Count(r);
      std::copy(trailer_.begin(), trailer_.end(), buf.begin());
      // With a 100-byte buffer and 30 fresh bytes, buf holds 22 + 30 = 52 bytes: the first 30 go
      // to the caller and bytes 30 to 51 become the new trailer. The copy must follow the one
      // above, which saves the old trailer into buf. Bytes of buf past the returned count are not
      // content.
      std::copy_n(buf.begin() + static_cast<ptrdiff_t>(n), kTrailerSize, trailer_.begin());
      h_->Update(buf.first(n));
      if (!r.ok()) {
        if (streams::IsEnd(r.error())) {
          eof_ = true;
          return base::Result<size_t>(n, base::EndOfStream());
        }
        return base::Result<size_t>(n, r.error());
      }
      return n;
    }
    // The buffer is too small to hold the trailer as well, so fresh bytes go through scratch_,
    // which is large enough because buf has at most 22 bytes here.
    base::Result<size_t> r = streams::ReadFull(*in_, std::span<uint8_t>(scratch_).first(buf.size()));
    const size_t n = streams::Count(r);
    std::copy_n(trailer_.begin(), n, buf.begin());
    h_->Update(buf.first(n));
    // For a 7-byte buffer, trailer bytes 0 to 6 have gone out, bytes 7 to 21 slide down to 0 to
    // 14, and the 7 fresh bytes fill 15 to 21.
    std::copy(trailer_.begin() + n, trailer_.end(), trailer_.begin());
    std::copy_n(scratch_.begin(), n, trailer_.end() - n);
    if (n < buf.size()) {
      eof_ = true;
      if (!r.ok() && !streams::IsEnd(r.error()) && !streams::IsUnexpectedEnd(r.error())) {
        return base::Result<size_t>(n, r.error());
      }
      return base::Result<size_t>(n, base::EndOfStream());
    }
    return n;
  }

  base::Error Close() override {
    if (error_) return SignatureError("error during reading");
    uint8_t discard[1024];
    // The digest covers the whole content, so whatever the caller left unread is pulled through
    // Read and hashed first. Close therefore gives a verdict even if nothing was read.
    while (!eof_) {
      base::Result<size_t> r = Read(discard);
      if (!r.ok() && !streams::IsEnd(r.error())) return SignatureError("error during reading");
    }
    if (trailer_[0] != 0xD3 || trailer_[1] != 0x14) return SignatureError("MDC packet not found");
    // The digest also covers the two header bytes of the MDC packet. Read withheld them with the
    // trailer, so they are added here, after the content and before Sum.
    h_->Update(std::span<const uint8_t>(trailer_).first(2));
    const base::Bytes digest = h_->Sum();
    if (subtle::ConstantTimeCompare(digest, std::span<const uint8_t>(trailer_).subspan(2)) != 1) {
      return SignatureError("hash mismatch");
    }
    return {};
  }

 private:
  streams::ReaderPtr in_;
  std::unique_ptr<hashes::Hash> h_;
  std::array<uint8_t, kTrailerSize> trailer_{};
  std::array<uint8_t, kTrailerSize> scratch_{};
  size_t trailerUsed_ = 0;
  bool error_ = false;
  bool eof_ = false;
};

}  // namespace

std::unique_ptr<cipher::Stream> NewOCFBDecrypter(std::shared_ptr<const cipher::Block> block,
                                                 base::Bytes& prefix, OCFBResyncOption resync) {
  const size_t bs = block->BlockSize();
  // The prefix is one block of random bytes plus a repeat of that block's last two, so a 16-byte
  // block needs 18 bytes.
  if (prefix.size() != bs + 2) return nullptr;
  std::vector<uint8_t> fre(bs, 0);
  block->Encrypt(fre.data(), fre.data());
  // Plaintext is built in a copy because the ciphertext in prefix is still needed to derive the
  // next keystream blocks. It also leaves prefix unchanged when the check fails, so another key
  // can be tried.
  std::vector<uint8_t> p(prefix.begin(), prefix.end());
  for (size_t i = 0; i < bs; ++i) p[i] ^= fre[i];
  block->Encrypt(fre.data(), prefix.data());
  p[bs] ^= fre[0];
  p[bs + 1] ^= fre[1];
  // For a 16-byte block this compares bytes 14 and 15 with 16 and 17. A wrong key still passes
  // about once in 65536 tries, so success is a hint and not proof.
  if (p[bs - 2] != p[bs] || p[bs - 1] != p[bs + 1]) return nullptr;
  size_t used;
  if (resync) {
    // Resynchronising restarts CFB on the last full block of ciphertext, bytes 2 to bs + 1, with a
    // whole block of keystream ready.
    block->Encrypt(fre.data(), prefix.data() + 2);
    used = 0;
  } else {
    // Without it the second keystream block carries on: its first two bytes were spent on the
    // repeated pair, so their ciphertext takes their place and decryption resumes at offset 2.
    fre[0] = prefix[bs];
    fre[1] = prefix[bs + 1];
    used = 2;
  }
  std::copy(p.begin(), p.end(), prefix.begin());
  return std::make_unique<ocfbDecrypter>(std::move(block), std::move(fre), used);
}

base::Error SymmetricKeyEncrypted::parse(const streams::ReaderPtr& body) {
  streams::Reader& r = *body;
  uint8_t buf[2];
  TARN_RETURN_IF_ERROR(readFull(r, buf));
  if (buf[0] != 4) return UnsupportedError("SymmetricKeyEncrypted version");
  CipherFunc = static_cast<CipherFunction>(buf[1]);
  if (KeySize(CipherFunc) == 0) return UnsupportedError("unknown cipher: " + std::to_string(buf[1]));
  TARN_ASSIGN_OR_RETURN(s2k, s2k::Parse(r));
  if (!s2k) return UnsupportedError("can't use dummy S2K for symmetric key encryption");
  // A read that fills all 64 bytes counts as oversized, so the longest accepted key is 63 bytes.
  // Running out early is the normal case, and finding nothing leaves encryptedKey empty, which
  // Decrypt treats as a case of its own.
  std::array<uint8_t, 64> key;
  base::Result<size_t> n = streams::ReadFull(r, key);
  if (!n.ok() && !streams::IsEnd(n.error()) && !streams::IsUnexpectedEnd(n.error())) {
    return n.error();
  }
  if (n.ok()) return UnsupportedError("oversized encrypted session key");
  encryptedKey = base::Bytes(key.data(), streams::Count(n));
  return {};
}

base::Result<SymmetricKeyEncrypted::SessionKey> SymmetricKeyEncrypted::Decrypt(
    std::span<const uint8_t> passphrase) const {
  subtle::SecretBytes key(KeySize(CipherFunc));
  s2k(key, passphrase);
  // With no encrypted key in the packet, the key derived from the passphrase is itself the session
  // key, for the cipher named in the packet.
  if (encryptedKey.empty()) return SessionKey{std::move(key), CipherFunc};

  TARN_ASSIGN_OR_RETURN(std::shared_ptr<const cipher::Block> block, NewCipher(CipherFunc, key));
  const std::vector<uint8_t> zero_iv(block->BlockSize(), 0);
  subtle::SecretBytes plain(encryptedKey.size());
  cipher::NewCFBDecrypter(block, zero_iv)->XORKeyStream(plain, encryptedKey);
  // The first decrypted byte names the session cipher and the rest is its key. A wrong passphrase
  // yields noise, which may show up as an unknown cipher or pass as a useless key.
  const auto session_cipher = static_cast<CipherFunction>(plain[0]);
  const size_t block_size = BlockSize(session_cipher);
  if (block_size == 0) return UnsupportedError("unknown cipher: " + std::to_string(plain[0]));
  const size_t length = plain.size() - 1;
  if (length == 0 || length % block_size != 0) {
    return StructuralError("length of decrypted key not a multiple of block size");
  }
  return SessionKey{subtle::SecretBytes(plain.begin() + 1, plain.end()), session_cipher};
}

base::Error SymmetricallyEncrypted::parse(const streams::ReaderPtr& body) {
  // MDC has to be set before parse runs, since it decides whether a version byte is expected. The
  // rest of the body is kept unread for Decrypt.
  if (MDC) {
    uint8_t version[1];
    TARN_RETURN_IF_ERROR(readFull(*body, version));
    if (version[0] != 1) return UnsupportedError("unknown SymmetricallyEncrypted version");
  }
  contents = body;
  return {};
}

base::Result<std::shared_ptr<streams::ReadCloser>> SymmetricallyEncrypted::Decrypt(
    CipherFunction c, std::span<const uint8_t> key) {
  const size_t key_size = KeySize(c);
  if (key_size == 0) return UnsupportedError("unknown cipher: " + std::to_string(c));
  if (key.size() != key_size) {
    return InvalidArgumentError("SymmetricallyEncrypted: incorrect key length");
  }
  const size_t bs = BlockSize(c);
  // The prefix can be read from the stream just once, so the first call stores its ciphertext and
  // later calls with other keys reuse it.
  if (prefix.empty()) {
    prefix = base::Bytes(bs + 2, 0);
    if (base::Error err = readFull(*contents, prefix)) {
      // Cleared so that a later call does not mistake a partly filled buffer for a stored prefix.
      prefix = base::Bytes::Empty();
      return err;
    }
  } else if (prefix.size() != bs + 2) {
    return InvalidArgumentError("can't try ciphers with different block lengths");
  }
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<const cipher::Block> block, NewCipher(c, key));
  base::Bytes attempt = prefix;
  std::unique_ptr<cipher::Stream> stream =
      NewOCFBDecrypter(block, attempt, MDC ? OCFBNoResync : OCFBResync);
  if (!stream) return openpgp::errors::ErrKeyIncorrect();
  auto plaintext = std::make_shared<StreamReader>(std::move(stream), contents);
  // From here prefix holds plaintext and the returned reader consumes contents, so no further key
  // can be tried after a success.
  prefix = std::move(attempt);
  if (!MDC) return std::shared_ptr<streams::ReadCloser>(std::make_shared<seReader>(plaintext));
  std::unique_ptr<hashes::Hash> h = hashes::New(hashes::Kind::kSHA1);
  // The digest starts with the decrypted prefix, repeated pair included, before any content.
  h->Update(prefix);
  return std::shared_ptr<streams::ReadCloser>(
      std::make_shared<seMDCReader>(plaintext, std::move(h)));
}

}  // namespace packet
