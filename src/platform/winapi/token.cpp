#include "platform/winapi/token.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/winapi/last_error.h"
#include "platform/winapi/sid.h"

namespace winapi {
namespace {

// The layout is shared by every copy of this code in the process (the program
// and the Dokan library each link one), so it never changes and tokens live
// in malloc'd memory that any copy may free.
struct TokenObject {
  uint64_t magic;
  uint32_t uid;
  uint32_t gid;
};

constexpr uint64_t kTokenMagic = 0x6e656b6f546e7254;  // "TrnToken"

TokenObject* AsToken(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  auto* token = static_cast<TokenObject*>(handle);
  return token->magic == kTokenMagic ? token : nullptr;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return 0;
}

// Writes `header` and then `sid` into `info`, with the header's SID pointer
// aimed at the copy.
template <typename Header>
BOOL WriteWithSid(Header& header, PSID* sid_field, std::span<const uint8_t> sid, void* info,
                  DWORD length, DWORD* return_length) {
  const size_t needed = sizeof(Header) + sid.size();
  *return_length = static_cast<DWORD>(needed);
  if (info == nullptr || length < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* out = static_cast<uint8_t*>(info);
  std::memcpy(out + sizeof(Header), sid.data(), sid.size());
  *sid_field = out + sizeof(Header);
  std::memcpy(out, &header, sizeof(Header));
  return 1;
}

}  // namespace

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

BOOL OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token) {
  if (token == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (process != GetCurrentProcess()) return Fail(ERROR_INVALID_HANDLE);
  *token = NewUnixToken(geteuid(), getegid());
  return *token != nullptr ? 1 : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* info,
                         DWORD length, DWORD* return_length) {
  const TokenObject* t = AsToken(token);
  if (t == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (return_length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  switch (information_class) {
    case TokenUser: {
      TOKEN_USER header{};
      return WriteWithSid(header, &header.User.Sid, PackedUnixUserSid(t->uid), info, length,
                          return_length);
    }
    case TokenPrimaryGroup: {
      TOKEN_PRIMARY_GROUP header{};
      return WriteWithSid(header, &header.PrimaryGroup, PackedUnixGroupSid(t->gid), info, length,
                          return_length);
    }
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == GetCurrentProcess()) return 1;
  TokenObject* token = AsToken(handle);
  if (token == nullptr) return Fail(ERROR_INVALID_HANDLE);
  token->magic = 0;
  std::free(token);
  return 1;
}

std::vector<uint8_t> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS information_class) {
  DWORD needed = 0;
  GetTokenInformation(token, information_class, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(needed);
  if (needed == 0 ||
      !GetTokenInformation(token, information_class, buffer.data(), needed, &needed)) {
    return {};
  }
  PSID sid = nullptr;
  if (information_class == TokenUser) {
    std::memcpy(&sid, buffer.data() + offsetof(TOKEN_USER, User.Sid), sizeof(sid));
  } else {
    std::memcpy(&sid, buffer.data() + offsetof(TOKEN_PRIMARY_GROUP, PrimaryGroup), sizeof(sid));
  }
  const auto* bytes = static_cast<const uint8_t*>(sid);
  return {bytes, bytes + GetLengthSid(sid)};
}

bool TokenUserIs(HANDLE token, std::span<const uint8_t> sid) {
  if (SidLength(sid) != sid.size()) return false;
  // Room for the largest SID there is, so that no answer needs the heap.
  alignas(TOKEN_USER) uint8_t room[sizeof(TOKEN_USER) + 8 + 4 * SID_MAX_SUB_AUTHORITIES];
  DWORD needed = 0;
  if (!GetTokenInformation(token, TokenUser, room, sizeof(room), &needed)) return false;
  PSID user = nullptr;
  std::memcpy(&user, room + offsetof(TOKEN_USER, User.Sid), sizeof(user));
  if (!IsValidSid(user)) return false;
  const auto* bytes = static_cast<const uint8_t*>(user);
  return std::equal(sid.begin(), sid.end(), bytes, bytes + GetLengthSid(user));
}

HANDLE NewUnixToken(uint32_t uid, uint32_t gid) {
  auto* token = static_cast<TokenObject*>(std::malloc(sizeof(TokenObject)));
  if (token == nullptr) return nullptr;
  *token = TokenObject{kTokenMagic, uid, gid};
  return token;
}

}  // namespace winapi
