#include "libdokan/fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "dokan/library.h"
#include "dokan/nt_status.h"
#include "libdokan/placeholders.h"
#include "libdokan/special_files.h"
#include "libdokan/testing/status_of.h"
#include "libob/errors/login_errors.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/replay.h"
#include "libtarn/errors/errors.h"
#include "logger/tags.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"
#include "platform/dokan1/dokan.h"
#include "platform/winapi/token.h"

namespace libdokan {
namespace {

using testing::StatusOf;

// The requester the library reports; the process user unless a test says otherwise.
uint32_t g_requestor_uid = 0;
// Reads the uid at each call, so a test switches user by assigning g_requestor_uid before the
// request. The group stays that of the process, which leaves the uid as the one difference.
void* RequestorToken(DOKAN_FILE_INFO*) { return winapi::NewUnixToken(g_requestor_uid, getegid()); }

// Stands in for a folder list and records what FS passes to it. The lock is needed because
// userChanged also comes from the status loop's thread while the test's own thread opens paths.
class FakeList : public FolderList {
 public:
  using FolderList::FolderList;
  OpenResult open(const base::Context&, openContext& oc, PathView path) override {
    std::lock_guard lock(mu);
    // Copies the components, since the view refers to a path split for this one request and the
    // test compares them after the open has returned.
    opened.emplace_back(path.begin(), path.end());
    uppercase.push_back(oc.isUppercasePath);
    return {std::make_shared<EmptyFolder>(), true, next_error};
  }
  void userChanged(const base::Context&, const std::string& o, const std::string& n) override {
    std::lock_guard lock(mu);
    changes.push_back(o + ">" + n);
    // Set after the change is recorded, so whoever wakes on it finds the entry in place.
    told.Set();
  }
  std::mutex mu;
  std::vector<std::vector<std::string>> opened;
  std::vector<bool> uppercase;
  std::vector<std::string> changes;
  base::Error next_error;
  base::Event told;
};

using NullSink = logger::testing::QuietSink;

// Fixture with one FS per test. FS holds a plain pointer to clock_, and the quota callback reads
// quota_ through the fixture, so a test changes either one simply by writing to the member.
class FSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that play another user leave the global changed; each test starts again as the process
    // user.
    g_requestor_uid = geteuid();
    dokan::SetEntryPointsForTesting({nullptr, RequestorToken, nullptr});
    FSParts parts;
    parts.log = std::make_shared<logger::TestLogger>(std::make_shared<NullSink>());
    // The first status names the user; the test drives every later update.
    parts.status = [](const base::Context&) { return libfs::StatusAnswer{{"alice", {}}, {}, {}}; };
    parts.quota = [this](const base::Context&, base::Duration bg, base::Duration block) {
      // Checked on every quota query: FS must accept an answer with a background tolerance of 5 s
      // and a blocking tolerance of 10 s.
      EXPECT_EQ(bg, base::kSecond * 5);
      EXPECT_EQ(block, base::kSecond * 10);
      return quota_;
    };
    parts.makeFolderList = [this](FS& fs, tlf::Type t) {
      auto list = std::make_shared<FakeList>(fs, t);
      lists_[t] = list;
      return list;
    };
    parts.clock = &clock_;
    // Has to come before parts is moved into NewFS, because it fills in the special names that the
    // tests open, such as the error text.
    InstallSpecialFiles(parts);
    base::Result<std::shared_ptr<FS>> fs = FS::NewFS(base::Context::Background(), std::move(parts));
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    fs_ = *fs;
    // The status loop's first pass is over once both lists are told the user
    // (the public one first).
    ASSERT_TRUE(lists_[tlf::Type::Public]->told.WaitFor(std::chrono::seconds(60)));
    ASSERT_TRUE(lists_[tlf::Type::Private]->told.WaitFor(std::chrono::seconds(60)));
  }
  // Drops the FS first, while the clock, the quota and the replaced entry points it may still use
  // are in place.
  void TearDown() override {
    fs_.reset();
    dokan::SetEntryPointsForTesting({});
  }

  // Opens a path as the library would. The request record is a member because FileInfo points to
  // it, and tests go on using it for calls on the opened file. With options 0 the caller accepts a
  // file or a directory.
  OpenResult Open(const char16_t* path, uint32_t options = 0) {
    raw_ = DOKAN_FILE_INFO{};
    dokan::CreateData cd;
    cd.CreateOptions = options;
    return fs_->CreateFile(base::Context::Background(), dokan::FileInfo(&raw_, path), cd);
  }
  // Reports the failing services, then ages the report. The order matters: time advanced before
  // the update would not count towards how long the errors have lasted.
  void Fail(const std::map<std::string, base::Error>& failing, base::Duration lasting) {
    fs_->remoteStatus().update(base::Context::Background(), libfs::RemoteStatusView{"alice", failing});
    clock_.Advance(lasting);
  }
  std::vector<std::string> RootListing() {
    OpenResult root = Open(u"\\");
    std::vector<std::string> names;
    EXPECT_TRUE(root.file
                    ->FindFiles(base::Context::Background(), dokan::FileInfo(&raw_, u"\\"), "*",
                                [&](const dokan::NamedStat& e) {
                                  // The slash marks entries whose attributes are exactly those of
                                  // a plain directory, so "private/" and "tarn.error.txt" also
                                  // tell their kinds apart in the expected lists.
                                  names.push_back(e.Name + (e.FileAttributes == 0x10 ? "/" : ""));
                                  return base::Error();
                                })
                    .ok());
    return names;
  }

  base::FakeClock clock_{base::Time::FromUnix(1'700'000'000)};
  QuotaAnswer quota_;
  std::map<tlf::Type, std::shared_ptr<FakeList>> lists_;
  std::shared_ptr<FS> fs_;
  DOKAN_FILE_INFO raw_{};
};

TEST_F(FSTest, OpenRoutesByTheFirstComponent) {
  struct Case {
    const char16_t* path;
    uint32_t options;
    uint32_t want;            // the status, 0 for success
    tlf::Type list;           // the list that must see the rest
    std::vector<std::string> rest;
    bool uppercase;
  };
  const Case cases[] = {
      {u"\\private\\u1\\a", 0, 0, tlf::Type::Private, {"u1", "a"}, false},
      {u"\\PRIVATE\\u1", 0, 0, tlf::Type::Private, {"u1"}, true},
      {u"\\PUBLIC", 0, 0, tlf::Type::Public, {}, true},
      {u"\\team\\t\\", 0, 0, tlf::Type::SingleTeam, {"t", ""}, false},
      {u"\\private\\u1\\a name longer than fits inline\\\\b", 0, 0, tlf::Type::Private,
       {"u1", "a name longer than fits inline", "", "b"}, false},
      {u"\\Private\\u1", 0, dokan::STATUS_OBJECT_NAME_NOT_FOUND, tlf::Type::Unknown, {}, false},
      {u"\\private\\*", 0, dokan::STATUS_OBJECT_NAME_NOT_FOUND, tlf::Type::Unknown, {}, false},
      {u"private", 0, dokan::STATUS_OBJECT_NAME_NOT_FOUND, tlf::Type::Unknown, {}, false},
      {u"\\nothing", 0, dokan::STATUS_OBJECT_NAME_NOT_FOUND, tlf::Type::Unknown, {}, false},
      {u"\\.tarn_nothing", 0, dokan::STATUS_OBJECT_NAME_NOT_FOUND, tlf::Type::Unknown, {}, false},
      {u"\\", FILE_NON_DIRECTORY_FILE, dokan::STATUS_FILE_IS_A_DIRECTORY, tlf::Type::Unknown, {}, false},
      {u"\\.tarn_number_of_handles", FILE_DIRECTORY_FILE, dokan::STATUS_NOT_A_DIRECTORY,
       tlf::Type::Unknown, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dokan::FileInfo(nullptr, c.path).Path());
    // The lists live through the whole table, so records of the previous row must go before the
    // next open.
    for (auto& [t, l] : lists_) l->opened.clear(), l->uppercase.clear();
    OpenResult r = Open(c.path, c.options);
    EXPECT_EQ(StatusOf(r.err), c.want);
    for (auto& [t, l] : lists_) {
      // Rows that expect no list use Unknown, which matches none of them, so every list must then
      // have stayed untouched.
      if (t != c.list) {
        EXPECT_TRUE(l->opened.empty());
        continue;
      }
      ASSERT_EQ(l->opened.size(), 1u);
      EXPECT_EQ(l->opened[0], c.rest);
      EXPECT_EQ(l->uppercase[0], c.uppercase);
    }
  }
  // The empty path is the root too, although "private" without its leading backslash is not found.
  OpenResult root = Open(u"");
  EXPECT_TRUE(root.isDirectory);
  EXPECT_TRUE(root.err.ok());
}

// The list fails with an engine error rather than an NT status, so the translation has to happen
// outside the list.
TEST_F(FSTest, ListFailuresAreMappedToStatuses) {
  lists_[tlf::Type::Private]->next_error = libtarn::NoSuchNameError("u9");
  EXPECT_EQ(StatusOf(Open(u"\\private\\u9").err), dokan::STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(FSTest, ErrorsHideTheListsAndFillTheRoot) {
  EXPECT_EQ(RootListing(), (std::vector<std::string>{"private/", "team/", "public/"}));

  // Errors must last 5 s before they show. At 4 s the root is unchanged and \private still opens;
  // one more second switches the listing. A login error hides private and team but leaves public,
  // whereas the bserver error further down hides all three.
  Fail({{"mdserver", libob::LoginRequiredError()}}, base::kSecond * 4);
  EXPECT_EQ(RootListing(), (std::vector<std::string>{"private/", "team/", "public/"}));
  EXPECT_TRUE(Open(u"\\private").err.ok());
  clock_.Advance(base::kSecond);
  EXPECT_EQ(RootListing(), (std::vector<std::string>{"public/", "tarn.nologin.txt"}));
  EXPECT_EQ(StatusOf(Open(u"\\private").err), dokan::STATUS_ACCESS_DENIED);
  EXPECT_EQ(StatusOf(Open(u"\\team").err), dokan::STATUS_ACCESS_DENIED);
  EXPECT_TRUE(Open(u"\\public").err.ok());
  OpenResult text = Open(u"\\tarn.error.txt");  // either name gives the text
  ASSERT_TRUE(text.err.ok());
  char buf[64] = {};
  auto [n, err] = text.file->ReadFile(base::Context::Background(), dokan::FileInfo(&raw_, nullptr),
                                      {reinterpret_cast<uint8_t*>(buf), sizeof(buf)}, 0);
  // Built from the returned count, 15 bytes here, so a wrong count fails the comparison even when
  // the bytes are right.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "Not logged in\r\n");

  Fail({{"bserver", base::NewError("down")}}, base::kSecond * 5);
  EXPECT_EQ(RootListing(), (std::vector<std::string>{"tarn.error.txt"}));
  EXPECT_EQ(StatusOf(Open(u"\\public").err), dokan::STATUS_ACCESS_DENIED);
}

TEST_F(FSTest, FreeSpace) {
  struct Case {
    const char* name;
    int64_t usage, limit;
    base::Error err;
    bool other_user, failing;
    uint64_t want_free, want_total;
    uint32_t want_status;
  };
  // 10 GiB, reported as both free and total space when the quota is not shown: to another user, or
  // while errors show.
  const uint64_t dummy = uint64_t{10} << 30;
  // Free space is limit minus usage: 1000 - 300 gives 700. With 1500 used the difference is -500,
  // which would turn into a huge number in the unsigned field, hence the clamp to 0.
  const Case cases[] = {
      {"limit - usage", 300, 1000, {}, false, false, 700, 1000, 0},
      {"over quota clamps at 0", 1500, 1000, {}, false, false, 0, 1000, 0},
      {"quota error", 0, 0, libtarn::NoSuchUserError("x"), false, false, 0, 0,
       dokan::STATUS_OBJECT_NAME_NOT_FOUND},
      {"another user", 300, 1000, {}, true, false, dummy, dummy, 0},
      {"errors show", 300, 1000, {}, false, true, dummy, dummy, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quota_ = QuotaAnswer{c.usage, c.limit, c.err};
    g_requestor_uid = c.other_user ? geteuid() + 1 : geteuid();
    // The errors stay in force for later rows, so the failing row has to be the last.
    if (c.failing) Fail({{"bserver", base::NewError("down")}}, base::kSecond * 5);
    raw_ = DOKAN_FILE_INFO{};
    base::Result<dokan::FreeSpace> fs =
        fs_->GetDiskFreeSpace(base::Context::Background(), dokan::FileInfo(&raw_, nullptr));
    EXPECT_EQ(StatusOf(fs.error()), c.want_status);
    if (!fs.ok()) continue;
    EXPECT_EQ(fs->FreeBytesAvailable, c.want_free);
    EXPECT_EQ(fs->TotalNumberOfFreeBytes, c.want_free);
    EXPECT_EQ(fs->TotalNumberOfBytes, c.want_total);
  }
}

TEST_F(FSTest, OtherUsersSeeOnlyTheExplanation) {
  g_requestor_uid = geteuid() + 1;
  OpenResult root = Open(u"\\");
  ASSERT_TRUE(root.err.ok());
  EXPECT_TRUE(root.isDirectory);
  std::vector<dokan::NamedStat> entries;
  // The pattern x* does not match the file's name, yet the entry is expected: this root lists its
  // one file whatever the pattern.
  ASSERT_TRUE(root.file
                  ->FindFiles(base::Context::Background(), dokan::FileInfo(&raw_, u"\\"), "x*",
                              [&](const dokan::NamedStat& e) {
                                entries.push_back(e);
                                return base::Error();
                              })
                  .ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "tarn.access.denied.for.other.windows.users.txt");
  EXPECT_EQ(entries[0].FileSize, 65);
  EXPECT_EQ(entries[0].FileAttributes, 0x81u);

  OpenResult file = Open(u"\\tarn.access.denied.for.other.windows.users.txt");
  ASSERT_TRUE(file.err.ok());
  EXPECT_EQ(file.file->GetFileInformation(base::Context::Background(), dokan::FileInfo(&raw_, nullptr))
                .first->FileSize,
            65);
  EXPECT_EQ(StatusOf(Open(u"\\private").err), dokan::STATUS_ACCESS_DENIED);
  for (auto& [t, l] : lists_) EXPECT_TRUE(l->opened.empty());
}

TEST_F(FSTest, VolumeContextsAndUserChanges) {
  base::Result<dokan::VolumeInformation> vi = fs_->GetVolumeInformation(base::Context::Background());
  ASSERT_TRUE(vi.ok());
  EXPECT_EQ(vi->VolumeName, "TARN");
  EXPECT_EQ(vi->FileSystemName, "TARN");
  EXPECT_EQ(vi->FileSystemFlags, 0x187u);
  EXPECT_EQ(vi->MaximumComponentLength, 255u);

  auto [ctx, cancel] = fs_->WithContext(base::Context::Background());
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_EQ(*ctx.Deadline(), clock_.Now().Add(base::kSecond * 29));
  // Lets ctx outlive its cancel by one second of the fake clock; ctx2 asks for no such delay.
  EXPECT_TRUE(libtarn::EnableDelayedCancellationWithGracePeriod(ctx, base::kSecond).ok());
  auto [ctx2, cancel2] = fs_->WithContext(base::Context::Background());
  EXPECT_NE(logger::TagSuffix(ctx), logger::TagSuffix(ctx2));  // a request ID each
  EXPECT_NE(logger::TagSuffix(ctx).find("DID="), std::string::npos);
  // Work replayed from a request keeps its ID and its deadline.
  base::Result<base::Context> replay = libtarn::NewContextWithReplayFrom(ctx);
  ASSERT_TRUE(replay.ok());
  EXPECT_EQ(replay->Deadline(), ctx.Deadline());
  EXPECT_EQ(logger::TagSuffix(*replay), logger::TagSuffix(ctx));
  cancel();
  cancel2();
  EXPECT_FALSE(ctx.Done().IsSet());  // still in its grace period
  clock_.Advance(base::kSecond);
  EXPECT_TRUE(ctx.Done().WaitFor(std::chrono::seconds(60)));
  EXPECT_TRUE(ctx2.Done().WaitFor(std::chrono::seconds(60)));
  // A request that is never ended ends at its deadline.
  auto [late, cancelLate] = fs_->WithContext(base::Context::Background());
  // The whole time-out of 29 s passes with no cancel, so the error must be the deadline's.
  clock_.Advance(base::kSecond * 29);
  ASSERT_TRUE(late.Done().WaitFor(std::chrono::seconds(60)));
  EXPECT_EQ(late.Err(), base::DeadlineExceeded());
  cancelLate();

  fs_->UserChanged(base::Context::Background(), "alice", "bob");
  // The first entry, with an empty old user, comes from the status loop during SetUp. The team
  // list is not told of user changes.
  EXPECT_EQ(lists_[tlf::Type::Public]->changes, (std::vector<std::string>{">alice", "alice>bob"}));
  EXPECT_EQ(lists_[tlf::Type::Private]->changes, (std::vector<std::string>{">alice", "alice>bob"}));
  EXPECT_TRUE(lists_[tlf::Type::SingleTeam]->changes.empty());
}

// Every program call runs under a request context: ended and dropped, it
// leaves no deadline timer armed behind it for the rest of its time-out.
TEST_F(FSTest, AnEndedRequestLeavesNoTimer) {
  // The loop arms its timer on its own thread; counting before that would let the number rise
  // during the test.
  ASSERT_TRUE(clock_.WaitForTimers(1));  // the alias clearing loop's, armed at start
  const int before = clock_.ArmedTimers();
  for (int i = 0; i < 3; ++i) {
    auto [ctx, cancel] = fs_->WithContext(base::Context::Background());
    cancel();
  }
  EXPECT_EQ(clock_.ArmedTimers(), before);
}

TEST_F(FSTest, NotificationsRunInOrder) {
  std::vector<int> ran;
  // Takes i by value, as the work runs later on another thread. The wait below lets ran be read
  // without a lock.
  for (int i = 0; i < 5; ++i) fs_->queueNotification([&ran, i] { ran.push_back(i); });
  ASSERT_TRUE(fs_->NotificationGroupWait(base::Context::Background()).ok());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace libdokan
