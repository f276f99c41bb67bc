// The owner, group and access-list parts of self-relative security
// descriptors: read from what GetFileSecurityW answers, written for
// SetFileSecurityW.
//
// Layout (little-endian): revision 1, a zero byte, the 16-bit control word
// (0x8000: self-relative, 0x4: an access list is present), then the 32-bit
// offsets of the owner SID, the group SID, the system list and the access
// list (0 when absent); the parts follow.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dokan1 {

struct OwnerAndGroup {
  std::vector<uint8_t> owner;  // empty when absent or malformed
  std::vector<uint8_t> group;
};

OwnerAndGroup ReadOwnerAndGroup(std::span<const uint8_t> descriptor);

// The packed access list, when the descriptor has one (a present but empty
// pointer, which Windows reads as "no restrictions", counts as none).
std::optional<std::vector<uint8_t>> ReadAccessListPart(std::span<const uint8_t> descriptor);
// The same in place, within `descriptor`.
std::optional<std::span<const uint8_t>> AccessListPartOf(std::span<const uint8_t> descriptor);

// A descriptor with the given owner and group; an empty SID is left out.
std::vector<uint8_t> OwnerAndGroupDescriptor(std::span<const uint8_t> owner,
                                             std::span<const uint8_t> group);
// The same with a packed access list, when one is given.
std::vector<uint8_t> SecurityDescriptor(std::span<const uint8_t> owner,
                                        std::span<const uint8_t> group,
                                        const std::optional<std::vector<uint8_t>>& access_list);

}  // namespace dokan1
