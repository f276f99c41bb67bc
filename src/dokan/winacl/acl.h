// An access list of access-allowed entries, in its packed little-endian form.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace winacl {

class ACL {
 public:
  // Appends an entry that grants `access_mask` to `sid`.
  void AddAllowAccess(uint32_t access_mask, std::span<const uint8_t> sid);

  // The finished list: its size and entry count written into the header.
  // Empty when no entry was added.
  std::vector<uint8_t> Finish() const;

 private:
  std::vector<uint8_t> raw_;
  int aceCount_ = 0;
};

}  // namespace winacl
