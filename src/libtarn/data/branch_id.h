// The ID of a folder's branch of metadata history: the merged history, a
// pending local squash, or a random unmerged branch.
#pragma once

#include <array>
#include <cstdint>

namespace libtarn {

struct BranchID {
  std::array<uint8_t, 16> id{};

  friend bool operator==(const BranchID&, const BranchID&) = default;
};

// The merged (master) history: sixteen zero bytes.
inline constexpr BranchID NullBranchID{};

// A local squash of journaled revisions is pending: sixteen 0x01 bytes.
inline constexpr BranchID PendingLocalSquashBranchID{
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}};

}  // namespace libtarn
