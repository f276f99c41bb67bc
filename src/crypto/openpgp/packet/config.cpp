/*
 * Tells what each algorithm can do and how large its keys and blocks are, builds block ciphers,
 * and settles the defaults of a Config. The lookup functions answer an unlisted identifier with
 * false or 0, while NewCipher returns an error. The Config accessors test the pointer before any
 * field, so callers can pass a null Config straight through.
 */
#include "crypto/openpgp/packet/config.h"

#include <string>

#include "crypto/cast5/cast5.h"

namespace packet {

bool CanEncrypt(PublicKeyAlgorithm algo) {
  switch (algo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSAEncryptOnly:
    case PubKeyAlgoElGamal:
    case PubKeyAlgoECDH:
      return true;
    default:
      return false;
  }
}

bool CanSign(PublicKeyAlgorithm algo) {
  switch (algo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSASignOnly:
    case PubKeyAlgoDSA:
    case PubKeyAlgoECDSA:
    case PubKeyAlgoEdDSA:
      return true;
    default:
      return false;
  }
}

// A result of 0 marks an unknown cipher, so callers that size a key from it must check for that
// first.
size_t KeySize(CipherFunction cipher) {
  switch (cipher) {
    case Cipher3DES: return 24;
    case CipherCAST5: return 16;
    case CipherAES128: return 16;
    case CipherAES192: return 24;
    case CipherAES256: return 32;
    default: return 0;
  }
}

size_t BlockSize(CipherFunction cipher) {
  switch (cipher) {
    case Cipher3DES:
    case CipherCAST5:
      return 8;
    case CipherAES128:
    case CipherAES192:
    case CipherAES256:
      return 16;
    default:
      return 0;
  }
}

base::Result<std::shared_ptr<const cipher::Block>> NewCipher(CipherFunction c,
                                                             std::span<const uint8_t> key) {
  switch (c) {
    case Cipher3DES:
      return cipher::NewTripleDES(key);
    case CipherCAST5: {
      TARN_ASSIGN_OR_RETURN(std::shared_ptr<const cast5::Cipher> block, cast5::NewCipher(key));
      return std::shared_ptr<const cipher::Block>(std::move(block));
    }
    // The cipher identifier is not passed on, so the key's length alone picks the AES variant. A
    // caller must supply exactly KeySize(c) bytes.
    case CipherAES128:
    case CipherAES192:
    case CipherAES256:
      return cipher::NewAES(key);
    default:
      return base::NewError("openpgp: unknown cipher " + std::to_string(c));
  }
}

// Returns a reference to the caller's own source, which must outlive its use.
entropy::Source& Config::Random(const Config* c) {
  if (c == nullptr || c->Rand == nullptr) return entropy::System();
  return *c->Rand;
}

hashes::Kind Config::Hash(const Config* c) {
  if (c == nullptr || c->DefaultHash == hashes::Kind::kNone) return hashes::Kind::kSHA256;
  return c->DefaultHash;
}

CipherFunction Config::Cipher(const Config* c) {
  if (c == nullptr || c->DefaultCipher == 0) return CipherAES128;
  return c->DefaultCipher;
}

base::Time Config::Now(const Config* c) {
  // An empty function counts as unset, since calling it would throw.
  if (c == nullptr || !c->Time) return base::Time::SystemNow();
  return c->Time();
}

CompressionAlgo Config::Compression(const Config* c) {
  return c == nullptr ? CompressionNone : c->DefaultCompressionAlgo;
}

// A result of 0 stands both for a missing Config and for a count left unset.
int Config::PasswordHashIterations(const Config* c) { return c == nullptr ? 0 : c->S2KCount; }

bool Config::ReuseSignatures(const Config* c) {
  return c != nullptr && c->ReuseSignaturesOnSerialize;
}

}  // namespace packet
