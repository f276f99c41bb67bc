/*
 * Adapts the key and signature types to the ed25519 functions and builds the prefixed message that
 * a version-2 signature covers.
 */
#include "libob/naclwrap/nacl_types.h"

#include "crypto/ed25519/ed25519.h"

namespace libob {

bool NaclSigningKeyPublic::Verify(std::span<const uint8_t> msg, const NaclSignature& sig) const {
  return ed25519::Verify(ed25519::PublicKey(*this), msg, sig);
}

NaclSignature NaclSigningKeyPrivate::Sign(std::span<const uint8_t> msg) const {
  base::Bytes sig = ed25519::Sign(ed25519::PrivateKey(span()), msg);
  NaclSignature out{};
  std::copy(sig.begin(), sig.end(), out.begin());
  return out;
}

base::Bytes SignaturePrefix::Prefix(std::span<const uint8_t> msg) const {
  base::Bytes out = base::Bytes::FromString(text_);
  // The zero byte marks where the text ends; without it "ab" before "c" would sign the same bytes
  // as "a" before "bc".
  out.push_back(0);
  out.Append(msg);
  return out;
}

}  // namespace libob
