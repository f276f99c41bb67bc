#include "platform/dokan1/security_descriptor.h"

#include "platform/winapi/sid.h"

namespace dokan1 {
namespace {

constexpr size_t kHeaderSize = 20;
constexpr uint16_t kSelfRelative = 0x8000;
constexpr size_t kOwnerOffsetAt = 4;
constexpr size_t kGroupOffsetAt = 8;

uint32_t Read32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

void Write32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> SidAt(std::span<const uint8_t> descriptor, size_t offset_at) {
  const uint32_t offset = Read32(descriptor, offset_at);
  if (offset < kHeaderSize || offset >= descriptor.size()) return {};
  const auto rest = descriptor.subspan(offset);
  const size_t length = winapi::SidLength(rest);
  return {rest.begin(), rest.begin() + length};
}

// Appends `sid` and writes its offset at `offset_at`.
void Place(std::vector<uint8_t>& descriptor, size_t offset_at, std::span<const uint8_t> sid) {
  if (sid.empty()) return;
  Write32(descriptor, offset_at, static_cast<uint32_t>(descriptor.size()));
  descriptor.insert(descriptor.end(), sid.begin(), sid.end());
}

}  // namespace

OwnerAndGroup ReadOwnerAndGroup(std::span<const uint8_t> descriptor) {
  if (descriptor.size() < kHeaderSize || descriptor[0] != 1) return {};
  const uint16_t control = uint16_t{descriptor[2]} | uint16_t{descriptor[3]} << 8;
  if (!(control & kSelfRelative)) return {};
  return {SidAt(descriptor, kOwnerOffsetAt), SidAt(descriptor, kGroupOffsetAt)};
}

std::vector<uint8_t> OwnerAndGroupDescriptor(std::span<const uint8_t> owner,
                                             std::span<const uint8_t> group) {
  std::vector<uint8_t> descriptor(kHeaderSize, 0);
  descriptor[0] = 1;
  descriptor[2] = kSelfRelative & 0xFF;
  descriptor[3] = kSelfRelative >> 8;
  Place(descriptor, kOwnerOffsetAt, owner);
  Place(descriptor, kGroupOffsetAt, group);
  return descriptor;
}

}  // namespace dokan1
