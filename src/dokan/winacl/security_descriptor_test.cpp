#include "dokan/winacl/security_descriptor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "dokan/winacl/acl.h"
#include "dokan/winacl/process_identity.h"
#include "platform/dokan1/security_descriptor.h"
#include "platform/winapi/sid.h"

namespace winacl {
namespace {

using Bytes = std::vector<uint8_t>;

// S-1-5-21-a-b-c-d: five sub-authorities, 28 bytes.
Bytes FiveAuthoritySid(uint8_t last) {
  return {1, 5, 0, 0, 0, 0, 0, 5,  21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,
          3, 0, 0, 0, last, 0, 0, 0};
}

void Append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

Bytes Header(uint16_t control, uint32_t owner, uint32_t group, uint32_t dacl) {
  Bytes h(20, 0);
  h[0] = 1;
  h[2] = static_cast<uint8_t>(control);
  h[3] = static_cast<uint8_t>(control >> 8);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(4, owner);
  put(8, group);
  put(16, dacl);
  return h;
}

// The list of one full-access entry for `sid`, written from the format's table.
Bytes FullAccessList(const Bytes& sid) {
  const uint16_t ace = static_cast<uint16_t>(16 + 4 * sid[1]);
  const uint16_t total = static_cast<uint16_t>(8 + ace);
  Bytes l = {2, 0, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), 1, 0, 0, 0,
             0, 0, static_cast<uint8_t>(ace), static_cast<uint8_t>(ace >> 8),
             0xFF, 0x01, 0x1F, 0x00};
  Append(l, sid);
  return l;
}

struct Answer {
  Bytes buffer;
  int size;
  bool overflowed;
};

Answer Ask(const ProcessIdentity& id, uint32_t information, size_t buffer_size) {
  Answer a{Bytes(buffer_size, 0xAA), 0, false};
  SecurityDescriptor sd = NewSecurityDescriptorWithBuffer(a.buffer);
  WriteDriveSecurity(id, information, sd);
  a.size = sd.Size();
  a.overflowed = sd.HasOverflowed();
  return a;
}

class DriveSecurityTest : public ::testing::Test {
 protected:
  const Bytes user_ = FiveAuthoritySid(0x11);
  const Bytes group_ = FiveAuthoritySid(0x22);
  ProcessIdentity id_{user_, {}, group_};
};

TEST_F(DriveSecurityTest, OwnerGroupAndListInOrder) {
  const Answer a = Ask(id_, 0x7, 120);
  Bytes want = Header(0x8004, 20, 48, 76);
  Append(want, user_);
  Append(want, group_);
  Append(want, FullAccessList(user_));
  EXPECT_EQ(a.size, 120);
  EXPECT_FALSE(a.overflowed);
  EXPECT_EQ(a.buffer, want);

  const dokan1::OwnerAndGroup read = dokan1::ReadOwnerAndGroup(a.buffer);
  EXPECT_EQ(read.owner, user_);
  EXPECT_EQ(read.group, group_);
  EXPECT_EQ(dokan1::ReadAccessListPart(a.buffer), FullAccessList(user_));
}

TEST_F(DriveSecurityTest, ShortBufferKeepsWhatFitsAndCountsTheRest) {
  const Answer a = Ask(id_, 0x7, 100);
  Bytes want = Header(0x8000, 20, 48, 0);
  Append(want, user_);
  Append(want, group_);
  want.resize(100, 0);
  EXPECT_EQ(a.size, 120);
  EXPECT_TRUE(a.overflowed);
  EXPECT_EQ(a.buffer, want);
  const dokan1::OwnerAndGroup read = dokan1::ReadOwnerAndGroup(a.buffer);
  EXPECT_EQ(read.owner, user_);
  EXPECT_EQ(read.group, group_);
}

TEST_F(DriveSecurityTest, EmptyBufferOnlyCounts) {
  const Answer a = Ask(id_, 0x7, 0);
  EXPECT_EQ(a.size, 120);
  EXPECT_TRUE(a.overflowed);
  EXPECT_TRUE(a.buffer.empty());
}

TEST_F(DriveSecurityTest, ListAloneKeepsTheDefaultedBits) {
  const Answer a = Ask(id_, DACL_SECURITY_INFORMATION, 64);
  Bytes want = Header(0x8007, 0, 0, 20);
  Append(want, FullAccessList(user_));
  EXPECT_EQ(a.size, 64);
  EXPECT_EQ(a.buffer, want);
}

// Each answer's list grants its own identity's user, whichever answered
// before on the same thread.
TEST_F(DriveSecurityTest, ListFollowsTheIdentityAsked) {
  const Bytes other = FiveAuthoritySid(0x33);
  const ProcessIdentity other_id{other, {}, group_};
  using Asked = std::pair<const ProcessIdentity*, const Bytes*>;
  for (const auto& [id, user] : {Asked{&id_, &user_}, Asked{&other_id, &other}, Asked{&id_, &user_}}) {
    Bytes want = Header(0x8007, 0, 0, 20);
    Append(want, FullAccessList(*user));
    EXPECT_EQ(Ask(*id, DACL_SECURITY_INFORMATION, 64).buffer, want);
  }
}

TEST_F(DriveSecurityTest, UnknownIdentityPartsAreLeftOut) {
  const ProcessIdentity no_group{user_, {}, std::nullopt};
  EXPECT_EQ(Ask(no_group, 0x3, 48).size, 48);
  const ProcessIdentity no_user{std::nullopt, base::NewError("no token"), group_};
  const Answer a = Ask(no_user, 0x7, 48);
  EXPECT_EQ(a.size, 48);
  EXPECT_EQ(a.buffer, [&] {
    Bytes want = Header(0x8001, 0, 20, 0);
    Append(want, group_);
    return want;
  }());
}

TEST(AclTest, EntriesFollowEachOther) {
  ACL acl;
  const Bytes one_authority = {1, 1, 0, 0, 0, 0, 0, 22, 7, 0, 0, 0};  // 12 bytes
  acl.AddAllowAccess(0x1, one_authority);
  acl.AddAllowAccess(0x2, one_authority);
  const Bytes list = acl.Finish();
  ASSERT_EQ(list.size(), 8u + 2 * 20u);
  EXPECT_EQ(list[2], 48);
  EXPECT_EQ(list[4], 2);
  EXPECT_EQ(list[8 + 2], 20);  // entry size 16 + 4n
  EXPECT_EQ(list[28 + 4], 0x2);
}

TEST(ProcessIdentityTest, IsTheUnixUserAndGroup) {
  const ProcessIdentity& id = CurrentProcessIdentity();
  ASSERT_TRUE(id.currentUserSID.has_value()) << id.currentUserSIDErr.Message();
  EXPECT_EQ(*id.currentUserSID, winapi::UnixUserSid(geteuid()));
  ASSERT_TRUE(id.currentGroupSID.has_value());
  EXPECT_EQ(*id.currentGroupSID, winapi::UnixGroupSid(getegid()));
}

}  // namespace
}  // namespace winacl
