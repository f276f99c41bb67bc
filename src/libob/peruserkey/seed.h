// Per-user key seeds: each generation of a user's per-user key is one random
// 32-byte seed, and its signing key, encryption key and the key that seals
// the previous generation's seed are derived from it. A seed reaches a device
// in a box encrypted to the device's key; older seeds follow in "prev" boxes,
// each sealed under the key derived from the next newer seed.
//
// Everything here is pure apart from the random source.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret_bytes.h"
#include "crypto/entropy/source.h"
#include "libob/naclwrap/key_pairs.h"
#include "libob/naclwrap/nacl_types.h"
#include "protocol/oxbeam1/ui.h"

namespace libob {

class PerUserKeySeed {
 public:
  static constexpr size_t kSize = 32;
  PerUserKeySeed() = default;  // blank
  explicit PerUserKeySeed(std::span<const uint8_t, kSize> bytes) : bytes_(bytes) {}
  static base::Result<PerUserKeySeed> Generate(entropy::Source* rand = nullptr);

  // All zero, by a constant-time comparison.
  bool IsBlank() const;
  std::span<const uint8_t, kSize> span() const { return bytes_.span(); }
  friend bool operator==(const PerUserKeySeed& a, const PerUserKeySeed& b) { return a.bytes_ == b.bytes_; }

  base::Result<NaclSigningKeyPair> DeriveSigningKey() const;
  base::Result<NaclDHKeyPair> DeriveDHKey() const;
  base::Result<NaclSecretBoxKey> derivePrevKey() const;

 private:
  base::SecretBytes<kSize> bytes_;
};

// What a seed expands to.
struct importedPerUserKey {
  PerUserKeySeed seed;
  NaclSigningKeyPair sigKey;
  NaclDHKeyPair encKey;
  NaclSecretBoxKey prevKey;
};
base::Result<importedPerUserKey> expandPerUserKey(const PerUserKeySeed& seed);

// The seed boxed from `sender` (which holds its private half) to `receiver`,
// as an armoured encryption packet.
base::Result<oxbeam1::PerUserKeyBox> NewPerUserKeyBox(const PerUserKeySeed& contents, const NaclDHKeyPair& receiver,
                                                     const NaclDHKeyPair& sender,
                                                     oxbeam1::PerUserKeyGeneration generation);

// Standard base 64 of the MessagePack array [1, nonce, secretbox of the seed].
using PerUserKeyPrev = std::string;
base::Result<PerUserKeyPrev> newPerUserKeyPrev(const PerUserKeySeed& contents, const NaclSecretBoxKey& key,
                                               entropy::Source* rand = nullptr);
base::Result<PerUserKeySeed> openPerUserKeyPrev(std::string_view prev, const NaclSecretBoxKey& key);

}  // namespace libob
