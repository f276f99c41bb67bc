// Security identifiers (SIDs) in their packed form: revision 1, the number n of
// sub-authorities, a 6-byte big-endian identifier authority, then n little-endian
// 32-bit sub-authorities; 8 + 4n bytes in all.
//
// These machines have no Windows accounts, so Linux users and groups stand for
// them as SIDs of the Unix authority 22: S-1-22-1-<uid> and S-1-22-2-<gid>.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/winapi/types.h"

namespace winapi {

inline constexpr BYTE SID_REVISION = 1;
inline constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;

// S-1-22-1-<uid> and S-1-22-2-<gid> in place, for callers that only look at
// them once (a token read on every request).
using PackedUnixSid = std::array<uint8_t, 16>;
PackedUnixSid PackedUnixUserSid(uint32_t uid);
PackedUnixSid PackedUnixGroupSid(uint32_t gid);

std::vector<uint8_t> UnixUserSid(uint32_t uid);
std::vector<uint8_t> UnixGroupSid(uint32_t gid);

// The uid of S-1-22-1-<uid> and the gid of S-1-22-2-<gid>; none for other SIDs.
std::optional<uint32_t> UnixUserOfSid(std::span<const uint8_t> sid);
std::optional<uint32_t> UnixGroupOfSid(std::span<const uint8_t> sid);

// The length of the well-formed SID at the start of `bytes`, or 0 when there is
// none (wrong revision, too many sub-authorities, or cut short).
size_t SidLength(std::span<const uint8_t> bytes);

// The text form, such as "S-1-22-1-1000"; "<invalid SID>" for malformed bytes.
std::string SidString(std::span<const uint8_t> sid);

// The Windows calls. Like Windows, they trust the pointer to hold a whole SID.
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
// Non-zero when both SIDs are valid and equal.
BOOL EqualSid(PSID a, PSID b);

}  // namespace winapi
