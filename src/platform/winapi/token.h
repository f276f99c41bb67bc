// Access tokens: who a process runs as. A token here carries a Linux user and
// primary group, seen through the Windows calls as the SIDs of sid.h.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/winapi/types.h"

namespace winapi {

inline constexpr DWORD TOKEN_QUERY = 0x0008;

enum TOKEN_INFORMATION_CLASS : int {
  TokenUser = 1,
  TokenPrimaryGroup = 5,
};

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};

struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

struct TOKEN_PRIMARY_GROUP {
  PSID PrimaryGroup;
};

// The pseudo handle that names the calling process (INVALID_HANDLE_VALUE's bits).
HANDLE GetCurrentProcess();

// Opens the token of the calling process (its effective user and group); only
// the pseudo handle of GetCurrentProcess is accepted as `process`.
BOOL OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token);

// Writes the token's user (TOKEN_USER) or primary group (TOKEN_PRIMARY_GROUP),
// followed by the SID it points to, into `info`. `*return_length` gets the
// length needed; a shorter buffer fails with ERROR_INSUFFICIENT_BUFFER.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* info,
                         DWORD length, DWORD* return_length);

// Closes a token; the process pseudo handle closes as a no-op, like on Windows.
BOOL CloseHandle(HANDLE handle);

// The SID of the token's user (TokenUser) or primary group (TokenPrimaryGroup),
// as GetTokenInformation tells it; empty when it fails.
std::vector<uint8_t> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS information_class);

// Whether the token's user is the whole, well-formed SID `sid`. Unlike
// TokenSid it needs no heap: a request's token is checked on every open.
bool TokenUserIs(HANDLE token, std::span<const uint8_t> sid);

// A new token for a Linux identity, closed with CloseHandle. The Dokan library
// makes these for the process behind a request. Tokens keep a fixed layout so
// that every module of the process can read and close them.
HANDLE NewUnixToken(uint32_t uid, uint32_t gid);

}  // namespace winapi
