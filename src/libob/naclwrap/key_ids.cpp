/*
 * Converts between NaCl public keys and their binary key IDs, and builds key pairs from them.
 * ParseGenericKey sends armoured text to the installed PGP parser and other text to
 * ImportKeypairFromKID, which picks the pair type from the ID's type byte. Callers that already
 * know the type go through importNaclKid, which demands that type. The parser pointer is the one
 * piece of shared state, and SetPGPKeyParser must run before armoured keys can be read.
 */
#include "libob/naclwrap/key_ids.h"

#include <algorithm>
#include <atomic>

#include "base/format.h"
#include "libob/errors/key_errors.h"

namespace libob {
namespace {

// Copies without a bounds check, so callers must first make sure of 32 bytes. The private part is
// left unset.
template <typename Pair>
Pair PublicOnly(std::span<const uint8_t> key_bytes) {
  Pair pair;
  std::copy(key_bytes.begin(), key_bytes.end(), pair.Public.begin());
  return pair;
}

// A pair of the given type from its binary key ID and optional private bytes.
template <typename Pair, typename Private>
base::Result<Pair> ImportFromBytes(std::span<const uint8_t> pub, std::optional<std::span<const uint8_t>> priv,
                                   AlgoType type) {
  TARN_ASSIGN_OR_RETURN(base::Bytes body, importNaclKid(pub, type, 32));
  Pair pair = PublicOnly<Pair>(body);
  if (priv) {
    // Must precede first<>(), which is undefined on a span shorter than the size asked for.
    if (priv->size() != Private::size()) return BadKeyError("Secret key was wrong size");
    pair.Private = std::make_shared<const Private>(priv->template first<Private::size()>());
  }
  return pair;
}

}  // namespace

// Gives 1 + 1 + 32 + 1 = 35 bytes, in the order that importNaclKid takes apart.
base::Bytes NaclKIDBytes(AlgoType type, std::span<const uint8_t, 32> public_key) {
  base::Bytes out = base::Bytes::Empty();
  out.reserve(kNaclKIDSize);
  out.push_back(kKIDVersion);
  out.push_back(static_cast<uint8_t>(type));
  out.Append(public_key);
  out.push_back(kKIDSuffix);
  return out;
}

base::Result<oxbeam1::KID> GetKID(const jsonw::Wrapper& w) {
  TARN_ASSIGN_OR_RETURN(std::string text, w.GetString());
  return oxbeam1::KID(std::move(text));
}

bool KIDIsDeviceVerify(const oxbeam1::KID& kid) { return kid.GetKeyType() == kKIDNaclEddsa; }
bool KIDIsDeviceEncrypt(const oxbeam1::KID& kid) { return kid.GetKeyType() == kKIDNaclDH; }
// Decided by exclusion: a further NaCl key type would be reported as PGP until it is excluded here
// too.
bool KIDIsPGP(const oxbeam1::KID& kid) { return !KIDIsDeviceVerify(kid) && !KIDIsDeviceEncrypt(kid); }

base::Result<std::shared_ptr<GenericKey>> ImportKeypairFromKID(const oxbeam1::KID& kid) {
  const base::Bytes bytes = kid.ToBytes();
  // Guards what follows: an empty ID has no first or last byte, and `size - 3` would wrap around
  // below 3.
  if (bytes.size() < 3) return BadKeyError("KID was way too short");
  if (bytes[0] != kKIDVersion || bytes.back() != kKIDSuffix) return BadKeyError("bad header or trailer found");
  // Drops version, type and suffix: for 35 bytes this is the 32 starting at offset 2.
  const std::span<const uint8_t> body = bytes.span().subspan(2, bytes.size() - 3);
  switch (bytes[1]) {
    case kKIDNaclEddsa:
      if (body.size() != 32) return BadKeyError("Bad EdDSA key size");
      return std::shared_ptr<GenericKey>(std::make_shared<NaclSigningKeyPair>(PublicOnly<NaclSigningKeyPair>(body)));
    case kKIDNaclDH:
      if (body.size() != 32) return BadKeyError("Bad DH key size");
      return std::shared_ptr<GenericKey>(std::make_shared<NaclDHKeyPair>(PublicOnly<NaclDHKeyPair>(body)));
    default:
      // PGP key IDs end up here as well, since only the two NaCl types can be rebuilt from an ID.
      return BadKeyError(base::Format("Bad key prefix: %d", bytes[1]));
  }
}

base::Result<base::Bytes> importNaclKid(std::span<const uint8_t> bytes, AlgoType type, size_t body_len) {
  // A body of 32 needs exactly 35 bytes. Checking this first also makes the indexing below valid.
  if (bytes.size() != body_len + 3) {
    return BadKeyError(base::Format("Wrong length; wanted %d, got %d", body_len + 3, bytes.size()));
  }
  if (bytes[0] != kKIDVersion || bytes.back() != kKIDSuffix || bytes[1] != type) {
    return BadKeyError("bad header or trailer bytes");
  }
  return base::Bytes(bytes.subspan(2, body_len));
}

base::Result<NaclSigningKeyPair> ImportNaclSigningKeyPairFromBytes(std::span<const uint8_t> pub,
                                                                   std::optional<std::span<const uint8_t>> priv) {
  return ImportFromBytes<NaclSigningKeyPair, NaclSigningKeyPrivate>(pub, priv, kKIDNaclEddsa);
}

base::Result<NaclDHKeyPair> ImportNaclDHKeyPairFromBytes(std::span<const uint8_t> pub,
                                                         std::optional<std::span<const uint8_t>> priv) {
  return ImportFromBytes<NaclDHKeyPair, NaclDHKeyPrivate>(pub, priv, kKIDNaclDH);
}

base::Result<NaclSigningKeyPair> ImportNaclSigningKeyPairFromHex(std::string_view kid) {
  const base::Bytes bytes = oxbeam1::KID(std::string(kid)).ToBytes();
  TARN_ASSIGN_OR_RETURN(base::Bytes body, importNaclKid(bytes, kKIDNaclEddsa, 32));
  return PublicOnly<NaclSigningKeyPair>(body);
}

namespace {
// Atomic, so that installing the parser on one thread does not race with parsing on another.
std::atomic<PGPKeyParser> pgp_key_parser{nullptr};
}  // namespace

void SetPGPKeyParser(PGPKeyParser parser) { pgp_key_parser.store(parser); }

base::Result<ParsedKey> ParseGenericKey(std::string_view text) {
  if (text.starts_with("-----BEGIN PGP")) {
    // Loaded once, so the null test and the call see the same pointer even if the parser is
    // replaced in between.
    const PGPKeyParser parser = pgp_key_parser.load();
    if (parser == nullptr) return base::NewError("PGP keys cannot be read by this client");
    return parser(text);
  }
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, ImportKeypairFromKID(oxbeam1::KID(std::string(text))));
  return ParsedKey{std::move(key), {}};
}

// Goes by the kind of key, not by the key's own CanEncrypt method; having a fingerprint is what
// marks a PGP key.
bool CanEncrypt(const GenericKey& key) {
  return dynamic_cast<const NaclDHKeyPair*>(&key) != nullptr || key.GetFingerprintP().has_value();
}

bool KeyMatchesQuery(const GenericKey& key, std::string_view query, bool exact) {
  if (key.GetKID().Match(query, exact)) return true;
  std::optional<PGPFingerprint> fp = key.GetFingerprintP();
  // Match gets a null pointer when the key has no fingerprint. `fp` is a local copy because the
  // pointer must stay valid during the call.
  return Match(fp ? &*fp : nullptr, query, exact);
}

}  // namespace libob
