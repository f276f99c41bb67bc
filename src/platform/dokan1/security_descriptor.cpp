/*
 * Reads and builds self-relative security descriptors as plain bytes, with offsets counted from
 * the descriptor's start. Both readers pass through Control first, which establishes that the
 * whole header is there, and then check each part's own offset. One bad part therefore leaves the
 * others readable. Writing goes the other way: the parts are packed behind the header and their
 * offsets filled in as they are placed.
 */
#include "platform/dokan1/security_descriptor.h"

#include <algorithm>
#include <utility>

#include "platform/dokan1/little_endian.h"
#include "platform/winapi/sid.h"

namespace dokan1 {
namespace {

constexpr size_t kHeaderSize = 20;
constexpr uint16_t kSelfRelative = 0x8000;
constexpr uint16_t kAccessListPresent = 0x0004;
constexpr size_t kOwnerOffsetAt = 4;
constexpr size_t kGroupOffsetAt = 8;
constexpr size_t kAccessListOffsetAt = 16;

// Returns an empty vector for an absent or unusable SID. The lower bound covers both an offset of
// 0, which means absent, and one that points into the header.
std::vector<uint8_t> SidAt(std::span<const uint8_t> descriptor, size_t offset_at) {
  const uint32_t offset = Read32(descriptor, offset_at);
  if (offset < kHeaderSize || offset >= descriptor.size()) return {};
  const auto rest = descriptor.subspan(offset);
  const size_t length = winapi::SidLength(rest);
  return {rest.begin(), rest.begin() + length};
}

// The control word of a well-formed self-relative descriptor, or none.
std::optional<uint16_t> Control(std::span<const uint8_t> descriptor) {
  // The size comes first: the reads of the revision, the control word and the offsets at 4, 8 and
  // 16 all lie within these 20 bytes.
  if (descriptor.size() < kHeaderSize || descriptor[0] != 1) return std::nullopt;
  const uint16_t control = Read16(descriptor, 2);
  if (!(control & kSelfRelative)) return std::nullopt;
  return control;
}

}  // namespace

OwnerAndGroup ReadOwnerAndGroup(std::span<const uint8_t> descriptor) {
  if (!Control(descriptor)) return {};
  return {SidAt(descriptor, kOwnerOffsetAt), SidAt(descriptor, kGroupOffsetAt)};
}

// The span starts at the access list and runs to the end of the descriptor, so it may hold bytes
// of parts stored behind the list. It points into the caller's bytes and lasts only as long as
// they do.
std::optional<std::span<const uint8_t>> AccessListPartOf(std::span<const uint8_t> descriptor) {
  const std::optional<uint16_t> control = Control(descriptor);
  if (!control || !(*control & kAccessListPresent)) return std::nullopt;
  const uint32_t offset = Read32(descriptor, kAccessListOffsetAt);
  if (offset < kHeaderSize || offset >= descriptor.size()) return std::nullopt;
  return descriptor.subspan(offset);
}

std::optional<std::vector<uint8_t>> ReadAccessListPart(std::span<const uint8_t> descriptor) {
  const std::optional<std::span<const uint8_t>> part = AccessListPartOf(descriptor);
  if (!part) return std::nullopt;
  return std::vector<uint8_t>(part->begin(), part->end());
}

std::vector<uint8_t> OwnerAndGroupDescriptor(std::span<const uint8_t> owner,
                                             std::span<const uint8_t> group) {
  return SecurityDescriptor(owner, group, std::nullopt);
}

std::vector<uint8_t> SecurityDescriptor(std::span<const uint8_t> owner,
                                        std::span<const uint8_t> group,
                                        const std::optional<std::vector<uint8_t>>& access_list) {
  const std::span<const uint8_t> list =
      access_list ? std::span<const uint8_t>(*access_list) : std::span<const uint8_t>();
  std::vector<uint8_t> descriptor(kHeaderSize + owner.size() + group.size() + list.size(), 0);
  descriptor[0] = 1;
  // The flag follows whether a list was given, not its length: a given but empty list sets the bit
  // and keeps offset 0, which AccessListPartOf reads as none.
  Write16(descriptor, 2, kSelfRelative | (access_list ? kAccessListPresent : 0));
  // The parts follow the header in this order; an absent one has offset 0.
  const std::pair<size_t, std::span<const uint8_t>> parts[] = {
      {kOwnerOffsetAt, owner}, {kGroupOffsetAt, group}, {kAccessListOffsetAt, list}};
  // With an owner and a group of 16 bytes each, the owner goes to 20, the group to 36 and the list
  // to 52. Without a group the list moves up to 36.
  size_t at = kHeaderSize;
  for (const auto& [offset_at, part] : parts) {
    if (part.empty()) continue;
    Write32(descriptor, offset_at, static_cast<uint32_t>(at));
    std::copy(part.begin(), part.end(), descriptor.begin() + static_cast<ptrdiff_t>(at));
    at += part.size();
  }
  return descriptor;
}

}  // namespace dokan1
