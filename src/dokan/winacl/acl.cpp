#include "dokan/winacl/acl.h"

namespace winacl {
namespace {

constexpr uint8_t kAclRevision = 2;
constexpr size_t kAclHeaderSize = 8;
constexpr uint8_t kAccessAllowedAceType = 0;

void PutU16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void ACL::AddAllowAccess(uint32_t access_mask, std::span<const uint8_t> sid) {
  if (raw_.empty()) {
    raw_.assign(kAclHeaderSize, 0);
    raw_[0] = kAclRevision;
  }
  raw_.push_back(kAccessAllowedAceType);
  raw_.push_back(0);  // flags
  AppendU16(raw_, static_cast<uint16_t>(8 + sid.size()));
  AppendU32(raw_, access_mask);
  raw_.insert(raw_.end(), sid.begin(), sid.end());
  while (raw_.size() % 4 != 0) raw_.push_back(0);
  ++aceCount_;
}

std::vector<uint8_t> ACL::Finish() const {
  std::vector<uint8_t> out = raw_;
  if (out.empty()) return out;
  PutU16(out, 2, static_cast<uint16_t>(out.size()));
  PutU16(out, 4, static_cast<uint16_t>(aceCount_));
  return out;
}

}  // namespace winacl
