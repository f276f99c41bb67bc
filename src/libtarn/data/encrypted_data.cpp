/*
 * Turns sealed records into text for display, with the sealed bytes and the nonce as hex and
 * nothing decrypted.
 */
#include "libtarn/data/encrypted_data.h"

#include "protocol/oxbeam1/encoding.h"

namespace libtarn {

std::string String(EncryptionVer v) {
  if (v == EncryptionSecretbox) return "EncryptionSecretbox";
  return base::Format("EncryptionVer(%d)", static_cast<int32_t>(v));
}

std::string EncryptedDataString(EncryptionVer v, const base::Bytes& data, const base::Bytes& nonce) {
  // All three must be zero or empty: version 1 without bytes gives "EncryptionSecretbox{data=,
  // nonce=}".
  if (v == EncryptionVer{} && data.empty() && nonce.empty()) return "EncryptedData{}";
  return base::Format("%s{data=%s, nonce=%s}", String(v), oxbeam1::HexEncode(data), oxbeam1::HexEncode(nonce));
}

}  // namespace libtarn
