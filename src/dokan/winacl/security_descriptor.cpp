#include "dokan/winacl/security_descriptor.h"

#include <algorithm>

#include "dokan/winacl/acl.h"

namespace winacl {
namespace {

constexpr size_t kHeaderSize = 20;
constexpr size_t kControlField = 2;
constexpr size_t kOwnerField = 4;
constexpr size_t kGroupField = 8;
constexpr size_t kDaclField = 16;
constexpr uint16_t kSelfRelative = 0x8000;
constexpr uint16_t kOwnerDefaulted = 0x1;
constexpr uint16_t kGroupDefaulted = 0x2;
constexpr uint16_t kDaclPresent = 0x4;

}  // namespace

SecurityDescriptor::SecurityDescriptor(std::span<uint8_t> bytes)
    : bytes_(bytes), has_header_(bytes.size() >= kHeaderSize) {
  std::fill(bytes_.begin(), bytes_.end(), 0);
  if (!has_header_) return;
  bytes_[0] = 1;  // revision
  AddControl(kSelfRelative | kOwnerDefaulted | kGroupDefaulted);
}

uint32_t SecurityDescriptor::Place(std::span<const uint8_t> part) {
  const size_t offset = static_cast<size_t>(curOffset_);
  curOffset_ += static_cast<int>(part.size());
  if (bytes_.size() < static_cast<size_t>(curOffset_)) return 0;
  std::copy(part.begin(), part.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return static_cast<uint32_t>(offset);
}

void SecurityDescriptor::SetOffset(size_t field, uint32_t offset) {
  for (int i = 0; i < 4; ++i) bytes_[field + i] = static_cast<uint8_t>(offset >> (8 * i));
}

void SecurityDescriptor::ClearControl(uint16_t bits) {
  const uint16_t control = static_cast<uint16_t>(bytes_[kControlField] | bytes_[kControlField + 1] << 8);
  const uint16_t next = static_cast<uint16_t>(control & ~bits);
  bytes_[kControlField] = static_cast<uint8_t>(next);
  bytes_[kControlField + 1] = static_cast<uint8_t>(next >> 8);
}

void SecurityDescriptor::AddControl(uint16_t bits) {
  const uint16_t control = static_cast<uint16_t>(bytes_[kControlField] | bytes_[kControlField + 1] << 8);
  const uint16_t next = static_cast<uint16_t>(control | bits);
  bytes_[kControlField] = static_cast<uint8_t>(next);
  bytes_[kControlField + 1] = static_cast<uint8_t>(next >> 8);
}

void SecurityDescriptor::SetOwner(std::span<const uint8_t> sid) {
  const uint32_t offset = Place(sid);
  if (offset == 0) return;
  SetOffset(kOwnerField, offset);
  ClearControl(kOwnerDefaulted);
}

void SecurityDescriptor::SetGroup(std::span<const uint8_t> sid) {
  const uint32_t offset = Place(sid);
  if (offset == 0) return;
  SetOffset(kGroupField, offset);
  ClearControl(kGroupDefaulted);
}

void SecurityDescriptor::SetDacl(const ACL& acl) { SetDacl(acl.Finish()); }

void SecurityDescriptor::SetDacl(std::span<const uint8_t> list) {
  const uint32_t offset = Place(list);
  if (offset == 0) return;
  SetOffset(kDaclField, offset);
  AddControl(kDaclPresent);
}

}  // namespace winacl
