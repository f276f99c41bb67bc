/*
 * Converts fingerprints to and from hex text, refusing text of any other length.
 */
#include "libob/pgp/pgp_fingerprint.h"

#include <algorithm>

#include "base/format.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {

std::string PGPFingerprint::String() const { return oxbeam1::HexEncode(bytes_); }

base::Result<PGPFingerprint> PGPFingerprintFromHex(std::string_view text) {
  base::Result<base::Bytes> decoded = oxbeam1::HexDecode(text);
  if (!decoded.ok()) return decoded.error();
  std::array<uint8_t, 20> bytes;
  // Must precede the copy, which would overrun the array with longer input: 42 digits decode to 21
  // bytes.
  if (decoded->size() != bytes.size()) {
    return base::Errorf("bad PGP fingerprint: %d bytes, want %d", decoded->size(), bytes.size());
  }
  std::copy(decoded->begin(), decoded->end(), bytes.begin());
  return PGPFingerprint(bytes);
}

}  // namespace libob
