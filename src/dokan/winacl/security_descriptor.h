// A self-relative security descriptor written straight into a caller's buffer.
//
// Parts land in the order they are set, each right after the previous one. A
// part that does not fit is skipped while Size() keeps counting, so a caller
// with a short buffer learns the length it needs. The buffer must outlive the
// builder.
#pragma once

#include <cstdint>
#include <span>

namespace winacl {

class ACL;

inline constexpr uint32_t OWNER_SECURITY_INFORMATION = 0x1;
inline constexpr uint32_t GROUP_SECURITY_INFORMATION = 0x2;
inline constexpr uint32_t DACL_SECURITY_INFORMATION = 0x4;
using SecurityInformation = uint32_t;

class SecurityDescriptor {
 public:
  // Clears the buffer; the header is written when it holds 20 bytes or more.
  explicit SecurityDescriptor(std::span<uint8_t> bytes);

  void SetOwner(std::span<const uint8_t> sid);
  void SetGroup(std::span<const uint8_t> sid);
  void SetDacl(const ACL& acl);
  // A finished list, as ACL::Finish gives it.
  void SetDacl(std::span<const uint8_t> list);

  // The bytes every part set so far needs, whether it fitted or not.
  int Size() const { return curOffset_; }
  bool HasOverflowed() const { return bytes_.size() < static_cast<size_t>(curOffset_); }

 private:
  // The offset the part was copied to, or 0 when it did not fit.
  uint32_t Place(std::span<const uint8_t> part);
  void SetOffset(size_t field, uint32_t offset);
  void ClearControl(uint16_t bits);
  void AddControl(uint16_t bits);

  std::span<uint8_t> bytes_;
  bool has_header_;
  int curOffset_ = 20;
};

inline SecurityDescriptor NewSecurityDescriptorWithBuffer(std::span<uint8_t> bytes) {
  return SecurityDescriptor(bytes);
}

}  // namespace winacl
