// The keys that the file system stores, sends and derives, each a type of its
// own. A folder's crypt key K is split for each device into a server half S,
// kept by the key server, and a client half K ^ S, boxed to the device; a
// block's key is its random server half XOR the folder key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/entropy/source.h"
#include "libob/naclwrap/key_pairs.h"
#include "tarncrypto/containers.h"

namespace tarncrypto {

// A folder's public Curve25519 key, and its private key.
class TLFPublicKey : public publicByte32Container<TLFPublicKey> {
 public:
  using publicByte32Container::publicByte32Container;
  // The size estimate of the cache.
  int Size() const { return 32; }
};
class TLFPrivateKey : public privateByte32Container<TLFPrivateKey> {
 public:
  using privateByte32Container::privateByte32Container;
};

// A one-off Curve25519 pair with which client halves are boxed to devices.
class TLFEphemeralPublicKey : public publicByte32Container<TLFEphemeralPublicKey> {
 public:
  using publicByte32Container::publicByte32Container;
};
class TLFEphemeralPrivateKey : public privateByte32Container<TLFEphemeralPrivateKey> {
 public:
  using privateByte32Container::privateByte32Container;
};

class TLFEphemeralPublicKeys : public std::vector<TLFEphemeralPublicKey> {
 public:
  using vector::vector;
  // The size estimate of the cache.
  int Size() const { return 4 + 36 * static_cast<int>(size()); }
};

// The symmetric key of one key generation of a folder.
class TLFCryptKey : public privateByte32Container<TLFCryptKey> {
 public:
  using privateByte32Container::privateByte32Container;
};

// The halves of one device's copy of a folder key.
class TLFCryptKeyServerHalf : public publicByte32Container<TLFCryptKeyServerHalf> {
 public:
  using publicByte32Container::publicByte32Container;
};
class TLFCryptKeyClientHalf : public publicByte32Container<TLFCryptKeyClientHalf> {
 public:
  using publicByte32Container::publicByte32Container;
};

// The random half of a block's key that the block server keeps, and the key.
class BlockCryptKeyServerHalf : public publicByte32Container<BlockCryptKeyServerHalf> {
 public:
  using publicByte32Container::publicByte32Container;
};
class BlockCryptKey : public privateByte32Container<BlockCryptKey> {
 public:
  using privateByte32Container::privateByte32Container;
};

// A device's public Curve25519 key, as its key ID.
class CryptPublicKey : public kidContainer<CryptPublicKey> {
 public:
  using kidContainer::kidContainer;
};

// A device's public EdDSA key, as its key ID.
class VerifyingKey : public kidContainer<VerifyingKey> {
 public:
  using kidContainer::kidContainer;
  bool IsNil() const { return KID().IsNil(); }
};

// A device's Curve25519 pair with its private part; copies share it.
class CryptPrivateKey {
 public:
  CryptPrivateKey() = default;
  explicit CryptPrivateKey(libob::NaclDHKeyPair pair) : pair_(std::move(pair)) {}

  Byte32 Data() const;
  CryptPublicKey GetPublicKey() const { return CryptPublicKey(pair_.GetKID()); }
  const libob::NaclDHKeyPair& pair() const { return pair_; }
  std::string String() const { return "{private 32 bytes}"; }

 private:
  libob::NaclDHKeyPair pair_;
};

TLFPublicKey MakeTLFPublicKey(const Byte32& data);
TLFPrivateKey MakeTLFPrivateKey(const Byte32& data);
TLFEphemeralPublicKey MakeTLFEphemeralPublicKey(const Byte32& data);
TLFEphemeralPrivateKey MakeTLFEphemeralPrivateKey(const Byte32& data);
TLFCryptKey MakeTLFCryptKey(const Byte32& data);
TLFCryptKeyServerHalf MakeTLFCryptKeyServerHalf(const Byte32& data);
TLFCryptKeyClientHalf MakeTLFCryptKeyClientHalf(const Byte32& data);
BlockCryptKeyServerHalf MakeBlockCryptKeyServerHalf(const Byte32& data);
BlockCryptKey MakeBlockCryptKey(const Byte32& data);
CryptPublicKey MakeCryptPublicKey(oxbeam1::KID kid);
VerifyingKey MakeVerifyingKey(oxbeam1::KID kid);
CryptPrivateKey MakeCryptPrivateKey(libob::NaclDHKeyPair pair);

// Random keys from `source`; a failing or short source gives RandRead's error.
base::Result<TLFCryptKeyServerHalf> MakeRandomTLFCryptKeyServerHalf(entropy::Source& source = entropy::System());
base::Result<TLFCryptKey> MakeRandomTLFCryptKey(entropy::Source& source = entropy::System());
base::Result<BlockCryptKeyServerHalf> MakeRandomBlockCryptKeyServerHalf(
    entropy::Source& source = entropy::System());

// The block key half of its hex text, as the block server returns it.
base::Result<BlockCryptKeyServerHalf> ParseBlockCryptKeyServerHalf(std::string_view text);

// K ^ S, S ^ C, and a block's key H ^ K.
TLFCryptKeyClientHalf MaskTLFCryptKey(const TLFCryptKeyServerHalf& server_half, const TLFCryptKey& key);
TLFCryptKey UnmaskTLFCryptKey(const TLFCryptKeyServerHalf& server_half, const TLFCryptKeyClientHalf& client_half);
BlockCryptKey UnmaskBlockCryptKey(const BlockCryptKeyServerHalf& server_half, const TLFCryptKey& folder_key);

// The crypt key of every public folder, in place of a stored key generation.
// Every client that reads or writes public folders must agree on it.
const TLFCryptKey& PublicTLFCryptKey();

}  // namespace tarncrypto
