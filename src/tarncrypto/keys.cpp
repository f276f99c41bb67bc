/*
 * Creates the key types from given bytes, from random bytes or from hex text, and combines key
 * halves by XOR. Masking a folder key with a server half gives the client half, and unmasking with
 * the same server half gives the folder key back. Temporary arrays that held a finished key are
 * wiped once the key object has its own copy.
 */
#include "tarncrypto/keys.h"

#include "tarncrypto/rand_read.h"

namespace tarncrypto {
namespace {

// XOR undoes itself, which is why one helper serves both masking and unmasking: 0x5a ^ 0x0f is
// 0x55, and 0x55 ^ 0x0f is 0x5a again.
Byte32 Xor(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b) {
  Byte32 out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

template <typename Key>
base::Result<Key> RandomKey(entropy::Source& source) {
  Byte32 data{};
  // A failed read returns before any key is made, so a caller never gets one built from partial
  // random data.
  TARN_RETURN_IF_ERROR(RandRead(data, source));
  Key key(data);
  // The key has its own copy, so the bytes on the stack are cleared before returning.
  base::SecureWipe(data.data(), data.size());
  return key;
}

}  // namespace

Byte32 CryptPrivateKey::Data() const {
  Byte32 out{};
  // Without a private part, as in a default-constructed key, the result is 32 zero bytes and no
  // error.
  if (pair_.Private) std::copy(pair_.Private->span().begin(), pair_.Private->span().end(), out.begin());
  return out;
}

TLFPublicKey MakeTLFPublicKey(const Byte32& data) { return TLFPublicKey(data); }
TLFPrivateKey MakeTLFPrivateKey(const Byte32& data) { return TLFPrivateKey(data); }
TLFEphemeralPublicKey MakeTLFEphemeralPublicKey(const Byte32& data) { return TLFEphemeralPublicKey(data); }
TLFEphemeralPrivateKey MakeTLFEphemeralPrivateKey(const Byte32& data) { return TLFEphemeralPrivateKey(data); }
TLFCryptKey MakeTLFCryptKey(const Byte32& data) { return TLFCryptKey(data); }
TLFCryptKeyServerHalf MakeTLFCryptKeyServerHalf(const Byte32& data) { return TLFCryptKeyServerHalf(data); }
TLFCryptKeyClientHalf MakeTLFCryptKeyClientHalf(const Byte32& data) { return TLFCryptKeyClientHalf(data); }
BlockCryptKeyServerHalf MakeBlockCryptKeyServerHalf(const Byte32& data) { return BlockCryptKeyServerHalf(data); }
BlockCryptKey MakeBlockCryptKey(const Byte32& data) { return BlockCryptKey(data); }
CryptPublicKey MakeCryptPublicKey(oxbeam1::KID kid) { return CryptPublicKey(std::move(kid)); }
VerifyingKey MakeVerifyingKey(oxbeam1::KID kid) { return VerifyingKey(std::move(kid)); }
CryptPrivateKey MakeCryptPrivateKey(libob::NaclDHKeyPair pair) { return CryptPrivateKey(std::move(pair)); }

base::Result<TLFCryptKeyServerHalf> MakeRandomTLFCryptKeyServerHalf(entropy::Source& source) {
  return RandomKey<TLFCryptKeyServerHalf>(source);
}

base::Result<TLFCryptKey> MakeRandomTLFCryptKey(entropy::Source& source) { return RandomKey<TLFCryptKey>(source); }

base::Result<BlockCryptKeyServerHalf> MakeRandomBlockCryptKeyServerHalf(entropy::Source& source) {
  return RandomKey<BlockCryptKeyServerHalf>(source);
}

base::Result<BlockCryptKeyServerHalf> ParseBlockCryptKeyServerHalf(std::string_view text) {
  BlockCryptKeyServerHalf half;
  // Fails on bad hex and also on valid hex that is not exactly 32 bytes long; the half is returned
  // only after both checks.
  TARN_RETURN_IF_ERROR(half.UnmarshalText(text));
  return half;
}

TLFCryptKeyClientHalf MaskTLFCryptKey(const TLFCryptKeyServerHalf& server_half, const TLFCryptKey& key) {
  return TLFCryptKeyClientHalf(Xor(key.span(), server_half.span()));
}

// Needs the server half that was used for masking: any other half yields a different key without
// an error, because XOR cannot detect a mismatch.
TLFCryptKey UnmaskTLFCryptKey(const TLFCryptKeyServerHalf& server_half, const TLFCryptKeyClientHalf& client_half) {
  Byte32 k = Xor(server_half.span(), client_half.span());
  TLFCryptKey key(k);
  base::SecureWipe(k.data(), k.size());
  return key;
}

BlockCryptKey UnmaskBlockCryptKey(const BlockCryptKeyServerHalf& server_half, const TLFCryptKey& folder_key) {
  // The same folder key gives each block its own key as long as the server halves differ.
  Byte32 k = Xor(server_half.span(), folder_key.span());
  BlockCryptKey key(k);
  base::SecureWipe(k.data(), k.size());
  return key;
}

// Built once on first use and never deleted, so the returned reference stays valid even while
// other static objects are destroyed at exit.
const TLFCryptKey& PublicTLFCryptKey() {
  // Public folders are readable by anyone: this key protects nothing and is
  // the same in every client.
  static const TLFCryptKey* key = new TLFCryptKey(Byte32{
      0x74, 0x61, 0x72, 0x6e, 0x2d, 0x70, 0x75, 0x62, 0x6c, 0x69, 0x63, 0x2d, 0x66, 0x6f, 0x6c, 0x64,
      0x65, 0x72, 0x2d, 0x63, 0x72, 0x79, 0x70, 0x74, 0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x76, 0x30, 0x31,
  });
  return *key;
}

}  // namespace tarncrypto
