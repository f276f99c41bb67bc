// Access-control lists (the DACL of a security descriptor) in their packed
// form, and the Unix permission bits they stand for.
//
// Layout (little-endian): revision 2, a zero byte, the 16-bit size of the whole
// list, the 16-bit entry count, two zero bytes; then the entries, each a type
// byte, a flags byte, its 16-bit size, a 32-bit access mask and a SID, padded
// to a multiple of 4.
//
// Windows has no mode bits: what a file allows is the rights its list grants.
// The owner's bits are what the list says of the owner's SID, the group's
// what it says of the group's SID, and the others' what it says of Everyone
// (S-1-1-0); read, write and execute are the data rights of each kind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dokan1 {

inline constexpr uint8_t kAccessAllowed = 0;
inline constexpr uint8_t kAccessDenied = 1;
inline constexpr uint8_t kInheritOnly = 0x08;  // the entry is for children only

struct AccessEntry {
  uint8_t type;
  uint8_t flags;
  uint32_t mask;
  std::vector<uint8_t> sid;
  friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

// The entries of a packed list; none when it is malformed. Entries of other
// types are kept as they are.
std::optional<std::vector<AccessEntry>> ReadAccessList(std::span<const uint8_t> list);
std::vector<uint8_t> WriteAccessList(const std::vector<AccessEntry>& entries);

std::vector<uint8_t> EveryoneSid();

// The rwx bits (within 0777) the entries give the owner, the group and Everyone;
// as Windows reads a list, the first entry that speaks of a right decides it.
mode_t ModeFromAccessList(const std::vector<AccessEntry>& entries,
                          std::span<const uint8_t> owner, std::span<const uint8_t> group);

// `entries` with those for the owner, the group and Everyone replaced by entries
// that grant the rwx bits of `mode`; entries for other SIDs follow unchanged.
std::vector<AccessEntry> AccessListForMode(const std::vector<AccessEntry>& entries, mode_t mode,
                                           std::span<const uint8_t> owner,
                                           std::span<const uint8_t> group);

// The entries of `from` become entries of `to` (a new owner or group keeps the
// rights of the old one).
void MoveAccess(std::vector<AccessEntry>& entries, std::span<const uint8_t> from,
                std::span<const uint8_t> to);

}  // namespace dokan1
