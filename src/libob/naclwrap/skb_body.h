// The record of a secret key bundle as it travels in a packet with tag 513:
// the public key, the protected secret and the key's algorithm. What the
// protection means, and how a bundle unlocks, belongs to the keyring code.
#pragma once

#include <cstdint>

#include "base/nullable.h"
#include "codec/record.h"
#include "libob/naclwrap/nacl_types.h"

namespace libob {

// Protection types of SKBPriv::Encryption; 3 is the morwick scheme's version.
inline constexpr int kSKBEncryptionNone = 0;
inline constexpr int kSKBEncryptionMorwick = 3;
inline constexpr int kSKBEncryptionLKSec = 100;

struct SKBPriv {
  base::Bytes Data;  // the secret, protected as Encryption says
  int Encryption = kSKBEncryptionNone;
  int64_t PassphraseGeneration = 0;
  TARN_CODEC_RECORD(SKBPriv,
                    TARN_CODEC_FIELD(Data, "data"),
                    TARN_CODEC_FIELD(Encryption, "encryption"),
                    TARN_CODEC_FIELD(PassphraseGeneration, "passphrase_generation", codec::kOmitEmpty));
  friend bool operator==(const SKBPriv&, const SKBPriv&) = default;
};

struct SKBBody {
  SKBPriv Priv;
  base::Bytes Pub;  // PGP: the public packets; NaCl: the binary KID
  AlgoType Type = 0;
  TARN_CODEC_RECORD(SKBBody,
                    TARN_CODEC_FIELD(Priv, "priv"),
                    TARN_CODEC_FIELD(Pub, "pub"),
                    TARN_CODEC_FIELD(Type, "type", codec::kOmitEmpty));
  friend bool operator==(const SKBBody&, const SKBBody&) = default;
};

}  // namespace libob
