#include "platform/winapi/sid.h"

#include <algorithm>

#include "base/format.h"

namespace winapi {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr uint8_t kUnixAuthority = 22;
constexpr uint32_t kUnixUsers = 1;
constexpr uint32_t kUnixGroups = 2;

PackedUnixSid UnixSid(uint32_t kind, uint32_t id) {
  PackedUnixSid sid = {SID_REVISION, 2, 0, 0, 0, 0, 0, kUnixAuthority};
  size_t at = kHeaderSize;
  for (uint32_t sub : {kind, id}) {
    for (int shift = 0; shift < 32; shift += 8) sid[at++] = static_cast<uint8_t>(sub >> shift);
  }
  return sid;
}

std::vector<uint8_t> AsVector(const PackedUnixSid& sid) { return {sid.begin(), sid.end()}; }

uint32_t SubAuthority(std::span<const uint8_t> sid, size_t index) {
  const uint8_t* p = sid.data() + kHeaderSize + 4 * index;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::optional<uint32_t> UnixIdOfSid(std::span<const uint8_t> sid, uint32_t kind) {
  // S-1-22-<kind>-<id>: two sub-authorities under the Unix authority.
  constexpr uint8_t kHeader[kHeaderSize] = {SID_REVISION, 2, 0, 0, 0, 0, 0, kUnixAuthority};
  if (SidLength(sid) != kHeaderSize + 8) return std::nullopt;
  if (!std::equal(std::begin(kHeader), std::end(kHeader), sid.begin())) return std::nullopt;
  if (SubAuthority(sid, 0) != kind) return std::nullopt;
  return SubAuthority(sid, 1);
}

std::span<const uint8_t> SidBytes(PSID sid) {
  const auto* p = static_cast<const uint8_t*>(sid);
  return {p, kHeaderSize + 4 * size_t{p[1]}};
}

}  // namespace

PackedUnixSid PackedUnixUserSid(uint32_t uid) { return UnixSid(kUnixUsers, uid); }
PackedUnixSid PackedUnixGroupSid(uint32_t gid) { return UnixSid(kUnixGroups, gid); }
std::vector<uint8_t> UnixUserSid(uint32_t uid) { return AsVector(PackedUnixUserSid(uid)); }
std::vector<uint8_t> UnixGroupSid(uint32_t gid) { return AsVector(PackedUnixGroupSid(gid)); }

std::optional<uint32_t> UnixUserOfSid(std::span<const uint8_t> sid) {
  return UnixIdOfSid(sid, kUnixUsers);
}

std::optional<uint32_t> UnixGroupOfSid(std::span<const uint8_t> sid) {
  return UnixIdOfSid(sid, kUnixGroups);
}

size_t SidLength(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize || bytes[0] != SID_REVISION) return 0;
  if (bytes[1] > SID_MAX_SUB_AUTHORITIES) return 0;
  const size_t length = kHeaderSize + 4 * size_t{bytes[1]};
  return bytes.size() < length ? 0 : length;
}

std::string SidString(std::span<const uint8_t> sid) {
  const size_t length = SidLength(sid);
  if (length == 0) return "<invalid SID>";
  uint64_t authority = 0;
  for (size_t i = 2; i < kHeaderSize; ++i) authority = authority << 8 | sid[i];
  std::string text = base::Format("S-%d-%d", sid[0], authority);
  for (size_t i = 0; i < sid[1]; ++i) text += base::Format("-%d", SubAuthority(sid, i));
  return text;
}

BOOL IsValidSid(PSID sid) {
  if (sid == nullptr) return 0;
  const auto* p = static_cast<const uint8_t*>(sid);
  return p[0] == SID_REVISION && p[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID sid) {
  if (!IsValidSid(sid)) return 0;
  return static_cast<DWORD>(SidBytes(sid).size());
}

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) return 0;
  const auto x = SidBytes(a);
  const auto y = SidBytes(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace winapi
