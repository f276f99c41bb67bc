// How Linux requests become Dokan arguments, and Dokan answers errno values.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dokan1/create_request.h"
#include "platform/dokan1/dokan.h"
#include "platform/dokan1/file_stat.h"
#include "platform/dokan1/paths.h"
#include "platform/dokan1/status.h"

namespace dokan1 {
namespace {

constexpr uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr uint32_t kFileOptions = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;

TEST(MappingTest, OpenFlagsGiveDispositionsAndRights) {
  struct Case {
    int flags;
    uint32_t access;
    uint32_t disposition;
    uint32_t options;
    uint32_t attributes;
  };
  const Case cases[] = {
      {O_RDONLY, FILE_GENERIC_READ, FILE_OPEN, kFileOptions, 0},
      {O_WRONLY, FILE_GENERIC_WRITE, FILE_OPEN, kFileOptions, 0},
      {O_RDWR, FILE_GENERIC_READ | FILE_GENERIC_WRITE, FILE_OPEN, kFileOptions, 0},
      {O_WRONLY | O_APPEND, FILE_GENERIC_WRITE, FILE_OPEN, kFileOptions, 0},
      {O_WRONLY | O_TRUNC, FILE_GENERIC_WRITE, FILE_OVERWRITE, kFileOptions, 0},
      {O_WRONLY | O_CREAT, FILE_GENERIC_WRITE, FILE_OPEN_IF, kFileOptions, FILE_ATTRIBUTE_NORMAL},
      {O_WRONLY | O_CREAT | O_TRUNC, FILE_GENERIC_WRITE, FILE_OVERWRITE_IF, kFileOptions,
       FILE_ATTRIBUTE_NORMAL},
      {O_RDWR | O_CREAT | O_EXCL, FILE_GENERIC_READ | FILE_GENERIC_WRITE, FILE_CREATE,
       kFileOptions, FILE_ATTRIBUTE_NORMAL},
      {O_CREAT | O_EXCL | O_TRUNC, FILE_GENERIC_READ, FILE_CREATE, kFileOptions,
       FILE_ATTRIBUTE_NORMAL},
      {O_RDONLY | O_DIRECT, FILE_GENERIC_READ, FILE_OPEN,
       kFileOptions | FILE_NO_INTERMEDIATE_BUFFERING, 0},
      {O_WRONLY | O_SYNC, FILE_GENERIC_WRITE, FILE_OPEN, kFileOptions | FILE_WRITE_THROUGH, 0},
      {O_WRONLY | O_DSYNC, FILE_GENERIC_WRITE, FILE_OPEN, kFileOptions | FILE_WRITE_THROUGH, 0},
  };
  for (const Case& c : cases) {
    const CreateRequest r = OpenFileRequest(c.flags);
    EXPECT_EQ(r.desired_access, c.access | SYNCHRONIZE) << std::hex << c.flags;
    EXPECT_EQ(r.create_disposition, c.disposition) << std::hex << c.flags;
    EXPECT_EQ(r.create_options, c.options) << std::hex << c.flags;
    EXPECT_EQ(r.file_attributes, c.attributes) << std::hex << c.flags;
    EXPECT_EQ(r.share_access, kShareAll);
  }
}

TEST(MappingTest, RequestsWithoutHandles) {
  EXPECT_EQ(DeleteRequest(false).desired_access & DELETE, DELETE);
  EXPECT_EQ(DeleteRequest(false).create_options, FILE_NON_DIRECTORY_FILE);
  EXPECT_EQ(DeleteRequest(true).create_options, FILE_DIRECTORY_FILE);
  EXPECT_EQ(RenameRequest().desired_access & DELETE, DELETE);
  EXPECT_EQ(MakeDirectoryRequest().create_disposition, FILE_CREATE);
  EXPECT_TRUE(MakeDirectoryRequest().create_options & FILE_DIRECTORY_FILE);
  EXPECT_TRUE(ListDirectoryRequest().create_options & FILE_DIRECTORY_FILE);
  EXPECT_EQ(QueryRequest().desired_access, FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE);
  EXPECT_EQ(TruncateRequest().desired_access & FILE_WRITE_DATA, FILE_WRITE_DATA);
  EXPECT_TRUE(WriteOwnerRequest().desired_access & WRITE_OWNER);
  for (const CreateRequest& r : {QueryRequest(), RenameRequest(), WriteAttributesRequest(),
                                 TruncateRequest(), DeleteRequest(true)}) {
    EXPECT_EQ(r.create_disposition, FILE_OPEN);  // none of them creates
  }
}

TEST(MappingTest, StatusesGiveErrnoValues) {
  struct Case {
    NTSTATUS status;
    int err;
  };
  const Case cases[] = {
      {STATUS_ACCESS_DENIED, EACCES},         {STATUS_OBJECT_NAME_NOT_FOUND, ENOENT},
      {STATUS_OBJECT_PATH_NOT_FOUND, ENOENT}, {STATUS_OBJECT_NAME_COLLISION, EEXIST},
      {STATUS_NOT_A_DIRECTORY, ENOTDIR},      {STATUS_FILE_IS_A_DIRECTORY, EISDIR},
      {STATUS_NOT_SAME_DEVICE, EXDEV},        {STATUS_DIRECTORY_NOT_EMPTY, ENOTEMPTY},
      {STATUS_INVALID_PARAMETER, EINVAL},     {STATUS_DISK_FULL, ENOSPC},
      {STATUS_NOT_IMPLEMENTED, EOPNOTSUPP},   {STATUS_BUFFER_OVERFLOW, EIO},
      {STATUS_NOT_SUPPORTED, EOPNOTSUPP},     {STATUS_FILE_TOO_LARGE, EFBIG},
      {STATUS_DISK_QUOTA_EXCEEDED, EDQUOT},   {STATUS_IO_TIMEOUT, ETIMEDOUT},
      {STATUS_DEVICE_DATA_ERROR, EIO},        {STATUS_UNEXPECTED_IO_ERROR, EIO},
      {static_cast<NTSTATUS>(0xC0000001), EIO},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrnoFromNtStatus(c.status), c.err) << std::hex << c.status;
    EXPECT_FALSE(NtSuccess(c.status));
  }
  EXPECT_TRUE(NtSuccess(STATUS_SUCCESS));
  EXPECT_TRUE(NtSuccess(0x00000103));  // informational codes succeed
  char text[11];
  EXPECT_STREQ(NtStatusText(STATUS_OBJECT_NAME_NOT_FOUND, text), "0xc0000034");
}

TEST(MappingTest, StatusesTheLibraryDoesNotKnowAreTold) {
  struct Case {
    NTSTATUS status;
    int err;
    bool known;
  };
  const Case cases[] = {
      {STATUS_FILE_TOO_LARGE, EFBIG, true},
      {STATUS_DISK_FULL, ENOSPC, true},
      {STATUS_INTERNAL_ERROR, EIO, true},
      {STATUS_BUFFER_OVERFLOW, EIO, true},
      {STATUS_DEVICE_DATA_ERROR, EIO, true},
      {STATUS_UNEXPECTED_IO_ERROR, EIO, true},
      {static_cast<NTSTATUS>(0xC0000001), EIO, false},
      {static_cast<NTSTATUS>(0xC0DE0042), EIO, false},
      {static_cast<NTSTATUS>(0x80000001), EIO, false},  // an unknown warning fails too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrnoFromNtStatus(c.status), c.err) << std::hex << c.status;
    EXPECT_EQ(IsKnownNtStatus(c.status), c.known) << std::hex << c.status;
  }
  EXPECT_TRUE(IsKnownNtStatus(STATUS_SUCCESS));
  EXPECT_TRUE(IsKnownNtStatus(0x00000103));  // every success is one
}

TEST(MappingTest, ChildPaths) {
  struct Case {
    std::u16string directory;
    std::string name;
    int result;
    std::u16string path;
  };
  const Case cases[] = {
      {u"\\", "a", 0, u"\\a"},
      {u"\\d\\e", "caf\xc3\xa9", 0, u"\\d\\e\\caf\u00e9"},
      {u"\\d", "back\\slash", -EINVAL, u""},
      {u"\\d", "bad\xff", -EILSEQ, u""},
  };
  for (const Case& c : cases) {
    std::u16string path;
    EXPECT_EQ(ChildPath(c.directory, c.name, &path), c.result) << c.name;
    EXPECT_EQ(path, c.path) << c.name;
  }
}

TEST(MappingTest, CombinedRequestsGrantEveryRight) {
  const CreateRequest both = Combine(TruncateRequest(), WriteOwnerRequest());
  EXPECT_EQ(both.desired_access & (FILE_WRITE_DATA | WRITE_OWNER), FILE_WRITE_DATA | WRITE_OWNER);
  EXPECT_EQ(both.create_options, TruncateRequest().create_options);
  EXPECT_EQ(both.create_disposition, FILE_OPEN);
  EXPECT_TRUE(WritePermissionsRequest().desired_access & WRITE_DAC);
}

TEST(MappingTest, PathsCarryOverExactlyOrNotAtAll) {
  struct Case {
    const char* linux_path;
    int result;
    std::u16string windows_path;
  };
  const Case cases[] = {
      {"/", 0, u"\\"},
      {"/a", 0, u"\\a"},
      {"/dir/file.txt", 0, u"\\dir\\file.txt"},
      {"/\xf0\x9f\x98\x80/\xc3\xa9", 0, u"\\\xd83d\xde00\\\u00e9"},
      {"/bad\xff", -EILSEQ, u""},
      {"/a\\b", -EINVAL, u""},
  };
  for (const Case& c : cases) {
    std::u16string out;
    EXPECT_EQ(WindowsPath(c.linux_path, &out), c.result) << c.linux_path;
    if (c.result == 0) {
      EXPECT_EQ(out, c.windows_path) << c.linux_path;
    }
  }

  std::string name;
  EXPECT_TRUE(LinuxName(u"\xd83d\xde00.txt", &name));
  EXPECT_EQ(name, "\xf0\x9f\x98\x80.txt");
  for (std::u16string bad : {u"", u".", u"..", u"a/b", u"x\xd800"}) {
    EXPECT_FALSE(LinuxName(bad, &name));
  }
}

TEST(MappingTest, RebasingOpenPaths) {
  struct Case {
    std::u16string path;
    bool moved;
    std::u16string result;
  };
  const Case cases[] = {
      {u"\\a", true, u"\\z"},
      {u"\\a\\b", true, u"\\z\\b"},
      {u"\\ab", false, u"\\ab"},
      {u"\\b\\a", false, u"\\b\\a"},
  };
  for (Case c : cases) {
    EXPECT_EQ(RebasePath(c.path, u"\\a", u"\\z"), c.moved);
    EXPECT_EQ(c.path, c.result);
  }
}

TEST(MappingTest, FileInformationAsStat) {
  BY_HANDLE_FILE_INFORMATION info = {};
  info.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  info.nFileSizeHigh = 1;
  info.nFileSizeLow = 5;
  // 2023-11-14T22:13:20.5Z
  const uint64_t t = 116444736000000000ull + 1700000000ull * 10000000 + 5000000;
  info.ftLastWriteTime = {static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
  struct stat st = {};
  StatFromInformation(info, 4096, &st);
  EXPECT_EQ(st.st_mode, S_IFREG | 0644u);
  EXPECT_EQ(st.st_size, (int64_t{1} << 32) + 5);
  EXPECT_EQ(st.st_nlink, 1u);  // 0 links is shown as 1
  EXPECT_EQ(st.st_blocks, ((int64_t{1} << 32) + 5 + 511) / 512);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
  EXPECT_EQ(st.st_atim.tv_sec, 0);  // no time given
  EXPECT_EQ(FileTimeFromTimespec(st.st_mtim).dwLowDateTime, static_cast<uint32_t>(t));

  EXPECT_EQ(ModeFromAttributes(FILE_ATTRIBUTE_DIRECTORY), S_IFDIR | 0755u);
  EXPECT_EQ(ModeFromAttributes(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY),
            S_IFDIR | 0555u);
  EXPECT_EQ(ModeFromAttributes(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL), S_IFREG | 0444u);
  EXPECT_EQ(ModeFromAttributes(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
            S_IFDIR | 0755u);
}

}  // namespace
}  // namespace dokan1
