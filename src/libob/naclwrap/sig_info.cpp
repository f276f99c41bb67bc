/*
 * Takes the public key out of the key ID, rebuilds the signed message by version and checks the
 * signature against both.
 */
#include "libob/naclwrap/sig_info.h"

#include <algorithm>

#include "libob/errors/key_errors.h"
#include "libob/errors/sig_errors.h"

namespace libob {

base::Result<NaclSigningKeyPublic> NaclSigInfo::Verify() const {
  if (Kid.size() != kNaclKIDSize || Kid[0] != kKIDVersion || Kid[1] != kKIDNaclEddsa ||
      Kid[kNaclKIDSize - 1] != kKIDSuffix) {
    return BadKeyError();
  }
  NaclSigningKeyPublic key{};
  // Skips version and type in front and the suffix behind: 35 - 3 = 32 bytes, exactly the key's
  // size.
  std::copy(Kid.begin() + 2, Kid.end() - 1, key.begin());

  base::Bytes msg;
  switch (Version) {
    case 0:
    case 1:
      msg = Payload;
      break;
    case 2:
      msg = SignaturePrefix(Prefix).Prefix(Payload);
      break;
    default:
      return UnhandledSignatureError(Version);
  }
  if (!key.Verify(msg, Sig)) return VerificationError();
  return key;
}

}  // namespace libob
