// Key IDs of NaCl keys and the ways from a key ID or stored bytes to a key.
//
//   byte 0      0x01, the key ID version
//   byte 1      the key type: 0x20 EdDSA, 0x21 DH; anything else names a PGP key
//   bytes 2-33  the public key
//   byte 34     0x0a
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/nullable.h"
#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/naclwrap/key_pairs.h"
#include "protocol/oxbeam1/kid.h"

namespace libob {

// The binary key ID of a NaCl public key of the given type.
base::Bytes NaclKIDBytes(AlgoType type, std::span<const uint8_t, 32> public_key);

// The text of a JSON value as a key ID, unchecked.
base::Result<oxbeam1::KID> GetKID(const jsonw::Wrapper& w);

bool KIDIsDeviceVerify(const oxbeam1::KID& kid);
bool KIDIsDeviceEncrypt(const oxbeam1::KID& kid);
bool KIDIsPGP(const oxbeam1::KID& kid);

// A public-only NaCl pair of the kind the key ID names; BadKeyError otherwise.
base::Result<std::shared_ptr<GenericKey>> ImportKeypairFromKID(const oxbeam1::KID& kid);

// A pair from its binary key ID and, when present, its private bytes (64 for
// signing, 32 for DH).
base::Result<NaclSigningKeyPair> ImportNaclSigningKeyPairFromBytes(std::span<const uint8_t> pub,
                                                                   std::optional<std::span<const uint8_t>> priv);
base::Result<NaclDHKeyPair> ImportNaclDHKeyPairFromBytes(std::span<const uint8_t> pub,
                                                         std::optional<std::span<const uint8_t>> priv);
// A public-only signing pair from a key ID's text.
base::Result<NaclSigningKeyPair> ImportNaclSigningKeyPairFromHex(std::string_view kid);

// The key bytes of a binary key ID of the given type with a body of body_len.
base::Result<base::Bytes> importNaclKid(std::span<const uint8_t> bytes, AlgoType type, size_t body_len);

// A key from its text: armoured PGP text, or else a key ID. Gives the parser's
// warnings with the key.
struct ParsedKey {
  std::shared_ptr<GenericKey> key;
  std::vector<std::string> warnings;
};
base::Result<ParsedKey> ParseGenericKey(std::string_view text);
// Reads one armoured PGP key for ParseGenericKey. The PGP key package sits
// above this one and installs it (InstallPGPKeyParser); until then such keys
// are refused.
using PGPKeyParser = base::Result<ParsedKey> (*)(std::string_view text);
void SetPGPKeyParser(PGPKeyParser parser);

}  // namespace libob
