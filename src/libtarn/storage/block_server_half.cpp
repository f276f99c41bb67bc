/*
 * Fills a half from raw bytes and prints it; the length check must precede std::copy, which would
 * run past the array on, say, 33 bytes.
 */
#include "libtarn/storage/block_server_half.h"

#include <algorithm>

#include "base/format.h"

namespace libtarn {

base::Error BlockCryptKeyServerHalf::UnmarshalBinary(std::span<const uint8_t> data) {
  if (data.size() != data_.size()) {
    data_.fill(0);
    return base::Wrap(base::Errorf("Invalid byte32 data: %d bytes", data.size()));
  }
  std::copy(data.begin(), data.end(), data_.begin());
  return {};
}

std::string BlockCryptKeyServerHalf::String() const { return base::Format("%x", base::Bytes(data_.data(), data_.size())); }

}  // namespace libtarn
