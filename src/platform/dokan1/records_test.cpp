// The records keep the order and widths callers build them with.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/dokan1/dokan.h"

namespace dokan1 {
namespace {

// Offsets are exact up to MountPoint. The fields behind it are held by order and by their distance
// from Timeout, so the test does not fix where Timeout itself lies. The distances also give
// widths: 2 bytes from Version to ThreadCount, 4 from Timeout to AllocationUnitSize.
TEST(RecordsTest, OptionsLayout) {
  EXPECT_EQ(offsetof(DOKAN_OPTIONS, Version), 0u);
  EXPECT_EQ(offsetof(DOKAN_OPTIONS, ThreadCount), 2u);
  EXPECT_EQ(offsetof(DOKAN_OPTIONS, Options), 4u);
  EXPECT_EQ(offsetof(DOKAN_OPTIONS, GlobalContext), 8u);
  EXPECT_EQ(offsetof(DOKAN_OPTIONS, MountPoint), 16u);
  EXPECT_LT(offsetof(DOKAN_OPTIONS, MountPoint), offsetof(DOKAN_OPTIONS, UNCName));
  EXPECT_LT(offsetof(DOKAN_OPTIONS, UNCName), offsetof(DOKAN_OPTIONS, Timeout));
  EXPECT_EQ(offsetof(DOKAN_OPTIONS, AllocationUnitSize), offsetof(DOKAN_OPTIONS, Timeout) + 4);
  EXPECT_EQ(offsetof(DOKAN_OPTIONS, SectorSize), offsetof(DOKAN_OPTIONS, Timeout) + 8);
}

// Counted from the pointer-sized field at 16: with 8-byte pointers ProcessId is at 24, IsDirectory
// at 28 and WriteToEndOfFile at 33. The flags must stay one byte wide, as a wider one would shift
// those after it.
TEST(RecordsTest, FileInfoLayout) {
  EXPECT_EQ(offsetof(DOKAN_FILE_INFO, Context), 0u);
  EXPECT_EQ(offsetof(DOKAN_FILE_INFO, DokanContext), 8u);
  EXPECT_EQ(offsetof(DOKAN_FILE_INFO, DokanOptions), 16u);
  const size_t pid = offsetof(DOKAN_FILE_INFO, ProcessId);
  EXPECT_EQ(pid, 16 + sizeof(void*));
  EXPECT_EQ(offsetof(DOKAN_FILE_INFO, IsDirectory), pid + 4);
  EXPECT_EQ(offsetof(DOKAN_FILE_INFO, DeleteOnClose), pid + 5);
  EXPECT_EQ(offsetof(DOKAN_FILE_INFO, PagingIo), pid + 6);
  EXPECT_EQ(offsetof(DOKAN_FILE_INFO, SynchronousIo), pid + 7);
  EXPECT_EQ(offsetof(DOKAN_FILE_INFO, Nocache), pid + 8);
  EXPECT_EQ(offsetof(DOKAN_FILE_INFO, WriteToEndOfFile), pid + 9);
}

// The size catches a slot added or dropped, the offsets catch a shift that leaves the size alone.
// With 8-byte pointers MoveFileW is at 104 and the table takes 200 bytes.
TEST(RecordsTest, OperationsHaveTwentyFiveSlotsInOrder) {
  EXPECT_EQ(sizeof(DOKAN_OPERATIONS), 25 * sizeof(void*));
  const size_t slot = sizeof(void*);
  EXPECT_EQ(offsetof(DOKAN_OPERATIONS, ZwCreateFile), 0 * slot);
  EXPECT_EQ(offsetof(DOKAN_OPERATIONS, FindFilesWithPattern), 8 * slot);
  EXPECT_EQ(offsetof(DOKAN_OPERATIONS, MoveFileW), 13 * slot);
  EXPECT_EQ(offsetof(DOKAN_OPERATIONS, GetVolumeInformationW), 19 * slot);
  EXPECT_EQ(offsetof(DOKAN_OPERATIONS, Mounted), 20 * slot);
  EXPECT_EQ(offsetof(DOKAN_OPERATIONS, Unmounted), 21 * slot);
  EXPECT_EQ(offsetof(DOKAN_OPERATIONS, GetFileSecurityW), 22 * slot);
  EXPECT_EQ(offsetof(DOKAN_OPERATIONS, FindStreams), 24 * slot);
}

TEST(RecordsTest, WindowsRecords) {
  EXPECT_EQ(sizeof(FILETIME), 8u);
  EXPECT_EQ(sizeof(BY_HANDLE_FILE_INFORMATION), 52u);
  EXPECT_EQ(offsetof(BY_HANDLE_FILE_INFORMATION, nFileSizeHigh), 32u);
  EXPECT_EQ(offsetof(BY_HANDLE_FILE_INFORMATION, nFileIndexLow), 48u);
  EXPECT_EQ(offsetof(WIN32_FIND_DATAW, dwReserved0), 36u);
  EXPECT_EQ(offsetof(WIN32_FIND_DATAW, cFileName), 44u);
  // A name is 260 units of 2 bytes, so this field starts at 44 + 520 = 564. Linux's 4-byte wchar_t
  // would put it elsewhere.
  EXPECT_EQ(offsetof(WIN32_FIND_DATAW, cAlternateFileName), 44u + 2 * 260);
  EXPECT_EQ(sizeof(WIN32_FIND_DATAW), 592u);
}

}  // namespace
}  // namespace dokan1
