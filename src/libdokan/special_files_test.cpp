// The drive's reserved names through the binding's interfaces, on the fake
// file system: which object each name opens and where, and what the read and
// control files answer.
#include "libdokan/special_files.h"

#include <gtest/gtest.h>

#include "dokan/nt_status.h"
#include "libdokan/fso.h"
#include "libdokan/placeholders.h"
#include "libdokan/testing/test_drive.h"

namespace libdokan {
namespace {

using libtarn::EntryType;
using testing::StatusOf;
using Handle = testing::TestDrive::Handle;

// The tests compare these with what StatusOf makes of an error. In the tables below a wanted
// status of 0 stands for an open that succeeded.
constexpr uint32_t kNotFound = dokan::STATUS_OBJECT_NAME_NOT_FOUND;
constexpr uint32_t kDenied = dokan::STATUS_ACCESS_DENIED;
constexpr uint32_t kDir = FILE_DIRECTORY_FILE;
constexpr uint32_t kNonDir = FILE_NON_DIRECTORY_FILE;

// Names that act on one folder and are found inside a folder only: at the root .tarn_rekey is an
// ordinary name that does not exist.
const char* const kFolderControlNames[] = {
    ".tarn_rekey", ".tarn_reclaim_quota", ".tarn_unstage", ".tarn_sync_from_server", ".tarn_enable_sync",
    ".tarn_disable_sync", ".tarn_enable_journal", ".tarn_flush_journal", ".tarn_pause_journal_background_work",
    ".tarn_resume_journal_background_work", ".tarn_disable_journal", ".tarn_enable_updates", ".tarn_disable_updates",
};
// Must be spelt exactly as in the list above, because the test of the folder without a branch
// finds the entry to skip by comparing strings.
constexpr char kPauseJournal[] = ".tarn_pause_journal_background_work";
// Of these, .tarn_status is also a root name; there it shows the status of the whole file system
// instead of one folder's.
const char* const kFolderReadNames[] = {".tarn_status", ".tarn_edit_history", ".tarn_update_history"};
// .tarn_unmount is left out on purpose: it acts on being opened, so the loops over these names
// would end the drive. It has its own test at the end.
const char* const kRootControlNames[] = {".tarn_reset_caches", ".tarn_enable_auto_journals",
                                         ".tarn_disable_auto_journals", ".tarn_enable_block_prefetching",
                                         ".tarn_disable_block_prefetching"};

// Widens byte by byte, which is right for ASCII names only; a multi-byte UTF-8 character would
// become several wrong units.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class SpecialFilesTest : public ::testing::Test {
 protected:
  // Some tests set the journal or add profiles after this start and expect the running drive to
  // use them, so the special files have to look these up at the time of the call.
  void SetUp() override { ASSERT_TRUE(drive.Start(drive.Parts()).ok()); }

  // alice's private folder with a.txt and d/, loaded by an open inside it.
  void LoadAlice() {
    auto root = drive.ops->MakeFolder("alice", tlf::Type::Private);
    drive.ops->Add(root, "a.txt", EntryType::File, "hello");
    drive.ops->Add(root, "d", EntryType::Dir);
    // The handle stays in keep_ until the fixture is destroyed, so a file of the folder is open
    // for the rest of the test.
    keep_ = drive.Open(u"\\private\\alice\\a.txt");
    ASSERT_TRUE(keep_->r.err.ok());
  }
  // Needs an existing folder: Root gives null until alice's folder is made, and this dereferences
  // it without a check.
  libtarn::FolderBranch AliceBranch() { return drive.ops->Root("alice")->fb; }

  // With options 0 the caller accepts a file or a directory; kDir and kNonDir insist on one of
  // them and let a test see the refusal.
  std::unique_ptr<Handle> Open(const std::string& path, uint32_t options = 0) {
    return drive.Open(U16(path), FILE_OPEN, options);
  }
  // Folds both outcomes into one string, so that a test can compare content and failure alike: a
  // refused read gives "error c0000022". One call takes at most 65536 bytes, and longer content
  // would be cut there.
  std::string Read(Handle& h, int64_t offset = 0) {
    std::string buf(1 << 16, '\0');
    auto [n, err] = h.r.file->ReadFile(drive.ctx, h.fi(), {reinterpret_cast<uint8_t*>(buf.data()), buf.size()}, offset);
    if (err) return base::Format("error %x", StatusOf(err));
    return buf.substr(0, static_cast<size_t>(n));
  }
  // Gives the count and the error together because they are not exclusive: the quota file takes
  // the bytes and still reports a failure.
  std::pair<int, base::Error> Write(Handle& h, const std::string& bytes) {
    return h.r.file->WriteFile(drive.ctx, h.fi(), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 0);
  }
  std::vector<std::string> List(const std::string& path) {
    auto h = Open(path);
    std::vector<std::string> names;
    // A marker entry rather than an empty list, so that a failed open cannot pass for an empty
    // directory.
    if (!h->r.file) return {"open failed"};
    (void)h->r.file->FindFiles(drive.ctx, h->fi(), "*", [&](const dokan::NamedStat& e) {
      names.push_back(e.Name);
      return base::Error();
    });
    drive.Close(*h);
    return names;
  }
  // Names the class of the object behind a handle. A failed open is expected to leave no file,
  // hence "none"; the profile directory matches none of the three casts and is "other".
  std::string Kind(const std::shared_ptr<dokan::File>& f) {
    if (f == nullptr) return "none";
    if (dynamic_cast<SpecialReadFile*>(f.get())) return "read";
    if (dynamic_cast<specialWriteFile*>(f.get())) return "control";
    if (dynamic_cast<stringFile*>(f.get())) return "text";
    return "other";
  }

  testing::TestDrive drive;
  // Declared after drive, so it is destroyed first: the open handle goes while the drive still
  // exists.
  std::unique_ptr<Handle> keep_;
};

TEST_F(SpecialFilesTest, EveryReservedNameOpensItsFileWherePrecedenceSays) {
  LoadAlice();
  struct Case {
    std::string path;
    uint32_t options;
    uint32_t want;
    std::string kind;
  };
  // Fields are path, create options, wanted status, wanted kind. The rows show that text after a
  // reserved file name is ignored, while below the profile directory it counts, and that case
  // matters: .TARN_STATUS is not found.
  std::vector<Case> cases = {
      {"\\.tarn_status", 0, 0, "read"},
      {"\\.tarn_status\\ignored\\rest", 0, 0, "read"},
      {"\\.tarn_status", kDir, dokan::STATUS_NOT_A_DIRECTORY, "none"},
      {"\\.tarn_profiles", 0, 0, "other"},
      {"\\.tarn_profiles", kNonDir, dokan::STATUS_FILE_IS_A_DIRECTORY, "none"},
      {"\\.tarn_profiles\\heap\\more", 0, kNotFound, "none"},
      {"\\.tarn_profiles\\nothing", 0, kNotFound, "none"},
      {"\\.tarn_number_of_handles", 0, 0, "text"},
      {"\\tarn.error.txt", 0, 0, "read"},
      {"\\tarn.nologin.txt", 0, 0, "read"},
      {"\\.tarn_rekey", 0, kNotFound, "none"},  // a folder name is none at the root
      {"\\.TARN_STATUS", 0, kNotFound, "none"},
      {"\\.tarn_unknown", 0, kNotFound, "none"},
      {"\\private\\alice\\.tarn_reset_caches", 0, 0, "none"},  // a root name is none in a folder
  };
  for (const char* name : kRootControlNames) cases.push_back({std::string("\\") + name, 0, 0, "control"});
  // The error and metrics names work at any depth, even under no\such, which does not exist: the
  // reserved name has to be recognised before missing parents can fail the open.
  for (const char* where : {"\\", "\\private\\", "\\public\\", "\\private\\alice\\", "\\private\\alice\\d\\",
                            "\\private\\alice\\no\\such\\"}) {
    for (const char* name : {".tarn_error", ".tarn_metrics"}) cases.push_back({std::string(where) + name, 0, 0, "read"});
  }
  // Folder names work in the folder itself, in a subdirectory and under a missing path, but not in
  // the lists \private and \public, where there is no folder to act on.
  for (const char* where : {"\\private\\alice\\", "\\private\\alice\\d\\", "\\private\\alice\\no\\such\\"}) {
    for (const char* name : kFolderReadNames) cases.push_back({std::string(where) + name, 0, 0, "read"});
    for (const char* name : kFolderControlNames) cases.push_back({std::string(where) + name, 0, 0, "control"});
    cases.push_back({std::string(where) + ".tarn_status", kDir, dokan::STATUS_NOT_A_DIRECTORY, "none"});
  }
  // Guards the two lists above, 3 read names and 13 control names: a name dropped from either
  // would otherwise just go untested.
  EXPECT_EQ(std::size(kFolderReadNames) + std::size(kFolderControlNames), 16u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto h = Open(c.path, c.options);
    // Checked apart from its table fields: inside a folder a root name is an ordinary name, and
    // alice's folder has no such entry.
    if (c.path == "\\private\\alice\\.tarn_reset_caches") {
      EXPECT_EQ(StatusOf(h->r.err), kNotFound);
      continue;
    }
    EXPECT_EQ(StatusOf(h->r.err), c.want);
    EXPECT_EQ(Kind(h->r.file), c.kind);
    // No special file is a node of its folder.
    EXPECT_EQ(dynamic_cast<FSO*>(h->r.file.get()), nullptr);
    drive.Close(*h);
  }
}

TEST_F(SpecialFilesTest, ContentsFollowTheNameAndThePlace) {
  LoadAlice();
  drive.ops->status.CurrentUser = "alice";
  drive.ops->folderStatus.HeadWriter = "bob";
  auto root = Open("\\.tarn_status");
  EXPECT_NE(Read(*root).find("\"CurrentUser\": \"alice\""), std::string::npos);
  // A folder name from a subdirectory shows the whole folder.
  auto sub = Open("\\private\\alice\\d\\.tarn_status");
  EXPECT_NE(Read(*sub).find("\"HeadWriter\": \"bob\""), std::string::npos);
  // One read builds the status once. Neither opening the file nor reading the root's status asks
  // for the folder's.
  EXPECT_EQ(drive.ops->Calls("FolderStatus"), 1);
  // The file system's error list wherever it is opened.
  drive.reporter->ReportErr(drive.ctx, "alice", tlf::Type::Private, libtarn::ErrorModeType::ReadMode,
                            base::NewError("boom"));
  auto atRoot = Open("\\.tarn_error");
  auto inFolder = Open("\\public\\.tarn_error");
  EXPECT_NE(Read(*atRoot).find("\"Error\": \"boom\""), std::string::npos);
  // Two separate files, each building its content at the read; they agree because both show the
  // one list and nothing is reported in between.
  EXPECT_EQ(Read(*atRoot), Read(*inFolder));
  EXPECT_EQ(Read(*Open("\\.tarn_metrics")), "");  // an empty registry
}

TEST_F(SpecialFilesTest, ReadFilesAreMadeAfreshAtEveryCall) {
  LoadAlice();
  drive.ops->folderStatus.HeadWriter = "bob";
  auto h = Open("\\private\\alice\\.tarn_status");
  auto [st, err] = h->r.file->GetFileInformation(drive.ctx, h->fi());
  ASSERT_TRUE(err.ok());
  // FILE_ATTRIBUTE_READONLY (0x01) with FILE_ATTRIBUTE_NORMAL (0x80).
  EXPECT_EQ(st->FileAttributes, 0x81u);
  const std::string first = Read(*h);
  // The size can only be known by building the content, so asking for the information costs as
  // much as a read.
  EXPECT_EQ(st->FileSize, static_cast<int64_t>(first.size()));
  // Reading at or past the end is no error; it gives zero bytes, which a reader takes as the end
  // of the file.
  EXPECT_EQ(Read(*h, st->FileSize), "");
  EXPECT_EQ(Read(*h, st->FileSize + 10), "");
  EXPECT_EQ(Read(*h, 3), first.substr(3));
  // It grew since the stat: a read past the old size gets the new bytes.
  drive.ops->folderStatus.HeadWriter = "bobbybobby";
  const std::string grown = Read(*h);
  // The writer's name went from 3 letters to 10, and the rest of the text is the same, so the
  // content is 7 bytes longer.
  ASSERT_EQ(grown.size(), first.size() + 7);
  EXPECT_EQ(Read(*h, st->FileSize), grown.substr(first.size()));
  // One for the information, four for the reads of the first content, two for the grown one. Even
  // reads past the end build the content, since its length is not kept between calls.
  EXPECT_EQ(drive.ops->Calls("FolderStatus"), 7);
  // A failing source fails the read and the information alike.
  drive.ops->FailCall("FolderStatus", base::NewError("not built"));
  // An error without an NT status of its own comes out of StatusOf as ffffffff; the information
  // call below still shows its message.
  EXPECT_EQ(Read(*h), "error ffffffff");
  EXPECT_EQ(h->r.file->GetFileInformation(drive.ctx, h->fi()).second.Message(), "not built");
}

TEST_F(SpecialFilesTest, ReadFilesRefuseWritesAndControlFilesRefuseReads) {
  LoadAlice();
  auto status = Open("\\.tarn_status");
  EXPECT_EQ(StatusOf(Write(*status, "x").second), kDenied);
  auto rekey = Open("\\private\\alice\\.tarn_rekey");
  EXPECT_EQ(Read(*rekey), base::Format("error %x", kDenied));
  auto [st, err] = rekey->r.file->GetFileInformation(drive.ctx, rekey->fi());
  ASSERT_TRUE(err.ok());
  // FILE_ATTRIBUTE_NORMAL without the read-only bit that read files carry, as this file is there
  // to be written to.
  EXPECT_EQ(st->FileAttributes, 0x80u);
  EXPECT_EQ(st->FileSize, 0);
  EXPECT_EQ(StatusOf(rekey->r.file->SetEndOfFile(drive.ctx, rekey->fi(), 0)), kDenied);
  EXPECT_EQ(StatusOf(rekey->r.file->CanDeleteFile(drive.ctx, rekey->fi())), kDenied);
  // Opening, reading, asking for information, resizing and deleting must not set off the action; a
  // rekey would show up here.
  EXPECT_TRUE(drive.special.Calls().empty());
}

TEST_F(SpecialFilesTest, AReservedNameShadowsARealEntryAndNoListingShowsOne) {
  LoadAlice();
  drive.ops->Add(drive.ops->Root("alice"), ".tarn_rekey", EntryType::File, "real");
  auto h = Open("\\private\\alice\\.tarn_rekey");
  EXPECT_EQ(Kind(h->r.file), "control");
  EXPECT_EQ(Read(*h), base::Format("error %x", kDenied));
  drive.ops->Add(drive.ops->Root("alice"), "seen", EntryType::File, "");
  auto reserved = [](const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& n : names) {
      // .tarn_rekey is let through because this test added a real entry of that name, which a
      // listing may show. Other .tarn_ names could only come from the special files.
      if (n.rfind(".tarn_", 0) == 0 && n != ".tarn_rekey") out.push_back(n);
    }
    return out;
  };
  for (const char* dir : {"\\", "\\private", "\\public", "\\private\\alice", "\\private\\alice\\d"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(reserved(List(dir)), std::vector<std::string>{});
  }
  // Also shows that the directory opens, since a failed open would give one entry, "open failed".
  EXPECT_EQ(List("\\.tarn_profiles"), (std::vector<std::string>{}));  // the test drive's profiler is empty
}

TEST_F(SpecialFilesTest, ProfileDirectory) {
  drive.profiler.Add("heap", 1, [](int) -> base::Result<std::string> { return std::string("heap text"); });
  drive.profiler.Add("a.b", 1, [](int) -> base::Result<std::string> { return std::string("dotted"); });
  drive.profiler.Add("a-b", 1, [](int) -> base::Result<std::string> { return std::string("dashed"); });
  drive.profiler.Add("threads", 2, [](int d) -> base::Result<std::string> { return base::Format("level %d", d); });
  // Profiles whose names hold a dot or a hyphen are left out of the listing, and the loop below
  // shows that they cannot be opened by name either.
  EXPECT_EQ(List("\\.tarn_profiles"), (std::vector<std::string>{"heap", "threads"}));
  auto dir = Open("\\.tarn_profiles");
  EXPECT_TRUE(dir->r.isDirectory);
  EXPECT_EQ(dir->r.file->GetFileInformation(drive.ctx, dir->fi()).first->FileAttributes, 0x10u);
  // The number given when the profile was added is handed to its function at the read, so threads,
  // added with 2, answers "level 2".
  EXPECT_EQ(Read(*Open("\\.tarn_profiles\\threads")), "level 2");
  for (const char* bad : {"\\.tarn_profiles\\a.b", "\\.tarn_profiles\\a-b", "\\.tarn_profiles\\heap\\x"}) {
    EXPECT_EQ(StatusOf(Open(bad)->r.err), kNotFound) << bad;
  }
  auto heap = Open("\\.tarn_profiles\\heap");
  // The content is made at the call, so its time is the present one. The comparison holds only
  // because the test clock does not move between the two calls.
  EXPECT_EQ(heap->r.file->GetFileInformation(drive.ctx, heap->fi()).first->LastWrite, drive.clock.Now());
}

TEST_F(SpecialFilesTest, EachControlFileActsOnce) {
  LoadAlice();
  drive.journal = std::make_shared<libtarn::testing::FakeJournalServer>();
  const libtarn::FolderBranch fb = AliceBranch();
  const std::string id = fb.Tlf.String();
  struct Case {
    std::string name;
    std::vector<std::string> special;  // calls beyond the facade
    std::vector<std::string> journal;
    // Null leaves the facade uncounted for that row.
    const char* opsCall;  // a facade call counted once, if any
  };
  // Eleven folder files and the five root ones. The two update files are missing because they keep
  // state: a second write in a row answers an error, so they have a test of their own. Rekey, sync
  // and journal calls take the folder's ID, quota reclamation the whole folder branch.
  const Case cases[] = {
      {"\\private\\alice\\.tarn_rekey", {"Rekey(" + id + ")"}, {}, nullptr},
      {"\\private\\alice\\.tarn_reclaim_quota", {"ForceQuotaReclamation(" + fb.String() + ")"}, {}, nullptr},
      {"\\private\\alice\\.tarn_unstage", {}, {}, "UnstageForTesting"},
      {"\\private\\alice\\.tarn_sync_from_server", {}, {}, "SyncFromServerForTesting"},
      {"\\private\\alice\\.tarn_enable_sync", {"SetTlfSyncState(" + id + " true)"}, {}, "GetRootNode"},
      {"\\private\\alice\\.tarn_disable_sync", {"SetTlfSyncState(" + id + " false)"}, {}, "GetRootNode"},
      {"\\private\\alice\\.tarn_enable_journal", {}, {"Enable(" + id + " 1)"}, nullptr},
      {"\\private\\alice\\.tarn_flush_journal", {}, {"Flush(" + id + ")"}, nullptr},
      {"\\private\\alice\\.tarn_pause_journal_background_work", {}, {"PauseBackgroundWork(" + id + ")"}, nullptr},
      {"\\private\\alice\\.tarn_resume_journal_background_work", {}, {"ResumeBackgroundWork(" + id + ")"}, nullptr},
      {"\\private\\alice\\.tarn_disable_journal", {}, {"Disable(" + id + ")"}, nullptr},
      {"\\.tarn_enable_auto_journals", {}, {"EnableAuto"}, nullptr},
      {"\\.tarn_disable_auto_journals", {}, {"DisableAuto"}, nullptr},
      {"\\.tarn_enable_block_prefetching", {"TogglePrefetcher(true)"}, {}, nullptr},
      {"\\.tarn_disable_block_prefetching", {"TogglePrefetcher(false)"}, {}, nullptr},
      {"\\.tarn_reset_caches", {"ResetCaches"}, {}, nullptr},
  };
  // The bytes tried below leave out "async", the one content that .tarn_unstage treats
  // differently; AsyncUnstageReturnsAtOnce covers it.
  for (const Case& c : cases) {
    // The content is never parsed: "0", "1" or anything else act alike.
    for (const std::string bytes : {"1", "0", "anything"}) {
      SCOPED_TRACE(c.name + " <- " + bytes);
      // The calls are compared as whole lists, so what earlier rounds recorded has to go first.
      drive.special.Clear();
      drive.journal->calls.Clear();
      // Taken before the open, so the facade call is counted over open and write together. For the
      // sync files that means a single GetRootNode in all.
      const int before = c.opsCall ? drive.ops->Calls(c.opsCall) : 0;
      auto h = Open(c.name);
      auto [n, err] = Write(*h, bytes);
      EXPECT_TRUE(err.ok()) << err.Message();
      EXPECT_EQ(n, static_cast<int>(bytes.size()));
      EXPECT_EQ(drive.special.Calls(), c.special);
      EXPECT_EQ(drive.journal->calls.Calls(), c.journal);
      if (c.opsCall) {
        EXPECT_EQ(drive.ops->Calls(c.opsCall), before + 1);
      }
      // Nothing at all for no bytes.
      drive.special.Clear();
      drive.journal->calls.Clear();
      // Goes through the same handle right after a write that acted, so an empty write must
      // neither act nor repeat the earlier action.
      auto [zero, zeroErr] = Write(*h, "");
      EXPECT_EQ(zero, 0);
      EXPECT_TRUE(zeroErr.ok());
      EXPECT_TRUE(drive.special.Calls().empty());
      EXPECT_TRUE(drive.journal->calls.Calls().empty());
      if (c.opsCall) {
        EXPECT_EQ(drive.ops->Calls(c.opsCall), before + 1);
      }
      drive.Close(*h);
    }
  }
  // Only failures reach the reporter; the successful writes above leave no trace there.
  EXPECT_TRUE(drive.reporter->calls.Calls().empty());
}

TEST_F(SpecialFilesTest, AFolderWithoutBranchTakesEverythingAndCallsNothing) {
  // alice has no folder yet: the folder is shown empty and never loaded.
  drive.journal = std::make_shared<libtarn::testing::FakeJournalServer>();
  const int before = drive.ops->Calls("GetRootNode");
  // Each write succeeds without effect. That holds even for .tarn_enable_updates, which on a
  // loaded folder would answer that updates are already enabled: the missing branch is dealt with
  // before the file's own checks.
  for (const char* name : kFolderControlNames) {
    // A pause makes the folder: see the next test.
    if (std::string(name) == kPauseJournal) continue;
    SCOPED_TRACE(name);
    auto h = Open(std::string("\\private\\alice\\") + name);
    ASSERT_TRUE(h->r.err.ok());
    auto [n, err] = Write(*h, "1");
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(err.ok());
  }
  for (const char* name : kFolderReadNames) {
    SCOPED_TRACE(name);
    auto h = Open(std::string("\\private\\alice\\") + name);
    // Unlike the control files, which quietly take the bytes, a read file has nothing to show
    // without a branch and says so.
    EXPECT_EQ(h->r.file->GetFileInformation(drive.ctx, h->fi()).second.Message(),
              "The folder is not loaded: open the folder itself first");
  }
  EXPECT_TRUE(drive.special.Calls().empty());
  EXPECT_TRUE(drive.journal->calls.Calls().empty());
  for (const char* call : {"UnstageForTesting", "SyncFromServerForTesting", "FolderStatus", "GetEditHistory",
                           "GetUpdateHistory", "RequestRekey"}) {
    EXPECT_EQ(drive.ops->Calls(call), 0) << call;
  }
  EXPECT_GT(drive.ops->Calls("GetRootNode"), before);  // each open looks, and finds no folder
  // Neither the opens nor the writes made the folder.
  EXPECT_EQ(drive.ops->Root("alice"), nullptr);
  EXPECT_EQ(StatusOf(Open("\\private\\alice\\other")->r.err), kNotFound);
  // The check that a control file is no directory does not depend on the folder being loaded.
  EXPECT_EQ(StatusOf(Open("\\private\\alice\\.tarn_rekey", kDir)->r.err), dokan::STATUS_NOT_A_DIRECTORY);
}

// A pause written before the folder's first write makes the folder, as the
// write would, so that its journal is there to pause.
TEST_F(SpecialFilesTest, APauseOfAFolderNotWrittenYetMakesItAndPausesItsJournal) {
  const std::string pause = std::string("\\private\\alice\\") + kPauseJournal;
  // Without a journal the folder stays unmade.
  auto off = Open(pause);
  ASSERT_TRUE(off->r.err.ok());
  auto [offN, offErr] = Write(*off, "1");
  // The journal is checked before the folder is made. In the other order a pause that fails would
  // leave an empty folder behind.
  EXPECT_EQ(offN, 0);
  EXPECT_EQ(offErr.Message(), "Write journal not enabled");
  EXPECT_EQ(drive.ops->Root("alice"), nullptr);
  drive.Close(*off);

  drive.journal = std::make_shared<libtarn::testing::FakeJournalServer>();
  auto h = Open(pause);
  ASSERT_TRUE(h->r.err.ok());
  auto [n, err] = Write(*h, "1");
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(err.ok()) << err.Message();
  // Has to stop the test here, as AliceBranch below dereferences this pointer.
  ASSERT_NE(drive.ops->Root("alice"), nullptr);
  // The pause carries the ID of the folder just made, so the folder has to exist before the
  // journal is called.
  EXPECT_EQ(drive.journal->calls.Calls(),
            (std::vector<std::string>{"PauseBackgroundWork(" + AliceBranch().Tlf.String() + ")"}));
  drive.Close(*h);
}

TEST_F(SpecialFilesTest, FailuresAreReportedAndCounted) {
  LoadAlice();
  // Journaling off: every journal file says so, the root ones too.
  std::vector<std::string> journals = {"\\.tarn_enable_auto_journals", "\\.tarn_disable_auto_journals"};
  for (const char* n : {".tarn_enable_journal", ".tarn_flush_journal", ".tarn_pause_journal_background_work",
                        ".tarn_resume_journal_background_work", ".tarn_disable_journal"}) {
    journals.push_back(std::string("\\private\\alice\\") + n);
  }
  for (const std::string& name : journals) {
    SCOPED_TRACE(name);
    // The temporary handle lives until the end of the full statement, so it is still open during
    // the write.
    auto [n, err] = Write(*Open(name), "1");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(err.Message(), "Write journal not enabled");
  }
  std::vector<std::string> reports = drive.reporter->calls.Calls();
  // One report for each failed write, 2 root files and 5 folder files. An assertion, because the
  // next lines index into the list.
  ASSERT_EQ(reports.size(), journals.size());
  // The name before "private" is empty: a root file has no folder to name. Index 2 is the first
  // folder file, as the two root names come first in the list.
  EXPECT_EQ(reports[0], "ReportErr( private 1 Write journal not enabled)");
  EXPECT_EQ(reports[2], "ReportErr(alice private 1 Write journal not enabled)");

  // Quota reclamation takes the bytes even when it fails.
  drive.special.FailWith("ForceQuotaReclamation", base::NewError("no reclamation"));
  auto [n, err] = Write(*Open("\\private\\alice\\.tarn_reclaim_quota"), "12");
  // Count and error together: the 2 bytes are taken although the reclamation failed, while the
  // failed rekey below takes 0.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(err.Message(), "no reclamation");
  drive.special.FailWith("Rekey", base::NewError("no rekey"));
  auto [rn, rerr] = Write(*Open("\\private\\alice\\.tarn_rekey"), "12");
  EXPECT_EQ(rn, 0);
  EXPECT_EQ(rerr.Message(), "no rekey");
  // A sync state that cannot be stored fails the write.
  drive.special.FailWith("SetTlfSyncState", base::NewError("cannot store"));
  EXPECT_EQ(Write(*Open("\\private\\alice\\.tarn_enable_sync"), "1").second.Message(), "cannot store");
}

TEST_F(SpecialFilesTest, PausingAndResumingUpdates) {
  LoadAlice();
  const std::string fb = AliceBranch().String();
  // Every call opens a new file object, so the paused state that later calls see cannot be held in
  // the file; it has to outlive the handle.
  auto enable = [&] { return Write(*Open("\\private\\alice\\.tarn_enable_updates"), "1"); };
  auto disable = [&] { return Write(*Open("\\private\\alice\\.tarn_disable_updates"), "1"); };
  // A loaded folder starts with updates enabled, and the refusal comes before any outside call. It
  // is also the first failure reported, under an empty folder name, as the last check shows.
  EXPECT_EQ(enable().second.Message(), "Updates are already enabled");
  EXPECT_TRUE(drive.special.Calls().empty());

  auto [n, err] = disable();
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(err.ok());
  // The order matters: updates are paused first and conflict resolution second, which is why a
  // failing DisableCR further down still leaves the updates paused.
  EXPECT_EQ(drive.special.Calls(), (std::vector<std::string>{"DisableUpdates(" + fb + ")", "DisableCR(" + fb + ")"}));
  EXPECT_EQ(disable().second.Message(), "Updates are already disabled");
  // This is the signal the paused update loop waits on. It stays unset while paused; the
  // successful enable below sets it, which lets the loop go on.
  EXPECT_FALSE(drive.pausedUpdates.IsSet());

  drive.special.Clear();
  EXPECT_TRUE(enable().second.ok());
  EXPECT_EQ(drive.special.Calls(), (std::vector<std::string>{"RestartCR(" + fb + ")"}));
  EXPECT_TRUE(drive.pausedUpdates.IsSet());
  EXPECT_EQ(enable().second.Message(), "Updates are already enabled");

  // A resolver that cannot pause leaves the updates paused.
  drive.special.FailWith("DisableCR", base::NewError("no pause"));
  EXPECT_EQ(disable().second.Message(), "no pause");
  // The failed write before this one had already paused the updates, so a repeat is refused
  // instead of trying DisableCR again.
  EXPECT_EQ(disable().second.Message(), "Updates are already disabled");
  // A failed restart keeps them paused.
  drive.special.FailWith("RestartCR", base::NewError("no restart"));
  EXPECT_EQ(enable().second.Message(), "no restart");
  // The refused disable is the evidence: had the failed restart resumed the updates, this write
  // would have got as far as pausing them again.
  EXPECT_EQ(disable().second.Message(), "Updates are already disabled");
  // Reported through the file system.
  EXPECT_EQ(drive.reporter->calls.Calls().front(), "ReportErr( private 1 Updates are already enabled)");
}

TEST_F(SpecialFilesTest, AsyncUnstageReturnsAtOnce) {
  LoadAlice();
  drive.ops->FailCall("UnstageForTesting", base::NewError("cannot unstage"));
  auto [n, err] = Write(*Open("\\private\\alice\\.tarn_unstage"), "async");
  // All five bytes of "async" are taken although the unstage is set to fail: the writer gets its
  // answer before the work has run and cannot learn how it ends.
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(drive.ops->Calls("UnstageForTesting"), 0);
  // The test drive collects background tasks instead of running them, so the test chooses when the
  // unstage happens.
  ASSERT_EQ(drive.spawned.size(), 1u);
  // The handle that was written to is gone by now, so the task must not depend on it.
  drive.spawned[0]();
  EXPECT_EQ(drive.ops->Calls("UnstageForTesting"), 1);
  // Other content runs the unstage within the write, and its error comes back to the writer.
  EXPECT_EQ(Write(*Open("\\private\\alice\\.tarn_unstage"), "now").second.Message(), "cannot unstage");
}

TEST_F(SpecialFilesTest, UnmountSyncsTheLoadedFoldersThenEnds) {
  LoadAlice();
  auto h = Open("\\.tarn_unmount");
  // Opening was enough; nothing is written to this file. Alice's folder is the only one loaded, so
  // it is the only one synced.
  EXPECT_EQ(drive.ops->Synced(), (std::vector<libtarn::FolderBranch>{AliceBranch()}));
  EXPECT_EQ(drive.special.Calls(), (std::vector<std::string>{"Exit(0)"}));
}

}  // namespace
}  // namespace libdokan
