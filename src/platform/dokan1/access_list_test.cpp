#include "platform/dokan1/access_list.h"

#include <gtest/gtest.h>

#include "platform/dokan1/dokan.h"
#include "platform/dokan1/security_descriptor.h"
#include "platform/winapi/sid.h"

namespace dokan1 {
namespace {

const std::vector<uint8_t> kOwner = winapi::UnixUserSid(1000);
const std::vector<uint8_t> kGroup = winapi::UnixGroupSid(100);
const std::vector<uint8_t> kOther = winapi::UnixUserSid(2000);

AccessEntry Allow(const std::vector<uint8_t>& sid, uint32_t mask, uint8_t flags = 0) {
  return {kAccessAllowed, flags, mask, sid};
}
AccessEntry Deny(const std::vector<uint8_t>& sid, uint32_t mask) {
  return {kAccessDenied, 0, mask, sid};
}

TEST(AccessListTest, PackedListsRoundTrip) {
  const std::vector<AccessEntry> entries = {Allow(kOwner, FILE_ALL_ACCESS),
                                            Deny(EveryoneSid(), FILE_WRITE_DATA),
                                            {0x11, 0x2, 0x1, kGroup}};  // a type of another kind
  const std::vector<uint8_t> packed = WriteAccessList(entries);
  // Header, then three entries of 8 bytes and a 16-byte (or 12-byte) SID.
  EXPECT_EQ(packed.size(), 8u + 24 + 20 + 24);
  EXPECT_EQ(packed[0], 2);
  EXPECT_EQ(packed[2] | packed[3] << 8, static_cast<int>(packed.size()));
  EXPECT_EQ(packed[4], 3);
  EXPECT_EQ(ReadAccessList(packed), entries);
  EXPECT_EQ(ReadAccessList(WriteAccessList({})), std::vector<AccessEntry>());

  // Through a descriptor, next to an owner and a group.
  const auto descriptor = SecurityDescriptor(kOwner, kGroup, packed);
  EXPECT_EQ(ReadAccessListPart(descriptor), packed);
  EXPECT_EQ(ReadOwnerAndGroup(descriptor).group, kGroup);
  EXPECT_EQ(ReadAccessListPart(OwnerAndGroupDescriptor(kOwner, kGroup)), std::nullopt);
}

TEST(AccessListTest, MalformedListsGiveNothing) {
  const std::vector<uint8_t> good = WriteAccessList({Allow(kOwner, FILE_GENERIC_READ)});
  std::vector<std::vector<uint8_t>> cases;
  cases.push_back({});
  cases.emplace_back(good.begin(), good.begin() + 7);  // shorter than its header
  auto revision = good;
  revision[0] = 1;
  cases.push_back(revision);
  auto too_big = good;
  too_big[2] = static_cast<uint8_t>(good.size() + 1);  // claims more than there is
  cases.push_back(too_big);
  auto count = good;
  count[4] = 2;  // an entry more than the list holds
  cases.push_back(count);
  auto entry_size = good;
  entry_size[10] = 4;  // an entry smaller than its own header
  cases.push_back(entry_size);
  auto sid = good;
  sid[17] = 15;  // a SID with more sub-authorities than the entry holds
  cases.push_back(sid);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ReadAccessList(cases[i]), std::nullopt) << i;
  }
}

TEST(AccessListTest, ModesFromLists) {
  struct Case {
    const char* what;
    std::vector<AccessEntry> entries;
    mode_t mode;
  };
  const Case cases[] = {
      {"nothing granted", {}, 0},
      {"full access for the owner", {Allow(kOwner, FILE_ALL_ACCESS)}, 0700},
      {"the data rights of each kind",
       {Allow(kOwner, FILE_READ_DATA | FILE_WRITE_DATA), Allow(kGroup, FILE_EXECUTE),
        Allow(EveryoneSid(), FILE_READ_DATA)},
       0614},
      {"generic rights",
       {Allow(kOwner, 0x10000000), Allow(kGroup, 0x80000000 | 0x20000000),
        Allow(EveryoneSid(), 0x40000000)},
       0752},
      {"the first entry decides",
       {Deny(kOwner, FILE_WRITE_DATA), Allow(kOwner, FILE_ALL_ACCESS)}, 0500},
      {"a later denial is too late",
       {Allow(kOwner, FILE_ALL_ACCESS), Deny(kOwner, FILE_WRITE_DATA)}, 0700},
      {"entries for children only do not count",
       {Allow(kOwner, FILE_ALL_ACCESS, kInheritOnly)}, 0},
      {"other users do not count", {Allow(kOther, FILE_ALL_ACCESS)}, 0},
      {"attribute rights alone are no data rights",
       {Allow(kOwner, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE)}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModeFromAccessList(c.entries, kOwner, kGroup), c.mode) << c.what;
  }
}

TEST(AccessListTest, ListsForModesKeepOtherEntries) {
  const AccessEntry foreign = Allow(kOther, FILE_GENERIC_READ);
  const std::vector<AccessEntry> before = {Allow(kOwner, FILE_ALL_ACCESS), foreign,
                                           Deny(EveryoneSid(), FILE_ALL_ACCESS)};
  for (mode_t mode = 0; mode <= 0777; ++mode) {
    const auto entries = AccessListForMode(before, mode, kOwner, kGroup);
    ASSERT_EQ(ModeFromAccessList(entries, kOwner, kGroup), mode) << std::oct << mode;
    ASSERT_EQ(entries.back(), foreign);
    ASSERT_EQ(ReadAccessList(WriteAccessList(entries)), entries);
  }
  // A new owner keeps the old owner's rights.
  std::vector<AccessEntry> moved = AccessListForMode({}, 0750, kOwner, kGroup);
  MoveAccess(moved, kOwner, kOther);
  EXPECT_EQ(ModeFromAccessList(moved, kOther, kGroup), 0750u);
  EXPECT_EQ(ModeFromAccessList(moved, kOwner, kGroup), 0050u);
}

TEST(AccessListTest, AListNeverOutgrowsItsSizeField) {
  std::vector<AccessEntry> many(5000, Allow(kOther, FILE_GENERIC_READ));
  const std::vector<uint8_t> packed = WriteAccessList(many);
  EXPECT_LE(packed.size(), 0xFFFFu);
  const auto read = ReadAccessList(packed);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), (0xFFFFu - 8) / 24);  // 8-byte headers and 16-byte SIDs
}

}  // namespace
}  // namespace dokan1
