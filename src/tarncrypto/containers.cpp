/*
 * Holds the non-template parts of the key containers: length-checked copying, hex conversion and
 * the refusal to turn private bytes into text.
 */
#include "tarncrypto/containers.h"

#include <algorithm>

#include "protocol/oxbeam1/encoding.h"
#include "tarncrypto/errors.h"

namespace tarncrypto::internal {

base::Error ReadByte32(std::span<const uint8_t> data, std::span<uint8_t, 32> out) {
  if (data.size() != out.size()) {
    // A wrong length, such as 31 bytes, also clears the key held before.
    std::fill(out.begin(), out.end(), 0);
    return base::Wrap(InvalidByte32DataError(base::Bytes(data)));
  }
  std::copy(data.begin(), data.end(), out.begin());
  return {};
}

std::string HexOf(std::span<const uint8_t> data) { return oxbeam1::HexEncode(data); }

base::Result<base::Bytes> ParseHex(std::string_view text) {
  // Length is not checked here: "ab" parses to one byte, which ReadByte32 then refuses.
  base::Result<base::Bytes> bytes = oxbeam1::HexDecode(text);
  if (!bytes.ok()) return base::Wrap(bytes.error());
  return bytes;
}

base::Error PrivateTextError(bool marshal) {
  return base::Wrap(base::NewError(marshal ? "Cannot marshal private 32 bytes to text"
                                           : "Cannot unmarshal private 32 bytes from text"));
}

}  // namespace tarncrypto::internal
