// The ID of a folder's branch of metadata history: the merged history, a
// pending local squash, or a random unmerged branch. Stored in revisions as
// its 16-byte binary form.
#pragma once

#include <array>
#include <compare>  // IWYU pragma: keep
#include <cstddef>
#include <cstdint>
#include <functional>  // IWYU pragma: keep
#include <span>
#include <string>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"

namespace libtarn {

struct BranchID {
  static constexpr size_t kSize = 16;

  std::array<uint8_t, kSize> id{};

  // A new copy of the 16 bytes.
  base::Bytes Bytes() const { return base::Bytes(id.data(), id.size()); }
  // The same 16 bytes; never fails.
  base::Result<base::Bytes> MarshalBinary() const { return Bytes(); }
  // Exactly 16 bytes; any other length gives "invalid BranchID" and leaves
  // the ID as it was.
  base::Error UnmarshalBinary(std::span<const uint8_t> data);
  // 32 lower-case hex digits.
  std::string String() const;

  friend bool operator==(const BranchID&, const BranchID&) = default;
  friend auto operator<=>(const BranchID&, const BranchID&) = default;
};

// The merged (master) history: sixteen zero bytes.
inline constexpr BranchID NullBranchID{};

// A local squash of journaled revisions is pending: sixteen 0x01 bytes.
inline constexpr BranchID PendingLocalSquashBranchID{
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}};

}  // namespace libtarn

template <>
struct std::hash<libtarn::BranchID> {
  size_t operator()(const libtarn::BranchID& id) const;
};
