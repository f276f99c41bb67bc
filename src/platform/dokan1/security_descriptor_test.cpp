#include "platform/dokan1/security_descriptor.h"

#include <gtest/gtest.h>

#include "platform/winapi/sid.h"

namespace dokan1 {
namespace {

TEST(SecurityDescriptorTest, OwnerAndGroupRoundTrip) {
  const auto owner = winapi::UnixUserSid(1000);
  const auto group = winapi::UnixGroupSid(100);
  const auto descriptor = OwnerAndGroupDescriptor(owner, group);
  ASSERT_EQ(descriptor.size(), 20u + 16 + 16);
  EXPECT_EQ(descriptor[0], 1);
  EXPECT_EQ(descriptor[3], 0x80);  // self-relative
  EXPECT_EQ(descriptor[4], 20);    // owner right after the header
  EXPECT_EQ(descriptor[8], 36);    // then the group
  const OwnerAndGroup parts = ReadOwnerAndGroup(descriptor);
  EXPECT_EQ(parts.owner, owner);
  EXPECT_EQ(parts.group, group);

  const auto owner_only = OwnerAndGroupDescriptor(owner, {});
  EXPECT_EQ(owner_only.size(), 36u);
  EXPECT_TRUE(ReadOwnerAndGroup(owner_only).group.empty());
}

TEST(SecurityDescriptorTest, MalformedDescriptorsGiveNothing) {
  const auto good = OwnerAndGroupDescriptor(winapi::UnixUserSid(1), winapi::UnixGroupSid(2));
  std::vector<std::vector<uint8_t>> cases;
  cases.push_back({});                                     // empty
  cases.emplace_back(good.begin(), good.begin() + 19);      // shorter than the header
  auto absolute = good;
  absolute[3] = 0;  // not self-relative: the offsets would be pointers
  cases.push_back(absolute);
  auto revision = good;
  revision[0] = 2;
  cases.push_back(revision);
  for (const auto& c : cases) {
    const OwnerAndGroup parts = ReadOwnerAndGroup(c);
    EXPECT_TRUE(parts.owner.empty());
    EXPECT_TRUE(parts.group.empty());
  }

  auto past_end = good;
  past_end[4] = 200;  // owner offset beyond the bytes
  EXPECT_TRUE(ReadOwnerAndGroup(past_end).owner.empty());
  EXPECT_FALSE(ReadOwnerAndGroup(past_end).group.empty());
  auto cut = good;
  cut.resize(good.size() - 1);  // the group SID is cut short
  EXPECT_TRUE(ReadOwnerAndGroup(cut).group.empty());
  auto into_header = good;
  into_header[4] = 4;  // an offset inside the header
  EXPECT_TRUE(ReadOwnerAndGroup(into_header).owner.empty());
}

}  // namespace
}  // namespace dokan1
