// SIDs and tokens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/winapi/last_error.h"
#include "platform/winapi/sid.h"
#include "platform/winapi/token.h"

namespace winapi {
namespace {

// Reads a SID the way callers do: ask for the length, then for the data.
std::vector<uint8_t> QueriedSid(HANDLE token, TOKEN_INFORMATION_CLASS cls) {
  DWORD needed = 0;
  // The call without a buffer has to fail, yet it must still fill in needed, which sizes the
  // buffer for the second call.
  EXPECT_FALSE(GetTokenInformation(token, cls, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> buffer(needed);
  EXPECT_TRUE(GetTokenInformation(token, cls, buffer.data(), needed, &needed));
  PSID sid = cls == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                              : reinterpret_cast<TOKEN_PRIMARY_GROUP*>(buffer.data())->PrimaryGroup;
  const auto* p = static_cast<const uint8_t*>(sid);
  // Copies the SID's bytes out, since buffer, which holds the structure pointing to them, is gone
  // after the return.
  return {p, p + GetLengthSid(sid)};
}

TEST(SidTest, UnixIdentitiesHaveTheirOwnSids) {
  const std::vector<uint8_t> user = UnixUserSid(1000);
  // Revision 1, two sub-authorities, the six-byte authority 22 with its high byte first, then the
  // sub-authorities as 32-bit values with the low byte first: 1, and 1000 as 0xe8, 3.
  EXPECT_EQ(user, (std::vector<uint8_t>{1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xe8, 3, 0, 0}));
  EXPECT_EQ(SidString(user), "S-1-22-1-1000");
  // The largest 32-bit id must print as an unsigned number, not as -1.
  EXPECT_EQ(SidString(UnixGroupSid(4294967295u)), "S-1-22-2-4294967295");
  EXPECT_EQ(UnixUserOfSid(user), 1000u);
  // The first sub-authority separates the kinds, 1 for users and 2 for groups, so a user's SID
  // never yields a group id.
  EXPECT_EQ(UnixGroupOfSid(user), std::nullopt);
  EXPECT_EQ(UnixGroupOfSid(UnixGroupSid(7)), 7u);

  // A Windows domain SID is none of ours.
  const std::vector<uint8_t> domain = {1, 5, 0, 0, 0, 0, 0, 5,  21, 0, 0, 0, 1, 0, 0, 0,
                                       2, 0,  0, 0, 3, 0, 0, 0, 0xe9, 3, 0, 0};
  // The count byte is 5, so the SID takes 8 + 5 × 4 = 28 bytes. Its last sub-authority, 0xe9, 3,
  // is 3 × 256 + 233 = 1001.
  EXPECT_EQ(SidString(domain), "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(UnixUserOfSid(domain), std::nullopt);
}

TEST(SidTest, LengthAndEquality) {
  std::vector<uint8_t> a = UnixUserSid(5);
  std::vector<uint8_t> b = UnixUserSid(5);
  std::vector<uint8_t> other = UnixUserSid(6);
  // Eight bytes of header and two sub-authorities of four bytes each.
  EXPECT_EQ(GetLengthSid(a.data()), 16u);
  EXPECT_TRUE(EqualSid(a.data(), b.data()));
  EXPECT_FALSE(EqualSid(a.data(), other.data()));
  // The same number, 5, but as a group, so the SIDs differ in the first sub-authority.
  EXPECT_FALSE(EqualSid(a.data(), UnixGroupSid(5).data()));
  EXPECT_FALSE(EqualSid(a.data(), nullptr));

  EXPECT_EQ(SidLength(a), 16u);
  // The count byte still promises two sub-authorities, which need 16 bytes, so 15 must be refused.
  EXPECT_EQ(SidLength(std::span(a).first(15)), 0u);  // cut short
  // Spoils the revision byte in place, so the comparisons that need a valid a have to come before
  // this.
  a[0] = 2;
  EXPECT_EQ(SidLength(a), 0u);  // wrong revision
  EXPECT_FALSE(IsValidSid(a.data()));
  EXPECT_EQ(SidString(a), "<invalid SID>");
  b[1] = 16;
  EXPECT_EQ(SidLength(b), 0u);  // more sub-authorities than a SID may have
}

TEST(TokenTest, ProcessTokenCarriesTheEffectiveUserAndGroup) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(QueriedSid(token, TokenUser), UnixUserSid(geteuid()));
  EXPECT_EQ(QueriedSid(token, TokenPrimaryGroup), UnixGroupSid(getegid()));
  EXPECT_EQ(TokenSid(token, TokenUser), UnixUserSid(geteuid()));
  EXPECT_TRUE(CloseHandle(token));
}

TEST(TokenTest, TokensForOtherIdentities) {
  // The two ids differ, so a mix-up of user and group would show.
  HANDLE token = NewUnixToken(12345, 54321);
  EXPECT_EQ(QueriedSid(token, TokenUser), UnixUserSid(12345));
  EXPECT_EQ(QueriedSid(token, TokenPrimaryGroup), UnixGroupSid(54321));

  DWORD needed = 0;
  // One byte short of what the structure and its 16-byte SID need. The call must fail and still
  // report the full size.
  std::vector<uint8_t> small(sizeof(TOKEN_USER) + 15);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, small.data(), small.size(), &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof(TOKEN_USER) + 16);
  // A class other than the two supported ones is reported as a bad parameter, not as a short
  // buffer, although the same small buffer is passed.
  EXPECT_FALSE(GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(2), small.data(),
                                   small.size(), &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_TRUE(TokenSid(nullptr, TokenUser).empty());
}

TEST(TokenTest, TokenUserIsOnlyTheWholeSidOfItsUser) {
  HANDLE token = NewUnixToken(12345, 54321);
  const std::vector<uint8_t> user = UnixUserSid(12345);
  // The added byte lies past the length that the SID itself declares, so a comparison of that
  // length alone would wrongly accept it.
  std::vector<uint8_t> longer = user;
  longer.push_back(0);
  const struct {
    const char* what;
    std::vector<uint8_t> sid;
    bool same;
  } cases[] = {
      {"its user", user, true},
      {"another user", UnixUserSid(12346), false},
      {"the group of the same number", UnixGroupSid(12345), false},
      {"its own group", UnixGroupSid(54321), false},
      {"its user cut short", {user.begin(), user.end() - 1}, false},
      {"its user with a byte more", longer, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenUserIs(token, c.sid), c.same) << c.what;
  EXPECT_TRUE(CloseHandle(token));
  // The SID is a valid one here, so the refusal is due to the handle.
  EXPECT_FALSE(TokenUserIs(nullptr, user));
  EXPECT_FALSE(TokenUserIs(INVALID_HANDLE_VALUE, user));
}

TEST(TokenTest, RefusesHandlesThatAreNotTokens) {
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenProcessToken(nullptr, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  DWORD needed = 0;
  // With a valid token these arguments would give ERROR_INSUFFICIENT_BUFFER, so this shows that a
  // bad handle is reported ahead of the missing buffer.
  EXPECT_FALSE(GetTokenInformation(nullptr, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetTokenInformation(INVALID_HANDLE_VALUE, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Closing the process pseudo handle does nothing and succeeds.
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

}  // namespace
}  // namespace winapi
