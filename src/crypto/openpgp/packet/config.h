// Algorithm identifiers that every packet kind shares, and the Config record of
// defaults that signing, encryption and key protection consult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/result.h"
#include "base/time.h"
#include "crypto/cipher/block.h"
#include "crypto/entropy/source.h"
#include "crypto/hashes/hashes.h"

namespace packet {

enum PublicKeyAlgorithm : uint8_t {
  PubKeyAlgoRSA = 1,
  PubKeyAlgoRSAEncryptOnly = 2,
  PubKeyAlgoRSASignOnly = 3,
  PubKeyAlgoElGamal = 16,
  PubKeyAlgoDSA = 17,
  PubKeyAlgoECDH = 18,
  PubKeyAlgoECDSA = 19,
  PubKeyAlgoEdDSA = 22,
};

bool CanEncrypt(PublicKeyAlgorithm algo);
bool CanSign(PublicKeyAlgorithm algo);

enum CipherFunction : uint8_t {
  Cipher3DES = 2,
  CipherCAST5 = 3,
  CipherAES128 = 7,
  CipherAES192 = 8,
  CipherAES256 = 9,
};

// 0 for an unknown cipher.
size_t KeySize(CipherFunction cipher);
size_t BlockSize(CipherFunction cipher);
// The block cipher of a known cipher function with a key of KeySize bytes.
base::Result<std::shared_ptr<const cipher::Block>> NewCipher(CipherFunction cipher,
                                                             std::span<const uint8_t> key);

enum CompressionAlgo : uint8_t {
  CompressionNone = 0,
  CompressionZIP = 1,
  CompressionZLIB = 2,
  CompressionBZIP2 = 3,
};

enum SignatureType : uint8_t {
  SigTypeBinary = 0x00,
  SigTypeText = 0x01,
  SigTypeGenericCert = 0x10,
  SigTypePersonaCert = 0x11,
  SigTypeCasualCert = 0x12,
  SigTypePositiveCert = 0x13,
  SigTypeSubkeyBinding = 0x18,
  SigTypePrimaryKeyBinding = 0x19,
  SigTypeDirectSignature = 0x1F,
  SigTypeKeyRevocation = 0x20,
  SigTypeSubkeyRevocation = 0x28,
  SigTypeCertificationRevocation = 0x30,
};

struct CompressionConfig {
  int Level = 0;
};

// Every field is optional; a missing Config means all defaults.
struct Config {
  entropy::Source* Rand = nullptr;
  hashes::Kind DefaultHash = hashes::Kind::kNone;
  CipherFunction DefaultCipher = static_cast<CipherFunction>(0);
  std::function<base::Time()> Time;
  CompressionAlgo DefaultCompressionAlgo = CompressionNone;
  std::shared_ptr<CompressionConfig> compressionConfig;
  int S2KCount = 0;
  int RSABits = 0;
  bool ReuseSignaturesOnSerialize = false;

  // Each may be called on a null Config and then gives the default.
  static entropy::Source& Random(const Config* c);
  static hashes::Kind Hash(const Config* c);
  static CipherFunction Cipher(const Config* c);
  static base::Time Now(const Config* c);
  static CompressionAlgo Compression(const Config* c);
  static int PasswordHashIterations(const Config* c);
  static bool ReuseSignatures(const Config* c);
};

}  // namespace packet
