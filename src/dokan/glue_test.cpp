#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dokan/handlers.h"
#include "dokan/nt_status.h"
#include "dokan/records.h"
#include "dokan/tables.h"
#include "dokan/testing/scripted_file_system.h"
#include "dokan/winacl/process_identity.h"

namespace dokan {
namespace {

// A file that answers every operation with `answer` and counts closes.
class ScriptedFile : public File {
 public:
  base::Error CanDeleteDirectory(const base::Context&, const FileInfo&) override { return answer; }
  base::Error CanDeleteFile(const base::Context&, const FileInfo&) override { return answer; }
  void Cleanup(const base::Context&, const FileInfo&) override {}
  void CloseFile(const base::Context&, const FileInfo&) override { ++closes; }
  base::Error FindFiles(const base::Context&, const FileInfo&, const std::string&,
                        const FindEntry& fill) override {
    for (const NamedStat& e : entries) TARN_RETURN_IF_ERROR(fill(e));
    return answer;
  }
  base::Error FlushFileBuffers(const base::Context&, const FileInfo&) override { return answer; }
  std::pair<std::optional<Stat>, base::Error> GetFileInformation(const base::Context&,
                                                                 const FileInfo&) override {
    return {stat, answer};
  }
  base::Error GetFileSecurity(const base::Context&, const FileInfo&, winacl::SecurityInformation si,
                              winacl::SecurityDescriptor& sd) override {
    winacl::WriteDriveSecurity(winacl::CurrentProcessIdentity(), si, sd);
    return answer;
  }
  base::Error LockFile(const base::Context&, const FileInfo&, int64_t, int64_t) override { return answer; }
  std::pair<int, base::Error> ReadFile(const base::Context&, const FileInfo&, std::span<uint8_t> b,
                                       int64_t) override {
    return {static_cast<int>(b.size() / 2), read_error};
  }
  base::Error SetAllocationSize(const base::Context&, const FileInfo&, int64_t) override { return answer; }
  base::Error SetEndOfFile(const base::Context&, const FileInfo&, int64_t) override { return answer; }
  base::Error SetFileAttributes(const base::Context&, const FileInfo&, FileAttribute) override { return answer; }
  base::Error SetFileSecurity(const base::Context&, const FileInfo&, winacl::SecurityInformation,
                              winacl::SecurityDescriptor&) override {
    return NtStatus(STATUS_ACCESS_DENIED);
  }
  base::Error SetFileTime(const base::Context&, const FileInfo&, base::Time, base::Time,
                          base::Time) override {
    return answer;
  }
  base::Error UnlockFile(const base::Context&, const FileInfo&, int64_t, int64_t) override { return answer; }
  std::pair<int, base::Error> WriteFile(const base::Context&, const FileInfo&,
                                        std::span<const uint8_t> b, int64_t) override {
    return {static_cast<int>(b.size()), answer};
  }

  base::Error answer;
  base::Error read_error;
  std::optional<Stat> stat;
  std::vector<NamedStat> entries;
  int closes = 0;
};

class GlueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WireOperations(ops_, true);
    fs_ = std::make_shared<testing::ScriptedFileSystem>();
    slot_ = fsTableStore(fs_, std::make_shared<ErrorQueue>(2));
    options_.GlobalContext = slot_;
    fi_.DokanOptions = &options_;
  }
  void TearDown() override { fsTableFree(slot_); }

  // Opens `file` through the create handler; returns the status.
  NTSTATUS Create(std::shared_ptr<File> file, base::Error err = {}) {
    fs_->create = CreateResult{std::move(file), false, std::move(err)};
    return ops_.ZwCreateFile(u"\\a", nullptr, 0, 0, 0, 1, 0, &fi_);
  }
  void Close() { ops_.CloseFile(u"\\a", &fi_); }

  DOKAN_OPERATIONS ops_{};
  DOKAN_OPTIONS options_{};
  DOKAN_FILE_INFO fi_{};
  std::shared_ptr<testing::ScriptedFileSystem> fs_;
  uint32_t slot_ = 0;
};

TEST_F(GlueTest, HandlesStartAtOneAndSkipZeroAndLiveHandles) {
  SetHandleCounterForTesting(0);
  auto file = std::make_shared<ScriptedFile>();
  ASSERT_EQ(Create(file), 0);
  EXPECT_EQ(fi_.Context, 1u);
  EXPECT_EQ(fs_->handles_during_create, 0u);
  EXPECT_EQ(fsTableGetFileCount(slot_), 1u);
  const uint32_t live = 1;

  SetHandleCounterForTesting(0xFFFFFFFE);
  DOKAN_FILE_INFO first = fi_;
  ASSERT_EQ(Create(file), 0);
  EXPECT_EQ(fi_.Context, 0xFFFFFFFFu);
  DOKAN_FILE_INFO second = fi_;
  ASSERT_EQ(Create(file), 0);
  EXPECT_EQ(fi_.Context, 2u);  // past 0 and past the live handle 1
  EXPECT_NE(fi_.Context, live);

  Close();
  EXPECT_EQ(fi_.Context, 0u);
  fi_ = second;
  Close();
  fi_ = first;
  fi_.Context = live;
  Close();
  EXPECT_EQ(fsTableGetFileCount(slot_), 0u);
  EXPECT_EQ(file->closes, 3);
  EXPECT_EQ(fs_->cancels, 6);  // every handler cancels its context
}

TEST_F(GlueTest, FailedCreateKeepsNoHandleAndClosesTheFile) {
  auto file = std::make_shared<ScriptedFile>();
  EXPECT_EQ(static_cast<uint32_t>(Create(file, NtStatus(STATUS_OBJECT_NAME_COLLISION))),
            STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(fi_.Context, 0u);
  EXPECT_EQ(file->closes, 1);
  EXPECT_EQ(fsTableGetFileCount(slot_), 0u);
}

TEST_F(GlueTest, UnknownHandleAnswersAccessDeniedThroughTheStandByFile) {
  fi_.Context = 0x7777;
  uint32_t n = 99;
  uint8_t buf[8];
  EXPECT_EQ(static_cast<uint32_t>(ops_.ReadFile(u"\\gone", buf, 8, &n, 0, &fi_)), STATUS_ACCESS_DENIED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(static_cast<uint32_t>(ops_.FlushFileBuffers(u"\\gone", &fi_)), STATUS_ACCESS_DENIED);
  uint32_t si = 1, needed = 0;
  EXPECT_EQ(static_cast<uint32_t>(ops_.GetFileSecurityW(u"\\gone", &si, buf, 8, &needed, &fi_)),
            STATUS_ACCESS_DENIED);
  ASSERT_EQ(fs_->printed.size(), 3u);
  EXPECT_EQ(fs_->printed[0], "INVALID FILE: ReadFile \"\\\\gone\"");
  EXPECT_EQ(fs_->printed[2], "INVALID FILE: GetFileSecurity \"\\\\gone\"");
  EXPECT_EQ(ops_.SetFileSecurityW(u"\\gone", &si, buf, 8, &fi_), 0);
}

TEST_F(GlueTest, ErrorsReachTheLibraryAsStatuses) {
  struct Case {
    base::Error err;
    uint32_t want;
  };
  const Case cases[] = {
      {{}, 0},
      {NtStatus(STATUS_OBJECT_NAME_NOT_FOUND), STATUS_OBJECT_NAME_NOT_FOUND},
      {NtStatus(STATUS_ACCESS_DENIED), STATUS_ACCESS_DENIED},
      // Any other error failed without saying it was a refusal.
      {base::Wrap(NtStatus(STATUS_OBJECT_NAME_NOT_FOUND)), STATUS_UNEXPECTED_IO_ERROR},
      {base::NewError("NTSTATUS=c0000034"), STATUS_UNEXPECTED_IO_ERROR},
      {base::NewError("anything"), STATUS_UNEXPECTED_IO_ERROR},
  };
  auto file = std::make_shared<ScriptedFile>();
  ASSERT_EQ(Create(file), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.Message());
    EXPECT_EQ(errToNT(c.err), c.want);
    file->answer = c.err;
    EXPECT_EQ(static_cast<uint32_t>(ops_.SetEndOfFile(u"\\a", 5, &fi_)), c.want);
    EXPECT_EQ(static_cast<uint32_t>(ops_.DeleteFileW(u"\\a", &fi_)), c.want);
  }
  EXPECT_EQ(NtStatus(0xc0000034).Message(), "NTSTATUS=c0000034");
  EXPECT_EQ(NtStatus(0x5).Message(), "NTSTATUS=5");

  // End of file on a read is success with the bytes read.
  file->read_error = base::EndOfStream();
  uint8_t buf[10];
  uint32_t n = 0;
  EXPECT_EQ(ops_.ReadFile(u"\\a", buf, 10, &n, 0, &fi_), 0);
  EXPECT_EQ(n, 5u);
  Close();
}

TEST_F(GlueTest, FileInformationCopy) {
  auto file = std::make_shared<ScriptedFile>();
  ASSERT_EQ(Create(file), 0);
  struct Case {
    uint32_t links;
    uint32_t want_links;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
    Stat st;
    st.FileSize = 0x100000002;
    st.FileIndex = 0x300000004;
    st.FileAttributes = 0x20;
    st.VolumeSerialNumber = 9;
    st.NumberOfLinks = c.links;
    st.LastWrite = base::Time::FromUnix(0);
    file->stat = st;
    file->answer = base::NewError("late");  // a Stat with an error is still copied
    BY_HANDLE_FILE_INFORMATION out{};
    EXPECT_EQ(static_cast<uint32_t>(ops_.GetFileInformation(u"\\a", &out, &fi_)), STATUS_UNEXPECTED_IO_ERROR);
    EXPECT_EQ(out.nNumberOfLinks, c.want_links);
    EXPECT_EQ(out.nFileSizeHigh, 1u);
    EXPECT_EQ(out.nFileSizeLow, 2u);
    EXPECT_EQ(out.nFileIndexHigh, 3u);
    EXPECT_EQ(out.nFileIndexLow, 4u);
    EXPECT_EQ(out.dwVolumeSerialNumber, 9u);
    // 1970-01-01 is 116444736000000000 intervals after 1601-01-01.
    EXPECT_EQ(uint64_t{out.ftLastWriteTime.dwHighDateTime} << 32 | out.ftLastWriteTime.dwLowDateTime,
              116444736000000000ull);
  }
  Close();
}

std::vector<std::u16string> g_listed;
int g_room = 0;
int Fill(WIN32_FIND_DATAW* data, DOKAN_FILE_INFO*) {
  if (g_room-- <= 0) return 1;
  g_listed.emplace_back(data->cFileName);
  g_listed.emplace_back(data->cAlternateFileName);
  return 0;
}

TEST_F(GlueTest, ListingNamesFollowTheBufferRule) {
  auto file = std::make_shared<ScriptedFile>();
  ASSERT_EQ(Create(file), 0);
  NamedStat fits, too_long, plain;
  fits.Name = std::string(258, 'a');
  fits.ShortName = "AAAAAA~1";
  too_long.Name = std::string(259, 'b');
  plain.Name = "c";
  file->entries = {fits, too_long, plain};
  g_listed.clear();
  g_room = 3;
  EXPECT_EQ(ops_.FindFiles(u"\\", Fill, &fi_), 0);
  ASSERT_EQ(g_listed.size(), 6u);
  EXPECT_EQ(g_listed[0].size(), 258u);
  EXPECT_EQ(g_listed[1], u"AAAAAA~1");
  EXPECT_EQ(g_listed[2], u"");
  EXPECT_EQ(g_listed[3], u"");  // no short name left over from the entry before
  EXPECT_EQ(g_listed[4], u"c");

  // A full buffer ends the listing with "Find out of space", which is not a status.
  g_room = 1;
  EXPECT_EQ(static_cast<uint32_t>(ops_.FindFilesWithPattern(u"\\", u"*", Fill, &fi_)),
            STATUS_UNEXPECTED_IO_ERROR);
  WIN32_FIND_DATAW data{};
  g_room = 0;
  EXPECT_EQ(FillFindEntry(plain, data, Fill, &fi_).Message(), "Find out of space");
  Close();
}

TEST(BufferRuleTest, UnitsNeedRoomForTheTerminator) {
  struct Case {
    std::string text;
    size_t units;
    bool ok;
    std::u16string want;
  };
  const Case cases[] = {
      {"TARN", 5, false, u""}, {"TARN", 6, true, u"TARN"}, {"", 1, false, u""},
      {"", 2, true, u""},     {"\xff", 8, false, u""},
  };
  for (const Case& c : cases) {
    char16_t buf[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    EXPECT_EQ(WriteUtf16Buffer(c.text, buf, c.units), c.ok) << c.text << " " << c.units;
    EXPECT_EQ(std::u16string(buf), c.want);
  }
  EXPECT_FALSE(WriteUtf16Buffer("x", nullptr, 4));
}

TEST_F(GlueTest, VolumeSpaceAndSecurityAnswers) {
  uint64_t avail = 0, total = 0;
  EXPECT_EQ(ops_.GetDiskFreeSpaceW(&avail, &total, nullptr, &fi_), 0);
  EXPECT_EQ(avail, 1u);
  EXPECT_EQ(total, 2u);
  char16_t name[16], fsname[3];
  uint32_t serial = 0, maxc = 0, flags = 0;
  EXPECT_EQ(ops_.GetVolumeInformationW(name, 16, &serial, &maxc, &flags, fsname, 3, &fi_), 0);
  EXPECT_EQ(std::u16string(name), u"TARN");
  EXPECT_EQ(std::u16string(fsname), u"");  // too short
  EXPECT_EQ(flags, 0x187u);

  auto file = std::make_shared<ScriptedFile>();
  ASSERT_EQ(Create(file), 0);
  uint32_t si = 0x7, needed = 0;
  uint8_t small[10];
  EXPECT_EQ(static_cast<uint32_t>(ops_.GetFileSecurityW(u"\\a", &si, small, 10, &needed, &fi_)),
            STATUS_BUFFER_OVERFLOW);
  std::vector<uint8_t> big(needed);
  EXPECT_EQ(ops_.GetFileSecurityW(u"\\a", &si, big.data(), needed, &needed, &fi_), 0);
  EXPECT_EQ(needed, big.size());
  Close();
}

}  // namespace
}  // namespace dokan
