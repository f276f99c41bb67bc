// The node tree through the binding's interfaces, on the fake file system:
// folder lists, folders, directories, files and renames. The tables of
// testing/tree_tables.h run here and on in-memory servers (tree_memory_test).
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "dokan/nt_status.h"
#include "dokan/records.h"
#include "libdokan/convert.h"
#include "libdokan/dir.h"
#include "libdokan/file.h"
#include "libdokan/folder.h"
#include "libdokan/placeholders.h"
#include "libdokan/testing/test_drive.h"
#include "libdokan/testing/tree_tables.h"
#include "libtarn/data/canonical_path.h"
#include "libtarn/errors/errors.h"
#include "libtarn/tlfhandle/resolve.h"
#include "tarnmd/server_errors.h"

namespace libdokan {
namespace {

using libtarn::EntryType;
using testing::StatusOf;
using Handle = testing::TestDrive::Handle;

// The suite expects this one status both for a name that does not exist and for listing something
// with no entries, so a caller of FindFiles cannot tell an empty directory from an absent one by
// the status.
constexpr uint32_t kTreeNotFound = dokan::STATUS_OBJECT_NAME_NOT_FOUND;
// These two are passed as the options of an open. Asking for a directory where a file is served
// gives STATUS_NOT_A_DIRECTORY, and asking for a file where a folder list is served gives
// STATUS_FILE_IS_A_DIRECTORY.
constexpr uint32_t kTreeDir = FILE_DIRECTORY_FILE;
constexpr uint32_t kTreeNonDir = FILE_NON_DIRECTORY_FILE;

// Googletest builds a new fixture object for each test, so call counters, favorites, injected
// failures and loaded folders start afresh every time. Within one test they persist: a failure set
// with FailCall is taken back by passing an empty error, which tests do before they need the same
// call to work again.
class TreeTest : public ::testing::Test {
 protected:
  // The special name has to be registered before Start, which takes the parts over by move. Its
  // content names the folder that serves it, for example "status of alice", so a test can tell
  // which folder answered.
  void SetUp() override {
    FSParts parts = drive.Parts();
    parts.folderSpecials[".tarn_status"] = [](const base::Context&, Folder& f) {
      return std::make_shared<stringFile>("status of " + f.name(), base::Time());
    };
    ASSERT_TRUE(drive.Start(std::move(parts)).ok());
  }
  // alice's private folder with a.txt ("hello"), d/ and e/ (empty).
  libtarn::testing::FakeTARNOps::RecPtr MakeAlice() {
    // The entries are put straight into the fake's records and pass through no request of the
    // binding. The folder is therefore still unloaded on the binding's side afterwards, which the
    // tests counting GetRootNode calls rely on. The returned root record lets a test add more
    // entries or change the root's own.
    auto root = drive.ops->MakeFolder("alice", tlf::Type::Private);
    drive.ops->Add(root, "a.txt", EntryType::File, "hello");
    drive.ops->Add(root, "d", EntryType::Dir);
    drive.ops->Add(root, "e", EntryType::Dir);
    return root;
  }
  // Folds names and status into one vector, so that a single comparison covers both. A failure is
  // appended after whatever names were delivered before it: a missing folder gives one element,
  // "error " and the status in hex, while an error without a status of its own gives "error
  // ffffffff".
  std::vector<std::string> List(Handle& h) {
    std::vector<std::string> names;
    base::Error err = h.r.file->FindFiles(drive.ctx, h.fi(), "*", [&](const dokan::NamedStat& e) {
      names.push_back(e.Name);
      // An empty error tells the enumeration to go on with the next entry.
      return base::Error();
    });
    if (err) names.push_back(base::Format("error %x", StatusOf(err)));
    return names;
  }
  // One read from offset 0, so at most the first 4096 bytes come back; the contents used here are
  // far shorter. The string is built from the returned count, as the buffer has no terminator, and
  // a failure becomes text that matches no expected content.
  std::string Read(Handle& h) {
    uint8_t buf[4096];
    auto [n, err] = h.r.file->ReadFile(drive.ctx, h.fi(), buf, 0);
    if (err) return "error " + err.Message();
    return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  // Alice's private folder as the shared tables see it: through the fake's own entries.
  testing::TreeUnderTest Tree() {
    // The lambdas capture this fixture and the drive is handed over with them, so the result must
    // not be used after the test's body. They look into the fake's records rather than open paths,
    // which lets the tables check the effect of a request independently of the binding that
    // carried it out.
    return {drive, "alice", "alice,bob",
            [this](const std::string& rel) { return drive.ops->At("alice", rel) != nullptr; },
            [this](const std::string& rel) {
              // The marker keeps an absent file apart from an empty one, whose data would be an
              // empty string.
              auto rec = drive.ops->At("alice", rel);
              return rec ? drive.ops->Data(rec) : std::string("(missing)");
            }};
  }
  // Gives access to the list's children and alias cache, which no request shows directly. The cast
  // gives null when the open failed or served another type of object.
  std::shared_ptr<FolderList> PrivateList() {
    auto h = drive.Open(u"\\private");
    return std::dynamic_pointer_cast<FolderList>(h->r.file);
  }

  testing::TestDrive drive;
};

TEST_F(TreeTest, FolderListOpens) {
  struct Case {
    const char16_t* path;
    uint32_t disposition, options;
    uint32_t want;
    const char* type;  // what opened
  };
  // The rows run in order on one drive and build on each other. "New folder" is not found by
  // FILE_OPEN, nor made by FILE_OPEN_IF without the directory option; the FILE_CREATE row then
  // makes the placeholder that the last row opens. A name that cannot be parsed, such as "al#ce,",
  // is reported as missing and not as invalid.
  const Case cases[] = {
      {u"\\private", FILE_OPEN, kTreeNonDir, dokan::STATUS_FILE_IS_A_DIRECTORY, ""},
      {u"\\private", FILE_OPEN, 0, 0, "list"},
      {u"\\private\\desktop.ini", FILE_OPEN, 0, kTreeNotFound, ""},
      {u"\\private\\DESKTOP.INI", FILE_OPEN, 0, kTreeNotFound, ""},
      {u"\\private\\New folder", FILE_OPEN, kTreeDir, kTreeNotFound, ""},
      {u"\\private\\New folder", FILE_OPEN_IF, 0, kTreeNotFound, ""},
      {u"\\private\\nobody", FILE_OPEN, 0, kTreeNotFound, ""},
      {u"\\private\\al#ce,", FILE_OPEN, 0, kTreeNotFound, ""},
      {u"\\private\\alice", FILE_OPEN, 0, 0, "folder"},
      {u"\\private\\bob,alice", FILE_OPEN, kFileOpenReparsePoint, 0, "alias alice,bob"},
      {u"\\private\\bob,alice", FILE_OPEN, 0, 0, "folder"},
      {u"\\private\\New folder", FILE_CREATE, kTreeDir, 0, "placeholder"},
      {u"\\private\\New folder", FILE_OPEN, 0, 0, "placeholder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dokan::FileInfo(nullptr, c.path).Path() + " " + std::to_string(c.disposition));
    auto h = drive.Open(c.path, c.disposition, c.options);
    EXPECT_EQ(StatusOf(h->r.err), c.want);
    // A failed open leaves the file null, all four casts then fail and the string stays empty,
    // which is what the failing rows expect. An alias also records its target, so the row proves
    // that "bob,alice" leads to "alice,bob".
    std::string type;
    if (dynamic_cast<FolderList*>(h->r.file.get())) type = "list";
    if (dynamic_cast<TLF*>(h->r.file.get())) type = "folder";
    if (dynamic_cast<EmptyFolder*>(h->r.file.get())) type = "placeholder";
    if (auto* a = dynamic_cast<Alias*>(h->r.file.get())) type = "alias " + a->canon();
    EXPECT_EQ(type, c.type);
    if (!c.want) {
      EXPECT_TRUE(h->r.isDirectory);
    }
    drive.Close(*h);
  }
  // The non-preferred name is an alias of the preferred one, which keys the
  // folder; the alias is served without another parse.
  auto list = PrivateList();
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list->child("alice,bob"), nullptr);
  EXPECT_EQ(list->child("bob,alice"), nullptr);
  // The counter of name lookups shows whether an open parsed its name. With the alias cached the
  // count stays put; once the cache is cleared the same open has to parse again and the count
  // rises.
  const int lookups = drive.names->lookups;
  drive.Close(*drive.Open(u"\\private\\bob,alice"));
  EXPECT_EQ(drive.names->lookups, lookups);
  list->clearAliasCache();
  drive.Close(*drive.Open(u"\\private\\bob,alice"));
  EXPECT_GT(drive.names->lookups, lookups);
}

TEST_F(TreeTest, RedirectionsAreCountedPerRequest) {
  auto list = PrivateList();
  // The third member of openContext is the number of passes left for this request. Going from the
  // list into the folder uses them up: with 1 even the plain name "alice" is not found, with 2 it
  // opens. This bound ends a request that would otherwise be redirected without end.
  for (int left : {1, 2}) {
    dokan::CreateData cd;
    openContext oc{dokan::FileInfo(nullptr, nullptr), cd, left, false};
    OpenResult r = list->open(drive.ctx, oc, std::vector<std::string>{"alice"});
    EXPECT_EQ(StatusOf(r.err), left == 1 ? kTreeNotFound : 0) << left;
    if (r.file) r.file->Cleanup(drive.ctx, dokan::FileInfo(nullptr, nullptr));
  }
  // The alias substitution takes a pass of its own.
  dokan::CreateData cd;
  openContext oc{dokan::FileInfo(nullptr, nullptr), cd, 2, false};
  // A budget of 2 was enough for "alice" above. Here one pass goes to replacing "bob,alice" by
  // "alice,bob", which leaves 1, and the loop has shown that 1 does not open a folder.
  EXPECT_EQ(StatusOf(list->open(drive.ctx, oc, std::vector<std::string>{"bob,alice"}).err), kTreeNotFound);
}

// Aliases of the private and public lists are forgotten every hour; the team
// list's live for the life of the mount.
TEST_F(TreeTest, AliasesOfPrivateAndPublicAreClearedHourly) {
  drive.names->AddTeam("acme", oxbeam1::MakeTestTeamID(7));
  // The counts below come back in this order: private, public, team. The first two differ from the
  // preferred name in the order of the users, the team one in its case, so all three are served
  // through an alias.
  const std::u16string paths[] = {u"\\private\\bob,alice", u"\\public\\bob,alice", u"\\team\\ACME"};
  // The names each open parses; an alias served from the cache parses none.
  auto parses = [&] {
    std::vector<int> counts;
    for (const std::u16string& path : paths) {
      const int before = drive.names->lookups;
      auto h = drive.Open(path);
      EXPECT_TRUE(h->r.err.ok()) << h->r.err.Message();
      drive.Close(*h);
      counts.push_back(drive.names->lookups - before);
    }
    return counts;
  };
  // The clearing loop runs on a thread of its own: its timer is armed before
  // the first open, so no open's passing timer is taken for it.
  ASSERT_TRUE(drive.clock.WaitForTimers(1));
  // Nothing is cached yet, so each path parses its name once more than zero times; these opens
  // also fill the caches that the next checks look at.
  for (int parsed : parses()) EXPECT_GT(parsed, 0);
  ASSERT_EQ(drive.clock.ArmedTimers(), 1);  // the clearing loop's alone
  // One second short of the hour: 3599 of 3600 seconds have passed and the three aliases are still
  // served from the cache. The further second below completes the hour, which pins the interval
  // from both sides.
  drive.clock.Advance(base::kHour - base::kSecond);
  EXPECT_EQ(parses(), (std::vector<int>{0, 0, 0}));
  drive.clock.Advance(base::kSecond);
  ASSERT_TRUE(drive.clock.WaitForTimers(1));  // cleared, and waiting for the next hour
  // Kept in a variable because the calls themselves fill the caches again: a second run of parses
  // would count zero for private and public as well.
  const std::vector<int> after = parses();
  EXPECT_GT(after[0], 0);
  EXPECT_GT(after[1], 0);
  EXPECT_EQ(after[2], 0);
}

TEST_F(TreeTest, PublicOpensWithoutLogin) {
  drive.LogOut();
  auto pub = drive.Open(u"\\public\\alice");
  EXPECT_TRUE(pub->r.err.ok()) << pub->r.err.Message();
  auto priv = drive.Open(u"\\private\\alice");
  // No session: the user may not, which a program sees as access denied.
  EXPECT_EQ(StatusOf(priv->r.err), dokan::STATUS_ACCESS_DENIED) << priv->r.err.Message();
  EXPECT_EQ(priv->r.file, nullptr);
  // Every open below a list is reported with the folder name.
  bool reported = false;
  // Both fragments have to occur in the same call, so a report about another folder, or another
  // failure of this one, does not count.
  for (const auto& call : drive.reporter->calls.Calls()) {
    if (call.find("alice") != std::string::npos && call.find("not logged") != std::string::npos) reported = true;
  }
  EXPECT_TRUE(reported);
}

TEST_F(TreeTest, FolderListListsFavoritesOfItsType) {
  auto h = drive.Open(u"\\private");
  EXPECT_EQ(List(*h), (std::vector<std::string>{base::Format("error %x", kTreeNotFound)}));
  // The favorites mix two types. The private list shows "alice,bob" and "bob" and leaves out the
  // public "alice", which appears in the public list further down.
  drive.ops->SetFavorites({{"alice,bob", tlf::Type::Private},
                           {"alice", tlf::Type::Public},
                           {"bob", tlf::Type::Private}});
  EXPECT_EQ(List(*h), (std::vector<std::string>{"alice,bob", "bob"}));
  drive.LogIn("bob", testing::kBob);
  // The stored favorite is still "alice,bob", but names are shown in the form preferred by the
  // user logged in, who comes first. The handle was opened before the login, so the names are
  // worked out at listing time and not at open.
  EXPECT_EQ(List(*h), (std::vector<std::string>{"bob,alice", "bob"}));
  auto pub = drive.Open(u"\\public");
  EXPECT_EQ(List(*pub), (std::vector<std::string>{"alice"}));
  drive.LogOut();
  EXPECT_EQ(List(*h), (std::vector<std::string>{base::Format("error %x", kTreeNotFound)}));
  drive.LogIn("alice", testing::kAlice);
  // A failing service must not look like a list without favorites: its error has no status of its
  // own and comes through as ffffffff, while the empty and the logged-out list give the not-found
  // status.
  drive.ops->FailCall("GetFavorites", base::NewError("service down"));
  EXPECT_EQ(List(*h), (std::vector<std::string>{"error ffffffff"}));
}

TEST_F(TreeTest, UserChangeRenamesTheFoldersEntries) {
  // Both folders are opened first so that the list holds them as children; the rename under test
  // works on those entries.
  drive.Close(*drive.Open(u"\\private\\alice,bob"));
  drive.Close(*drive.Open(u"\\private\\alice"));
  drive.LogIn("bob", testing::kBob);
  drive.fs->UserChanged(drive.ctx, "alice", "bob");
  // The entries are renamed by queued notifications, not within UserChanged itself. Looking at the
  // list before the group has drained would race with them.
  ASSERT_TRUE(drive.fs->NotificationGroupWait(drive.ctx).ok());
  auto list = PrivateList();
  EXPECT_NE(list->child("bob,alice"), nullptr);
  EXPECT_EQ(list->child("alice,bob"), nullptr);
  EXPECT_NE(list->child("alice"), nullptr);  // unchanged for bob
  EXPECT_GE(drive.ops->Calls("ForceFastForward"), 1);
}

TEST_F(TreeTest, FolderLoadsLazilyAndShowsMissingFoldersEmpty) {
  auto folder = drive.Open(u"\\private\\alice");
  ASSERT_TRUE(folder->r.err.ok());
  // Opening the folder itself asks the engine for no root, whether by the call that only looks or
  // by the one that creates.
  EXPECT_EQ(drive.ops->Calls("GetRootNode") + drive.ops->Calls("GetOrCreateRootNode"), 0);
  auto [st, err] = folder->r.file->GetFileInformation(drive.ctx, folder->fi());
  EXPECT_EQ(st->FileAttributes, 0x10u);
  EXPECT_EQ(List(*folder), (std::vector<std::string>{base::Format("error %x", kTreeNotFound)}));
  EXPECT_EQ(StatusOf(drive.Open(u"\\private\\alice\\x")->r.err), kTreeNotFound);
  // The special file is served without the folder's root. The two checks after the read make sure
  // that looking at it neither created the folder nor registered for its changes.
  auto status = drive.Open(u"\\private\\alice\\.tarn_status");
  ASSERT_TRUE(status->r.err.ok());
  EXPECT_EQ(Read(*status), "status of alice");
  EXPECT_EQ(drive.ops->Root("alice"), nullptr);
  EXPECT_TRUE(drive.ops->Registered().empty());

  // The first request that writes is what brings the folder into being. From then on it is
  // registered for changes exactly once, under its root's folder branch.
  auto made = drive.Open(u"\\private\\alice\\n.txt", FILE_CREATE);
  ASSERT_TRUE(made->r.err.ok()) << made->r.err.Message();
  EXPECT_NE(drive.ops->At("alice", "n.txt"), nullptr);
  ASSERT_EQ(drive.ops->Registered().size(), 1u);
  EXPECT_EQ(drive.ops->Registered()[0], drive.ops->Root("alice")->fb);
  // This handle was opened while the folder did not exist and has been listed as empty. It shows
  // the new file without being reopened, since the folder object behind it loaded its root in the
  // meantime.
  EXPECT_EQ(List(*folder), (std::vector<std::string>{"n.txt"}));
  drive.Close(*made);
  drive.Close(*folder);
}

TEST_F(TreeTest, AFolderNotLoadedYetShowsItsRootsSizeAndTimes) {
  auto root = MakeAlice();
  // The values are set on the fake's record before the first request, in nanoseconds, and distinct
  // for the two times, so that a mix-up of last write and creation would show.
  root->entry.Type = EntryType::Dir;
  root->entry.Size = 137;
  root->entry.Mtime = base::Time::FromUnix(1700000000).UnixNano();
  root->entry.Ctime = base::Time::FromUnix(1600000000).UnixNano();
  auto folder = drive.Open(u"\\private\\alice");
  ASSERT_TRUE(folder->r.err.ok());
  auto [st, err] = folder->r.file->GetFileInformation(drive.ctx, folder->fi());
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(st->FileAttributes, 0x10u);
  EXPECT_EQ(st->FileSize, 137);
  EXPECT_EQ(st->LastWrite, base::Time::FromUnix(1700000000));
  EXPECT_EQ(st->Creation, base::Time::FromUnix(1600000000));
  // The same record is still the root, so asking for information loaded the existing folder
  // instead of making a new one.
  EXPECT_EQ(drive.ops->Root("alice"), root);
  drive.Close(*folder);

  // A folder that fails to load says so rather than show a bare directory.
  auto bob = drive.Open(u"\\private\\alice,bob");
  ASSERT_TRUE(bob->r.err.ok());
  // "alice,bob" does not exist in the fake, which alone would show as an empty directory. Only the
  // injected failure makes the request fail, and it must then give no information at all beside
  // the error.
  drive.ops->FailCall("GetRootNode", base::NewError("boom"));
  auto [none, failed] = bob->r.file->GetFileInformation(drive.ctx, bob->fi());
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(StatusOf(failed), 0xFFFFFFFFu);
  drive.ops->FailCall("GetRootNode", {});
  drive.Close(*bob);
}

TEST_F(TreeTest, FolderLoadErrors) {
  struct Case {
    const char* name;
    base::Error err;
    uint32_t want;  // for an open inside the folder
  };
  // A refusal of write access while loading, whether raised by the server or by the engine, is
  // answered as a missing name; other errors stay visible as failures. Each row opens the same
  // folder, so a remembered failure from one row would spoil the next.
  const Case cases[] = {
      {"server write access", tarnmd::ServerErrorWriteAccess(), kTreeNotFound},
      {"write access", libtarn::NewWriteAccessError(nullptr, libob::NewNormalizedUsername("alice"), "x"), kTreeNotFound},
      {"other", base::NewError("boom"), 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive.ops->FailCall("GetRootNode", c.err);
    EXPECT_EQ(StatusOf(drive.Open(u"\\private\\alice\\x")->r.err), c.want);
  }
  drive.ops->FailCall("GetRootNode", {});
  // The failed loads left the folder unloaded: the next request loads it.
  MakeAlice();
  EXPECT_TRUE(drive.Open(u"\\private\\alice\\a.txt")->r.err.ok());
}

// Without nodes nothing under a folder can be served: every request that
// needs the folder's root says so, and a folder that does not exist still
// shows empty.
TEST_F(TreeTest, AnEngineKeepingNoNodesRefusesWhatNeedsTheRoot) {
  MakeAlice();
  drive.ops->keepsNoNodes = true;
  struct Case {
    const char* what;
    const char16_t* path;
    uint32_t disposition;
    uint32_t want;
  };
  // "alice" exists, so finding or making something in it needs its root, which this engine cannot
  // give. "alice,bob" does not exist: a plain open can answer not found without a root, while
  // FILE_OPEN_IF would have to create the folder and is refused.
  const Case cases[] = {
      {"create", u"\\private\\alice\\n.txt", FILE_CREATE, dokan::STATUS_NOT_SUPPORTED},
      {"open", u"\\private\\alice\\a.txt", FILE_OPEN, dokan::STATUS_NOT_SUPPORTED},
      {"open in a missing folder", u"\\private\\alice,bob\\x", FILE_OPEN, kTreeNotFound},
      {"create in a new folder", u"\\private\\alice,bob\\n.txt", FILE_OPEN_IF, dokan::STATUS_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StatusOf(drive.Open(c.path, c.disposition)->r.err), c.want);
  }
  auto folder = drive.Open(u"\\private\\alice");
  ASSERT_TRUE(folder->r.err.ok());
  EXPECT_EQ(List(*folder), (std::vector<std::string>{base::Format("error %x", dokan::STATUS_NOT_SUPPORTED)}));
  EXPECT_EQ(StatusOf(folder->r.file->GetFileInformation(drive.ctx, folder->fi()).second), dokan::STATUS_NOT_SUPPORTED);
  drive.Close(*folder);
  EXPECT_TRUE(drive.ops->Registered().empty());
}

TEST_F(TreeTest, ConcurrentFirstRequestsLoadTheFolderOnce) {
  MakeAlice();
  drive.Close(*drive.Open(u"\\private\\alice"));  // the folder node, not yet loaded
  // The latch lets go of both threads at the same moment, so that their first requests overlap.
  // Without it the first thread could have loaded the folder before the second one starts, and
  // nothing would be tested.
  std::latch start(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      auto h = drive.Open(u"\\private\\alice\\a.txt");
      EXPECT_TRUE(h->r.err.ok());
      drive.Close(*h);
    });
  }
  for (auto& t : threads) t.join();
  // Both opens succeeded, yet the root was fetched once and the observer registered once. A second
  // registration would deliver each change of the folder twice.
  EXPECT_EQ(drive.ops->Calls("GetRootNode"), 1);
  EXPECT_EQ(drive.ops->Registered().size(), 1u);
}

TEST_F(TreeTest, DeletingAFolderRemovesTheFavorite) {
  drive.ops->SetFavorites({{"alice", tlf::Type::Private}});
  auto h = drive.Open(u"\\private\\alice");
  // This only asks whether the folder may be deleted. The favorite goes when the handle is closed
  // with the delete flag set.
  EXPECT_TRUE(h->r.file->CanDeleteDirectory(drive.ctx, h->fi()).ok());
  drive.Close(*h, /*deleteOnClose=*/true);
  EXPECT_TRUE(drive.ops->Favorites().empty());
  // Removing the favorite changes what the list shows, not what it holds: the folder's node stays
  // among the children and can be opened again, as happens next.
  EXPECT_NE(PrivateList()->child("alice"), nullptr);
  drive.ops->FailCall("DeleteFavorite", base::NewError("no"));
  auto again = drive.Open(u"\\private\\alice");
  drive.Close(*again, true);
  EXPECT_GE(drive.reporter->calls.Count("ReportErr"), 1);
  bool written = false;
  // A close has no result of its own, so the failure can be seen only in the report, which carries
  // the folder, its type and the message.
  for (const auto& call : drive.reporter->calls.Calls()) written |= call == "ReportErr(alice private 1 no)";
  EXPECT_TRUE(written);
}

TEST_F(TreeTest, HandleChangeWithTheSameNameLeavesTheList) {
  MakeAlice();
  // The folder has to load before the fake knows an observer for it; this open triggers that, and
  // the handle is not needed afterwards.
  drive.Close(*drive.Open(u"\\private\\alice\\a.txt"));
  auto obs = drive.ops->ObserverOf(drive.ops->Root("alice")->fb);
  ASSERT_NE(obs, nullptr);
  // The two notifications arrive in the order an engine could send them. As the name is still
  // "alice" afterwards, the renaming step must not drop the entry it is about to keep.
  obs->TlfHandleChange(drive.ctx, nullptr);
  obs->BatchChanges(drive.ctx, {});
  ASSERT_TRUE(drive.fs->NotificationGroupWait(drive.ctx).ok());
  EXPECT_NE(PrivateList()->child("alice"), nullptr);
}

// A folder whose handle changes gives its files the indexes of their paths
// under the new canonical name.
TEST_F(TreeTest, FileIndexesFollowAHandleChange) {
  MakeAlice();
  // Yields 0 when the open or the information fails, which then differs from the expected index
  // and fails the comparison.
  const auto index = [&](const std::u16string& path) -> uint64_t {
    auto h = drive.Open(path);
    if (!h->r.err.ok()) return 0;
    auto [st, err] = h->r.file->GetFileInformation(drive.ctx, h->fi());
    drive.Close(*h);
    return st ? st->FileIndex : 0;
  };
  EXPECT_EQ(index(u"\\private\\alice\\a.txt"),
            fileIndexOf(libtarn::buildCanonicalPathForTlfType(tlf::Type::Private, {"alice", "a.txt"})));
  // Parsed with the file system's own name lookups, so the new handle resolves to the same users
  // as the names in the paths.
  base::Result<libtarn::TlfHandle> shared =
      libtarn::ParseTlfHandlePreferred(drive.ctx, drive.fs->names().lookups(), "alice,bob", tlf::Type::Private);
  ASSERT_TRUE(shared.ok()) << shared.error().Message();
  auto obs = drive.ops->ObserverOf(drive.ops->Root("alice")->fb);
  ASSERT_NE(obs, nullptr);
  // Only the handle changes; the fake's records stay as they are. The file opened below through
  // "alice,bob" is thus the one known before as "alice", and its index must follow the name
  // although the file itself did not move.
  obs->TlfHandleChange(drive.ctx, std::make_shared<const libtarn::TlfHandle>(std::move(shared).value()));
  ASSERT_TRUE(drive.fs->NotificationGroupWait(drive.ctx).ok());
  EXPECT_EQ(index(u"\\private\\alice,bob\\a.txt"),
            fileIndexOf(libtarn::buildCanonicalPathForTlfType(tlf::Type::Private, {"alice,bob", "a.txt"})));
}

TEST_F(TreeTest, Dispositions) {
  auto root = MakeAlice();
  testing::TreeUnderTest tree = Tree();
  testing::RunDispositionTable(tree);
  // Checked on top of the table: the new entries really exist in the fake, and n2 was made as a
  // directory and not as a file.
  EXPECT_NE(drive.ops->At("alice", "d/n1"), nullptr);
  EXPECT_EQ(drive.ops->At("alice", "d/n2")->entry.Type, EntryType::Dir);
  EXPECT_NE(drive.ops->At("alice", "d/n3"), nullptr);
  // FILE_CREATE collides only with an entry that was found.
  drive.ops->FailCall("Lookup", base::NewError("lookup broke"));
  auto failed = drive.Open(u"\\private\\alice\\zz", FILE_CREATE);
  EXPECT_EQ(failed->r.err.Message(), "lookup broke");
}

// Programs look names up before they make them: finding nothing is the
// answer, kept out of the error list, which keeps the failures.
TEST_F(TreeTest, LookupsThatFindNothingAreAnswersNotErrors) {
  MakeAlice();
  struct Case {
    const char16_t* path;
    uint32_t disposition;
    uint32_t status;
  };
  const Case cases[] = {
      {u"\\private\\alice\\missing", FILE_OPEN, kTreeNotFound},
      {u"\\private\\alice\\nodir\\missing", FILE_OPEN, kTreeNotFound},
      {u"\\private\\alice\\new", FILE_CREATE, 0},
      {u"\\private\\desktop.ini", FILE_OPEN, kTreeNotFound},
  };
  for (const Case& c : cases) {
    auto h = drive.Open(c.path, c.disposition);
    EXPECT_EQ(StatusOf(h->r.err), c.status) << dokan::StringFromUtf16(c.path);
    if (h->r.file) drive.Close(*h);
  }
  auto empty = drive.Open(u"\\private\\alice\\e");
  EXPECT_EQ(List(*empty), std::vector<std::string>{base::Format("error %x", kTreeNotFound)}) << "an empty directory";
  drive.Close(*empty);
  // This must come before the failure is injected below, as the last check compares the whole call
  // log with exactly one report.
  EXPECT_EQ(drive.reporter->calls.Count("ReportErr"), 0u) << ::testing::PrintToString(drive.reporter->calls.Calls());

  drive.ops->FailCall("Lookup", base::NewError("lookup broke"));
  auto failed = drive.Open(u"\\private\\alice\\zz");
  EXPECT_EQ(failed->r.err.Message(), "lookup broke");
  EXPECT_EQ(drive.reporter->calls.Calls(), std::vector<std::string>{"ReportErr(alice private 0 lookup broke)"});
}

TEST_F(TreeTest, OpenObjectsAreSharedAndCounted) {
  MakeAlice();
  auto a = drive.Open(u"\\private\\alice\\a.txt");
  auto b = drive.Open(u"\\private\\alice\\a.txt");
  ASSERT_EQ(a->r.file, b->r.file);
  auto* file = dynamic_cast<File*>(a->r.file.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->refs.value(), 2);
  // A failed truncation of the open object gives its reference back.
  drive.ops->FailCall("Truncate", base::NewError("no space"));
  EXPECT_EQ(drive.Open(u"\\private\\alice\\a.txt", FILE_OVERWRITE_IF)->r.err.Message(), "no space");
  EXPECT_EQ(file->refs.value(), 2);
  drive.Close(*a);
  drive.Close(*b);
  EXPECT_EQ(file->refs.value(), 0);
  // With the last reference gone the folder forgets the node, so a later open makes a new object
  // instead of finding this one.
  EXPECT_EQ(file->folder().lookupNode(file->node()), nullptr);
}

TEST_F(TreeTest, FileInformationFiles) {
  auto root = MakeAlice();
  auto d = drive.ops->At("alice", "d");
  drive.ops->Add(drive.ops->Add(d, "b", EntryType::Dir), "c", EntryType::File, "abc");
  auto h = drive.Open(u"\\private\\alice\\d\\b\\.tarn_fileinfo_c");
  ASSERT_TRUE(h->r.err.ok()) << h->r.err.Message();
  EXPECT_FALSE(h->r.isDirectory);
  const std::string json = Read(*h);
  // The search for each key starts where the previous one was found, so the keys must also appear
  // in this order. After a miss the position stays, and the remaining keys are still checked. The
  // encoded size of 3 is the length of "abc".
  size_t at = 0;
  for (const char* key : {"\"LastWriterUnverified\": \"alice\"", "\"BlockInfo\"", "\"ID\"", "\"KeyGen\"",
                          "\"DataVer\"", "\"DirectType\"", "\"Creator\"", "\"Writer\"", "\"RefNonce\"",
                          "\"BlockType\"", "\"EncodedSize\": 3"}) {
    const size_t next = json.find(key, at);
    EXPECT_NE(next, std::string::npos) << key << " in " << json;
    at = next == std::string::npos ? at : next;
  }
  auto [st, err] = h->r.file->GetFileInformation(drive.ctx, h->fi());
  EXPECT_EQ(st->LastWrite, base::Time());
  EXPECT_EQ(StatusOf(drive.Open(u"\\private\\alice\\d\\b\\.tarn_fileinfo_c", FILE_OPEN, kTreeDir)->r.err),
            dokan::STATUS_NOT_A_DIRECTORY);
  EXPECT_EQ(StatusOf(drive.Open(u"\\private\\alice\\.tarn_fileinfo_zz")->r.err), kTreeNotFound);
  // A folder special name is served at any depth, also below missing directories.
  auto special = drive.Open(u"\\private\\alice\\no\\such\\.tarn_status");
  ASSERT_TRUE(special->r.err.ok());
  EXPECT_EQ(StatusOf(drive.Open(u"\\private\\alice\\d\\.tarn_status", FILE_OPEN, kTreeDir)->r.err),
            dokan::STATUS_NOT_A_DIRECTORY);
}

TEST_F(TreeTest, UpperCasePathsMatchOneEntry) {
  auto root = MakeAlice();
  drive.ops->Add(root, "Foo", EntryType::File, "F");
  drive.ops->Add(root, "Bar", EntryType::File, "B");
  drive.ops->Add(root, "bar", EntryType::File, "b");
  auto foo = drive.Open(u"\\PRIVATE\\alice\\FOO");
  ASSERT_TRUE(foo->r.err.ok()) << foo->r.err.Message();
  EXPECT_EQ(Read(*foo), "F");
  // "BAR" fits both "Bar" and "bar". With more than one candidate nothing is chosen and the name
  // counts as missing, whereas "FOO" has the single match "Foo".
  EXPECT_EQ(StatusOf(drive.Open(u"\\PRIVATE\\alice\\BAR")->r.err), kTreeNotFound);
  // Matching without regard to case is tied to the upper-case list name. Below "private" names are
  // compared exactly, so "FOO" does not find "Foo".
  EXPECT_EQ(StatusOf(drive.Open(u"\\private\\alice\\FOO")->r.err), kTreeNotFound);
  EXPECT_TRUE(drive.Open(u"\\PRIVATE\\ALICE\\Foo")->r.err.ok());
}

// Each level of an open sees the path's names as the request wrote them:
// long ones, ones with spaces, commas, dots and other characters, and
// names beyond ASCII, on the first walk and from the directories it kept.
TEST_F(TreeTest, NamesAlongThePathResolveAsWritten) {
  auto root = MakeAlice();
  struct Case {
    std::string name;
    std::u16string path;  // the name again, as the library hands it over
  };
  // The two columns spell the same name in UTF-8 and UTF-16. "..x." begins with dots without being
  // a step upwards, and the name with outer spaces must not be trimmed.
  const Case cases[] = {
      {"a name longer than any short string", u"a name longer than any short string"},
      {" lead, and trail ", u" lead, and trail "},
      {"..x.", u"..x."},
      {"#%&'()+;=@[]^`{}~", u"#%&'()+;=@[]^`{}~"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", u"caf\u00e9 \u65e5\u672c"},
  };
  for (const Case& c : cases) {
    auto outer = drive.ops->Add(root, c.name, EntryType::Dir);
    auto inner = drive.ops->Add(outer, c.name, EntryType::Dir);
    // The file holds its own name, so reading it back shows that the intended file was reached and
    // not merely some file.
    drive.ops->Add(inner, c.name, EntryType::File, c.name);
    const std::u16string path = u"\\private\\alice\\" + c.path + u"\\" + c.path + u"\\" + c.path;
    // The first pass walks from the folder's root, the second can start from directories
    // remembered by the first. Both must compare the names in the same form.
    for (int pass = 0; pass < 2; ++pass) {
      auto h = drive.Open(path);
      ASSERT_TRUE(h->r.err.ok()) << c.name << " pass " << pass << ": " << h->r.err.Message();
      EXPECT_EQ(Read(*h), c.name) << pass;
      drive.Close(*h);
    }
  }
}

// A link met below an upper-case list resolves against the names matched
// before it, not the link's own.
TEST_F(TreeTest, LinksBelowAnUpperCaseListResolveAgainstTheNamesMatched) {
  auto root = MakeAlice();
  drive.ops->Add(drive.ops->At("alice", "d"), "target.txt", EntryType::File, "T");
  auto links = drive.ops->Add(root, "Links", EntryType::Dir);
  drive.ops->Add(links, "Up", EntryType::Sym, "../d");
  // Traced: LINKS matches "Links" and UP matches the link "Up". Its target "../d", taken from
  // "Links", gives "d", and the rest of the path leads to the file holding "T".
  auto h = drive.Open(u"\\PRIVATE\\alice\\LINKS\\UP\\target.txt");
  ASSERT_TRUE(h->r.err.ok()) << h->r.err.Message();
  EXPECT_EQ(Read(*h), "T");
}

// Every name that reaches one file or directory gives one file index, by
// which the library shows one inode number for them; other files give other
// indexes, and a file at another place another one.
TEST_F(TreeTest, EveryNameOfAFileGivesItsFileIndex) {
  auto root = MakeAlice();
  drive.ops->Add(root, "Foo", EntryType::File, "F");
  drive.ops->Add(drive.ops->At("alice", "d"), "x", EntryType::File, "x");
  // ADD_FAILURE is used because the fatal assertions of googletest return without a value, which a
  // lambda returning a number does not allow.
  auto index = [&](const std::u16string& path) -> uint64_t {
    auto h = drive.Open(path);
    if (!h->r.err.ok()) {
      ADD_FAILURE() << h->r.err.Message();
      return 0;
    }
    auto [st, err] = h->r.file->GetFileInformation(drive.ctx, h->fi());
    drive.Close(*h);
    if (!st) {
      ADD_FAILURE() << err.Message();
      return 0;
    }
    return st->FileIndex;
  };
  // The folder before anything loaded it, and after.
  const uint64_t folder = index(u"\\private\\alice");
  EXPECT_NE(folder, 0u);
  const std::vector<std::vector<std::u16string>> files = {
      {u"\\private", u"\\PRIVATE"},
      {u"\\public"},
      {u"\\private\\alice", u"\\PRIVATE\\ALICE", u"\\PRIVATE\\alice"},
      {u"\\private\\alice\\Foo", u"\\PRIVATE\\ALICE\\FOO", u"\\PRIVATE\\alice\\fOO"},
      {u"\\private\\alice\\d", u"\\PRIVATE\\ALICE\\D"},
      {u"\\private\\alice\\d\\x", u"\\PRIVATE\\ALICE\\D\\X"},
      {u"\\private\\alice\\a.txt"},
  };
  // The set shows that different files have different indexes, the inner loop that the spellings
  // of one file agree. The first spelling is opened a second time there, so the index must also be
  // stable from one open to the next.
  std::set<uint64_t> seen;
  for (const auto& names : files) {
    const uint64_t first = index(names[0]);
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(seen.insert(first).second) << "another file's index";
    for (const std::u16string& name : names) {
      EXPECT_EQ(index(name), first) << std::string(name.begin(), name.end());
    }
  }
  EXPECT_EQ(index(u"\\private\\alice"), folder);
  // The index is that of the file's canonical path: the inode number Linux
  // shows stays the same from one mount to the next.
  EXPECT_EQ(index(u"\\private\\alice\\d\\x"),
            fileIndexOf(libtarn::buildCanonicalPathForTlfType(tlf::Type::Private, {"alice", "d", "x"})));
  // A shallower file right after a deeper one is named by its own path alone.
  const uint64_t before = index(u"\\private\\alice\\a.txt");
  EXPECT_EQ(before, fileIndexOf(libtarn::buildCanonicalPathForTlfType(tlf::Type::Private, {"alice", "a.txt"})));
  // The file keeps its contents but changes its path, and the index follows the path.
  auto moving = drive.Open(u"\\private\\alice\\a.txt");
  ASSERT_TRUE(drive.fs->MoveFile(drive.ctx, moving->r.file, moving->fi(), "\\private\\alice\\b.txt", false).ok());
  drive.Close(*moving);
  EXPECT_NE(index(u"\\private\\alice\\b.txt"), before);
}

TEST_F(TreeTest, SymbolicLinks) {
  auto root = MakeAlice();
  auto d = drive.ops->At("alice", "d");
  drive.ops->Add(d, "target.txt", EntryType::File, "T");
  auto a = drive.ops->Add(root, "a", EntryType::Dir);
  // The links cover a step up that stays inside the folder, an absolute target, one that climbs
  // above the folder, and a target written with backslashes and a dot. For the last,
  // "..\d\.\target.txt" from "a" drops "a", enters "d", skips the dot and ends at d/target.txt.
  drive.ops->Add(a, "up", EntryType::Sym, "../d");
  drive.ops->Add(a, "abs", EntryType::Sym, "/x");
  drive.ops->Add(a, "above", EntryType::Sym, "../../x");
  drive.ops->Add(a, "file", EntryType::Sym, "..\\d\\.\\target.txt");
  // These two point at each other, so following them never arrives anywhere and has to be cut off.
  drive.ops->Add(root, "loop1", EntryType::Sym, "loop2");
  drive.ops->Add(root, "loop2", EntryType::Sym, "loop1");
  testing::TreeUnderTest tree = Tree();
  testing::RunSymlinkTable(tree);
}

TEST_F(TreeTest, LinkTargetsResolveAgainstThePrefix) {
  struct Case {
    std::vector<std::string> prefix;
    std::string target;
    std::vector<std::string> want;
    bool fails;
  };
  // Both slashes separate, and empty and single-dot parts are skipped. From a/b, "./c//..\e"
  // enters c, leaves it again and ends at a/b/e. From a, "../.." drops a and then has nothing left
  // to drop, which is an error rather than the root.
  const Case cases[] = {
      {{"a"}, "../d", {"d"}, false},
      {{"a", "b"}, "./c//..\\e", {"a", "b", "e"}, false},
      {{}, "x", {"x"}, false},
      {{"a"}, "../..", {}, true},
  };
  for (const Case& c : cases) {
    base::Result<std::vector<std::string>> r = resolveLinkTarget(c.prefix, c.target);
    EXPECT_EQ(!r.ok(), c.fails) << c.target;
    if (r.ok()) {
      EXPECT_EQ(*r, c.want) << c.target;
    } else {
      EXPECT_EQ(StatusOf(r.error()), dokan::STATUS_NOT_SUPPORTED);
    }
  }
}

TEST_F(TreeTest, DirectoryOperations) {
  auto root = MakeAlice();
  auto e = drive.Open(u"\\private\\alice\\e");
  auto d = drive.Open(u"\\private\\alice\\d");
  // Added after the directory was opened, so the listing and the emptiness check below must ask
  // for the current children instead of those at the time of the open.
  drive.ops->Add(drive.ops->At("alice", "d"), "x", EntryType::File, "1");
  EXPECT_EQ(List(*e), (std::vector<std::string>{base::Format("error %x", kTreeNotFound)}));
  EXPECT_EQ(List(*d), (std::vector<std::string>{"x"}));
  EXPECT_EQ(StatusOf(d->r.file->CanDeleteDirectory(drive.ctx, d->fi())), dokan::STATUS_DIRECTORY_NOT_EMPTY);
  EXPECT_TRUE(e->r.file->CanDeleteDirectory(drive.ctx, e->fi()).ok());
  EXPECT_TRUE(e->r.file->SetFileAttributes(drive.ctx, e->fi(), 0x1).ok());
  EXPECT_EQ(StatusOf(e->r.file->LockFile(drive.ctx, e->fi(), 0, 1)), dokan::STATUS_ACCESS_DENIED);
  // Times: only a last-write time is kept.
  const base::Time t = base::Time::FromUnix(1'600'000'000);
  // The arguments are creation, last access and last write, and an unset time asks for no change.
  // Asking for the first two alone is refused, not silently accepted; the last write alone is
  // stored and can be read back.
  EXPECT_EQ(StatusOf(e->r.file->SetFileTime(drive.ctx, e->fi(), t, t, base::Time())), dokan::STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(e->r.file->SetFileTime(drive.ctx, e->fi(), base::Time(), base::Time(), t).ok());
  EXPECT_EQ(drive.ops->At("alice", "e")->entry.Mtime, t.UnixNano());
  auto [st, err] = e->r.file->GetFileInformation(drive.ctx, e->fi());
  EXPECT_EQ(st->LastWrite, t);
  drive.Close(*e, /*deleteOnClose=*/true);
  EXPECT_EQ(drive.ops->At("alice", "e"), nullptr);
  // A failed removal is reported; the object goes all the same.
  drive.ops->FailCall("RemoveDir", base::NewError("busy"));
  drive.Close(*d, true);
  EXPECT_NE(drive.ops->At("alice", "d"), nullptr);
  bool reported = false;
  for (const auto& call : drive.reporter->calls.Calls()) reported |= call == "ReportErr(alice private 1 busy)";
  EXPECT_TRUE(reported);
}

// A removal that fails at Cleanup, whose answer is none, tells the library
// that the entry stays, so that the request that asked for it fails; one
// that succeeds leaves the library's flag as it was.
TEST_F(TreeTest, ARemovalThatFailsAtCleanupTellsTheLibraryTheEntryStays) {
  MakeAlice();
  struct Case {
    const char* what;
    std::u16string path;
    const char* call;  // the facade's call that removes it
    bool fails;
  };
  // For each path the failing row comes first: it leaves the entry in place for the row after it,
  // while a removal that succeeds would leave nothing to open.
  const Case cases[] = {
      {"a file", u"\\private\\alice\\a.txt", "RemoveEntry", true},
      {"a file", u"\\private\\alice\\a.txt", "RemoveEntry", false},
      {"a directory", u"\\private\\alice\\d", "RemoveDir", true},
      {"a directory", u"\\private\\alice\\d", "RemoveDir", false},
      {"a folder's favorite", u"\\private\\alice", "DeleteFavorite", true},
      {"a folder's favorite", u"\\private\\alice", "DeleteFavorite", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.fails ? ", failing" : ""));
    // Set again in every round, so that the favorite rows find one to remove whatever the earlier
    // rows did.
    drive.ops->SetFavorites({{"alice", tlf::Type::Private}});
    const int before = drive.ops->Calls(c.call);
    drive.ops->FailCall(c.call, c.fails ? base::NewError("no room") : base::Error());
    auto h = drive.Open(c.path);
    ASSERT_TRUE(h->r.err.ok()) << h->r.err.Message();
    drive.Close(*h, /*deleteOnClose=*/true);
    EXPECT_EQ(drive.ops->Calls(c.call), before + 1);
    // The flag was set by the request. It is cleared when the entry stays and left at 1 when the
    // entry is gone; the call count above shows that the removal was really tried in both cases.
    EXPECT_EQ(h->raw.DeleteOnClose, c.fails ? 0 : 1);
  }
  drive.ops->FailCall("DeleteFavorite", {});
  EXPECT_EQ(drive.ops->At("alice", "a.txt"), nullptr);
  EXPECT_EQ(drive.ops->At("alice", "d"), nullptr);
  EXPECT_TRUE(drive.ops->Favorites().empty());
}

// A flush of a directory or of a folder syncs the whole folder, as a file's
// does, and its failure is the flush's; a folder that does not exist holds
// nothing to flush, and a folder list keeps nothing of its own to flush.
TEST_F(TreeTest, FlushesOfDirectoriesSyncTheirFolder) {
  auto alice = MakeAlice();
  auto missing = drive.Open(u"\\private\\alice,bob");
  ASSERT_TRUE(missing->r.err.ok());
  EXPECT_TRUE(missing->r.file->FlushFileBuffers(drive.ctx, missing->fi()).ok());
  EXPECT_TRUE(drive.ops->Synced().empty());
  EXPECT_EQ(drive.ops->Root("alice,bob"), nullptr) << "a flush makes no folder";
  drive.Close(*missing);

  struct Case {
    const char* path;
    base::Error failure;  // of the sync
    uint32_t status;      // of the flush
    bool synced;
  };
  const base::Error broke = base::NewError("sync broke");
  // The first row has to stay first: it is the one that meets the folder unloaded, and the rows
  // after it find it loaded. The two size and failure rows show that an error with a known status
  // is translated, while any other keeps the generic one.
  const Case cases[] = {
      {"\\private\\alice", {}, 0, true},  // before anything loaded the folder
      {"\\private\\alice\\d", {}, 0, true},
      {"\\private\\alice\\a.txt", {}, 0, true},
      {"\\private\\alice", broke, 0xFFFFFFFF, false},
      {"\\private\\alice\\d", broke, 0xFFFFFFFF, false},
      {"\\private\\alice\\d", libtarn::DirTooBigError(libtarn::path(), 2, 1), dokan::STATUS_DISK_FULL, false},
      // Nothing of their own to flush: a program's fsync of them succeeds.
      {"\\private", {}, 0, false},
      {"\\", {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.failure.Message());
    const std::string path(c.path);
    // Widening character by character is correct here because the paths are plain ASCII.
    auto h = drive.Open(std::u16string(path.begin(), path.end()));
    ASSERT_TRUE(h->r.err.ok()) << h->r.err.Message();
    // Set after the open, so that the failure can only come from the flush.
    drive.ops->FailCall("SyncAll", c.failure);
    const size_t before = drive.ops->Synced().size();
    const base::Error err = h->r.file->FlushFileBuffers(drive.ctx, h->fi());
    EXPECT_EQ(StatusOf(err), c.status) << err.Message();
    if (c.status == 0xFFFFFFFF) {
      EXPECT_EQ(err, c.failure);
    }
    const std::vector<libtarn::FolderBranch> synced = drive.ops->Synced();
    // This is fatal on failure because back() below must not be called on an empty vector. A
    // failed sync adds no entry, so the count also separates the rows that sync from those that do
    // not.
    ASSERT_EQ(synced.size(), before + (c.synced ? 1 : 0));
    if (c.synced) {
      EXPECT_EQ(synced.back(), alice->fb);
    }
    drive.Close(*h);
  }
  drive.ops->FailCall("SyncAll", {});
}

TEST_F(TreeTest, FileOperations) {
  auto root = MakeAlice();
  drive.ops->Add(root, "ten", EntryType::File, "0123456789");
  drive.ops->Add(root, "empty", EntryType::File, "");
  struct Case {
    const char16_t* path;
    int64_t offset;
    std::string want;
  };
  // An offset of -1 means the end of the file. The rows build on each other: the first turns "ten"
  // into "0123456789ab", and the third overwrites two bytes at offset 2, giving "01ab456789ab"
  // with the length unchanged.
  const Case appends[] = {
      {u"\\private\\alice\\ten", -1, "0123456789ab"},
      {u"\\private\\alice\\empty", -1, "ab"},
      {u"\\private\\alice\\ten", 2, "01ab456789ab"},
  };
  for (const Case& c : appends) {
    auto h = drive.Open(c.path);
    const uint8_t data[] = {'a', 'b'};
    auto [n, err] = h->r.file->WriteFile(drive.ctx, h->fi(), data, c.offset);
    EXPECT_TRUE(err.ok());
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Read(*h), c.want);
    drive.Close(*h);
  }
  // An append whose size lookup fails writes nothing.
  auto h = drive.Open(u"\\private\\alice\\empty");
  drive.ops->FailCall("Stat", base::NewError("stat broke"));
  const uint8_t data[] = {'z'};
  auto [n, err] = h->r.file->WriteFile(drive.ctx, h->fi(), data, -1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(err.Message(), "stat broke");
  drive.ops->FailCall("Stat", {});
  EXPECT_EQ(Read(*h), "ab");

  struct Size {
    const char* op;
    int64_t size;
    uint64_t want;
  };
  // The rows run in order on a file that holds "ab". An allocation size can only shorten: 5 leaves
  // 2 bytes, 2 leaves 2, 1 cuts to 1. An end of file sets the size exactly, so 4 extends the file
  // and 0 empties it.
  const Size sizes[] = {{"alloc", 5, 2}, {"alloc", 2, 2}, {"alloc", 1, 1}, {"eof", 4, 4}, {"eof", 0, 0}};
  for (const Size& s : sizes) {
    base::Error e = std::string(s.op) == "alloc" ? h->r.file->SetAllocationSize(drive.ctx, h->fi(), s.size)
                                                 : h->r.file->SetEndOfFile(drive.ctx, h->fi(), s.size);
    EXPECT_TRUE(e.ok());
    EXPECT_EQ(drive.ops->At("alice", "empty")->entry.Size, s.want) << s.op << " " << s.size;
  }
  EXPECT_EQ(StatusOf(h->r.file->SetEndOfFile(drive.ctx, h->fi(), -1)), dokan::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(StatusOf(h->r.file->LockFile(drive.ctx, h->fi(), 0, 1)), dokan::STATUS_ACCESS_DENIED);
  EXPECT_TRUE(h->r.file->SetFileAttributes(drive.ctx, h->fi(), 0x1).ok());
  EXPECT_TRUE(h->r.file->CanDeleteFile(drive.ctx, h->fi()).ok());
  EXPECT_TRUE(h->r.file->FlushFileBuffers(drive.ctx, h->fi()).ok());
  // The flush is the only thing in this test that syncs; writes and size changes must not do so by
  // themselves.
  EXPECT_EQ(drive.ops->Synced(), (std::vector<libtarn::FolderBranch>{root->fb}));
}

TEST_F(TreeTest, RacingAppendsBothLand) {
  auto root = MakeAlice();
  drive.ops->Add(root, "log", EntryType::File, "");
  auto h = drive.Open(u"\\private\\alice\\log");
  // An append finds the size and then writes there. If two appends interleaved between those
  // steps, both would write at the same offset and one byte would be lost; many rounds make that
  // overlap likely. The result must be 200 bytes.
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    std::latch start(2);
    std::vector<std::thread> writers;
    for (char c : {'a', 'b'}) {
      // The letter is captured by value, since the loop variable changes while the thread runs.
      // The references to the latch and the handle hold because the threads are joined before the
      // round ends.
      writers.emplace_back([&, c] {
        const uint8_t data[] = {static_cast<uint8_t>(c)};
        start.arrive_and_wait();
        EXPECT_TRUE(h->r.file->WriteFile(drive.ctx, h->fi(), data, -1).second.ok());
      });
    }
    for (auto& w : writers) w.join();
  }
  EXPECT_EQ(drive.ops->Data(drive.ops->At("alice", "log")).size(), 2u * kRounds);
}

TEST_F(TreeTest, DeleteOnCloseRemovesWhileOtherHandlesLive) {
  MakeAlice();
  auto a = drive.Open(u"\\private\\alice\\a.txt");
  auto b = drive.Open(u"\\private\\alice\\a.txt");
  drive.Close(*a, /*deleteOnClose=*/true);
  EXPECT_EQ(drive.ops->At("alice", "a.txt"), nullptr);
  auto* file = dynamic_cast<File*>(b->r.file.get());
  // The entry is gone from the folder, yet the open handle still needs its object, so the node
  // stays known until the last handle closes.
  EXPECT_EQ(file->folder().lookupNode(file->node()).get(), file);
  drive.Close(*b);
  EXPECT_EQ(file->folder().lookupNode(file->node()), nullptr);
}

TEST_F(TreeTest, Renames) {
  MakeAlice();
  drive.ops->Add(drive.ops->At("alice", "d"), "b.txt", EntryType::File, "B");
  // A second folder that exists and has content gives the table's renames something to meet beyond
  // the first one.
  drive.ops->Add(drive.ops->MakeFolder("alice,bob", tlf::Type::Private), "keep", EntryType::File);
  testing::TreeUnderTest tree = Tree();
  testing::RunRenameTable(tree);
}

// An open below directories walked through before looks up only what lies
// beyond them; a change the engine reports sends the next open through the
// changed entry again.
TEST_F(TreeTest, OpensStartAtTheDeepestDirectoryWalkedThrough) {
  auto root = MakeAlice();
  auto dir = root;
  std::u16string path = u"\\private\\alice";
  for (const char* name : {"p", "q", "r", "s"}) {
    dir = drive.ops->Add(dir, name, EntryType::Dir);
    path += std::u16string(u"\\") + static_cast<char16_t>(name[0]);
  }
  drive.ops->Add(dir, "f.txt", EntryType::File, "deep");
  // Returns the status together with the number of lookups the engine was asked for, which shows
  // how far up the path the walk began.
  auto open = [&](const std::u16string& p) {
    const int before = drive.ops->Calls("Lookup");
    auto h = drive.Open(p);
    const int lookups = drive.ops->Calls("Lookup") - before;
    const uint32_t status = StatusOf(h->r.err);
    drive.Close(*h);
    return std::make_pair(status, lookups);
  };
  ASSERT_EQ(open(path + u"\\f.txt").first, 0u);
  // The first open walked and remembered p, q, r and s, so only f.txt is looked up. Opening s
  // itself also takes one lookup, as the walk then starts at its parent and looks up the last
  // name.
  EXPECT_EQ(open(path + u"\\f.txt"), std::make_pair(0u, 1));
  EXPECT_EQ(open(path), std::make_pair(0u, 1));

  // q goes to t, as the engine reports a rename: the old path is gone, the
  // new one is walked again.
  using Node = libtarn::testing::FakeTARNOps::FakeNode;
  auto p = std::make_shared<Node>(drive.ops->At("alice", "p"));
  auto top = std::make_shared<Node>(root);
  // The rename is made directly on the fake, so the binding learns of it only through the change
  // reported below.
  ASSERT_FALSE(drive.ops->Rename(drive.ctx, p, "q", top, "t"));
  auto obs = drive.ops->ObserverOf(root->fb);
  ASSERT_NE(obs, nullptr);
  // Both parents are named, each with the entry that changed in it: q left p and t appeared in the
  // root.
  obs->BatchChanges(drive.ctx, {{p, {"q"}, {}}, {top, {"t"}, {}}});
  EXPECT_EQ(open(path + u"\\f.txt").first, kTreeNotFound);
  // t, r, s and f.txt are looked up, which makes 4. Nothing remembered below the old q may be
  // reused although r and s did not change, and the second open is back to a single lookup.
  EXPECT_EQ(open(u"\\private\\alice\\t\\r\\s\\f.txt"), std::make_pair(0u, 4));
  EXPECT_EQ(open(u"\\private\\alice\\t\\r\\s\\f.txt"), std::make_pair(0u, 1));
}

TEST_F(TreeTest, RefusedRenameSources) {
  MakeAlice();
  auto file = drive.Open(u"\\private\\alice\\a.txt");
  struct Case {
    const char16_t* from;
    bool withNode;
  };
  // The path and the object must both describe something that can move. The first rows pair a real
  // file with a path outside any folder, the last one pairs a proper path with no object.
  const Case cases[] = {{u"\\a.txt", true}, {u"\\.tarn_status", true}, {u"\\pr", true},
                        {u"\\private\\alice\\a.txt", false}};
  for (const Case& c : cases) {
    Handle h;
    h.path = c.from;
    base::Error err =
        drive.fs->MoveFile(drive.ctx, c.withNode ? file->r.file : nullptr, h.fi(), "\\private\\alice\\b", false);
    EXPECT_EQ(StatusOf(err), dokan::STATUS_ACCESS_DENIED) << h.fi().Path();
  }
  // The root is no source, nor a special file.
  auto root = drive.Open(u"\\");
  Handle h;
  h.path = u"\\private\\alice\\a.txt";
  // The path alone would be a valid source here; the object is the root, and that is enough to
  // refuse.
  EXPECT_EQ(StatusOf(drive.fs->MoveFile(drive.ctx, root->r.file, h.fi(), "\\private\\alice\\b", false)),
            dokan::STATUS_ACCESS_DENIED);
  EXPECT_NE(drive.ops->At("alice", "a.txt"), nullptr);
}

// What the file system refuses on a rename or a write reaches the binding as
// its own status, so that programs see the reason and not access denied.
TEST_F(TreeTest, RefusalsOfTheFileSystemKeepTheirStatus) {
  MakeAlice();
  auto dir = drive.Open(u"\\private\\alice\\e");
  auto file = drive.Open(u"\\private\\alice\\a.txt");
  // The errors are built by the engine's own constructors and injected, so what is tested is their
  // translation into a status. That holds no matter whether the fake would refuse such a rename
  // itself.
  drive.ops->FailCall("Rename", libtarn::DirNotEmptyError("d"));
  EXPECT_EQ(StatusOf(drive.fs->MoveFile(drive.ctx, dir->r.file, dir->fi(), "\\private\\alice\\d", true)),
            dokan::STATUS_DIRECTORY_NOT_EMPTY);
  drive.ops->FailCall("Rename", libtarn::MoveIntoOwnSubdirError("e"));
  EXPECT_EQ(StatusOf(drive.fs->MoveFile(drive.ctx, dir->r.file, dir->fi(), "\\private\\alice\\d\\e", false)),
            dokan::STATUS_INVALID_PARAMETER);
  drive.ops->FailCall("Rename", {});
  const base::Error tooBig = libtarn::FileTooBigError(libtarn::path(), 1, 0);
  drive.ops->FailCall("Truncate", tooBig);
  EXPECT_EQ(StatusOf(file->r.file->SetEndOfFile(drive.ctx, file->fi(), 1)), dokan::STATUS_FILE_TOO_LARGE);
  drive.ops->FailCall("Write", tooBig);
  const uint8_t byte = 'x';
  EXPECT_EQ(StatusOf(file->r.file->WriteFile(drive.ctx, file->fi(), {&byte, 1}, 0).second),
            dokan::STATUS_FILE_TOO_LARGE);
  // An error without a status of its own gives the generic failure; it must not borrow the one of
  // the size limit checked just before.
  drive.ops->FailCall("Write", base::NewError("disk broke"));
  EXPECT_EQ(StatusOf(file->r.file->WriteFile(drive.ctx, file->fi(), {&byte, 1}, 0).second), 0xFFFFFFFF);
  drive.ops->FailCall("Write", {});
  drive.ops->FailCall("Truncate", {});
  drive.Close(*file);
  drive.Close(*dir);
  EXPECT_NE(drive.ops->At("alice", "e"), nullptr);
}

TEST_F(TreeTest, AnOpenHandleFollowsItsMove) {
  MakeAlice();
  auto h = drive.Open(u"\\private\\alice\\a.txt");
  ASSERT_TRUE(drive.fs->MoveFile(drive.ctx, h->r.file, h->fi(), "\\private\\alice\\d\\c.txt", false).ok());
  auto* file = dynamic_cast<File*>(h->r.file.get());
  // The move updates the name and parent held by the open object, while the handle still carries
  // the old path. Closing with the delete flag then has to remove d/c.txt, the file's present
  // place, which works only if the object's values are used.
  EXPECT_EQ(file->name(), "c.txt");
  EXPECT_EQ(file->parent()->GetID(), libtarn::NodeIDPtr(drive.ops->At("alice", "d")));
  EXPECT_EQ(Read(*h), "hello");
  drive.Close(*h, /*deleteOnClose=*/true);
  EXPECT_EQ(drive.ops->At("alice", "d/c.txt"), nullptr);
}

TEST_F(TreeTest, PlaceholderRenames) {
  const std::string ph = newFolderNames().newFolderName;
  const std::u16string phPath = u"\\private\\New folder";
  ASSERT_EQ(ph, "New folder");
  struct Case {
    std::string to;
    bool replace;
    bool openFirst;
    uint32_t want;
  };
  // An invalid name is answered as missing. An existing folder is a conflict unless replacing is
  // allowed, and a folder not yet in the list needs no such permission.
  const Case cases[] = {
      {"\\private\\a,", false, false, kTreeNotFound},
      {"\\private\\alice", false, true, dokan::STATUS_ACCESS_DENIED},
      {"\\private\\alice", true, true, 0},
      {"\\private\\alice,bob", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    if (c.openFirst) drive.Close(*drive.Open(u"\\private\\alice"));
    auto h = drive.Open(phPath, FILE_CREATE, kTreeDir);
    ASSERT_TRUE(h->r.err.ok());
    base::Error err = drive.fs->MoveFile(drive.ctx, h->r.file, h->fi(), c.to, c.replace);
    EXPECT_EQ(StatusOf(err), c.want) << err.Message();
    auto list = PrivateList();
    // The placeholder leaves the list exactly when the rename succeeds; after a refusal it must
    // still be there.
    EXPECT_EQ(list->child(ph) == nullptr, c.want == 0);
    if (c.want == 0) {
      // The prefix "\private\" has 9 characters, so "\private\alice" leaves "alice", the key of
      // the child. The cast shows that a real folder took the placeholder's place.
      EXPECT_NE(dynamic_cast<TLF*>(list->child(c.to.substr(9)).get()), nullptr);
    }
    drive.Close(*h);
  }
  // Only the placeholder, under its own name, is renamed in a list.
  auto folder = drive.Open(u"\\private\\alice");
  Handle h;
  h.path = u"\\private\\alice";
  // The object is a real folder, not a placeholder, so the rename is refused even though the
  // target name is free.
  EXPECT_EQ(StatusOf(drive.fs->MoveFile(drive.ctx, folder->r.file, h.fi(), "\\private\\bob", false)),
            dokan::STATUS_ACCESS_DENIED);
}

}  // namespace
}  // namespace libdokan
