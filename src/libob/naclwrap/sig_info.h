// NaclSigInfo: a detached Ed25519 signature with the signer's key ID and the
// signed message, as it travels in a signature packet.
#pragma once

#include <cstdint>
#include <string>

#include "base/nullable.h"
#include "base/result.h"
#include "codec/record.h"
#include "libob/naclwrap/nacl_types.h"

namespace libob {

struct NaclSigInfo {
  base::Bytes Kid;      // the signer's 35-byte binary key ID
  base::Bytes Payload;  // the message, without any prefix
  NaclSignature Sig{};
  AlgoType SigType = 0;
  int HashType = 0;
  bool Detached = false;
  // 0 (or 1) signs the payload itself; 2 signs Prefix, a zero byte, the payload.
  int Version = 0;
  std::string Prefix;

  TARN_CODEC_RECORD(NaclSigInfo,
                    TARN_CODEC_FIELD(Kid, "key"),
                    TARN_CODEC_FIELD(Payload, "payload", codec::kOmitEmpty),
                    TARN_CODEC_FIELD(Sig, "sig"),
                    TARN_CODEC_FIELD(SigType, "sig_type"),
                    TARN_CODEC_FIELD(HashType, "hash_type"),
                    TARN_CODEC_FIELD(Detached, "detached"),
                    TARN_CODEC_FIELD(Version, "version", codec::kOmitEmpty),
                    TARN_CODEC_FIELD(Prefix, "prefix", codec::kOmitEmpty));

  friend bool operator==(const NaclSigInfo&, const NaclSigInfo&) = default;

  // The signer's public key when the signature is valid. A key ID that is not
  // an EdDSA one gives BadKeyError, an unknown version UnhandledSignatureError,
  // a bad signature VerificationError.
  base::Result<NaclSigningKeyPublic> Verify() const;
};

// A message boxed to a DH key, as it travels in an encryption packet.
struct NaclEncryptionInfo {
  base::Bytes Ciphertext;  // the box: message length + 16 bytes
  AlgoType EncryptionType = 0;
  base::Bytes Nonce;
  base::Bytes Receiver;  // binary key IDs
  base::Bytes Sender;

  TARN_CODEC_RECORD(NaclEncryptionInfo,
                    TARN_CODEC_FIELD(Ciphertext, "ciphertext"),
                    TARN_CODEC_FIELD(EncryptionType, "enc_type"),
                    TARN_CODEC_FIELD(Nonce, "nonce"),
                    TARN_CODEC_FIELD(Receiver, "receiver_key"),
                    TARN_CODEC_FIELD(Sender, "sender_key"));

  friend bool operator==(const NaclEncryptionInfo&, const NaclEncryptionInfo&) = default;
};

}  // namespace libob
