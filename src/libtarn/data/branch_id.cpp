/*
 * Reads, prints and hashes the 16 raw bytes of a branch ID; the hash covers the same bytes that
 * equality compares.
 */
#include "libtarn/data/branch_id.h"

#include <algorithm>

#include "libtarn/data/hashing.h"
#include "protocol/oxbeam1/encoding.h"

namespace libtarn {

base::Error BranchID::UnmarshalBinary(std::span<const uint8_t> data) {
  // Checked before the copy, which has no bound of its own on the fixed array.
  if (data.size() != kSize) return base::NewError("invalid BranchID");
  std::copy(data.begin(), data.end(), id.begin());
  return {};
}

std::string BranchID::String() const { return oxbeam1::HexEncode(id); }

}  // namespace libtarn

size_t std::hash<libtarn::BranchID>::operator()(const libtarn::BranchID& id) const {
  return libtarn::HashBytes(id.id);
}
