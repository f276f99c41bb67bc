// The journal server end to end on registries: writes wait in a folder's
// journal until it flushes, then a registry without a journal reads them
// from the servers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ioutil/replace_file.h"
#include "ioutil/testing/file_faults.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/facade/tarn_status.h"
#include "libtarn/facade/testing_hooks.h"
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/server/testing/journal_registry.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/journal/tlf/tlf_journal_info.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/storage/testing/fixtures.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

using testing::JournalRegistryTest;

const std::vector<uint8_t> kData = {1, 2, 3, 4, 5, 6, 7, 8};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The revision of the metadata server's merged head of the folder; 0 for none.
int64_t ServerHeadRevision(Config& config, const tlf::ID& id) {
  base::Result<RootMetadataSignedPtr> head =
      config.MDServer()->GetForTLF(base::Context::Background(), id, NullBranchID, MergeStatus::Merged);
  return head.ok() && *head != nullptr ? Number((*head)->bare().RevisionNumber()) : 0;
}
bool ServerHasHead(Config& config, const tlf::ID& id) { return ServerHeadRevision(config, id) > 0; }

// Every file below `dir` with its bytes: what "as it is" means for a
// journal kept aside.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[e.path().string()] = ReadText(e.path().string());
  }
  return files;
}

// The texts of the errors the registry reported.
std::vector<std::string> Reported(Config& config) {
  std::vector<std::string> texts;
  for (const ReportedError& e : config.Reporter()->AllKnownErrors()) {
    if (e.Error) texts.push_back(e.Error.Message());
  }
  return texts;
}

TEST_F(JournalRegistryTest, WritesWaitInAPausedJournalUntilAFlushSendsThem) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused);
  ASSERT_NE(a, nullptr);
  JournalServerStandard* j = Journal(*a);
  ASSERT_NE(j, nullptr);
  // A folder's first use makes its journal, which flushes in the background.
  const tlf::ID id = WriteFile(*a, "e", {});
  ASSERT_NE(id, tlf::NullID);
  ASSERT_FALSE(j->Wait(ctx_, id));
  const int64_t serverRev = ServerHeadRevision(*a, id);
  EXPECT_GT(serverRev, 0);

  EXPECT_FALSE(j->PauseBackgroundWork(ctx_, id, nullptr));
  WriteFile(*a, "f", kData);
  base::Result<TLFJournalStatus> held = j->JournalStatus(id);
  ASSERT_TRUE(held.ok()) << held.error().Message();
  EXPECT_EQ(held->RevisionStart, serverRev + 1);
  EXPECT_GE(held->RevisionEnd, held->RevisionStart);
  EXPECT_GT(held->BlockOpCount, 0u);
  EXPECT_GT(held->UnflushedBytes, 0);
  EXPECT_EQ(held->BranchID, NullBranchID.String());
  EXPECT_TRUE(std::filesystem::exists(held->Dir + "/info.json"));
  EXPECT_EQ(std::filesystem::path(held->Dir).filename().string().size(), 53u);
  EXPECT_EQ(ServerHeadRevision(*a, id), serverRev);
  // The writer reads its own journaled data.
  EXPECT_EQ(ReadFile(*a, "f"), kData);

  JournalServerStatusAndIDs all = j->Status(ctx_);
  EXPECT_EQ(all.status.JournalCount, 1);
  EXPECT_EQ(all.tlfIDs, std::vector<tlf::ID>{id});
  EXPECT_EQ(all.status.UnflushedBytes, held->UnflushedBytes);
  EXPECT_EQ(all.status.RootDir, root_ + "/a/tarn_journal/v1");
  EXPECT_TRUE(all.status.EnableAuto);
  EXPECT_FALSE(all.status.EnableAutoSetByUser);
  EXPECT_FALSE(all.status.CurrentUID.empty());

  // A wait on a paused journal returns with the work left.
  EXPECT_FALSE(j->Wait(ctx_, id));
  ASSERT_FALSE(j->Flush(ctx_, id));
  base::Result<TLFJournalStatus> flushed = j->JournalStatus(id);
  ASSERT_TRUE(flushed.ok()) << flushed.error().Message();
  EXPECT_EQ(flushed->RevisionEnd, 0);
  EXPECT_EQ(flushed->BlockOpCount, 0u);
  EXPECT_EQ(flushed->UnflushedBytes, 0);
  EXPECT_EQ(flushed->LastFlushErr, "");
  EXPECT_TRUE(std::filesystem::exists(flushed->Dir + "/info.json")) << "an emptied journal keeps its directory";
  EXPECT_EQ(ServerHeadRevision(*a, id), held->RevisionEnd);

  std::shared_ptr<Config> reader = Reader(*a);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadFile(*reader, "f"), kData);
}

TEST_F(JournalRegistryTest, TheBackgroundTaskFlushesAndResumesAfterAPause) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkEnabled);
  ASSERT_NE(a, nullptr);
  JournalServerStandard* j = Journal(*a);
  ASSERT_NE(j, nullptr);
  const tlf::ID id = WriteFile(*a, "f", kData);
  ASSERT_FALSE(j->Wait(ctx_, id));
  EXPECT_TRUE(ServerHasHead(*a, id));
  EXPECT_EQ(j->JournalStatus(id)->RevisionEnd, 0);

  // Paused, a second write stays in the journal; the resume flushes it
  // through the work signal queued meanwhile.
  EXPECT_FALSE(j->PauseBackgroundWork(ctx_, id, nullptr));
  const std::vector<uint8_t> more = {9, 9, 9};
  WriteFile(*a, "g", more);
  ASSERT_FALSE(j->Wait(ctx_, id));
  EXPECT_GT(j->JournalStatus(id)->RevisionEnd, 0);
  j->ResumeBackgroundWork(ctx_, id);
  ASSERT_FALSE(j->Wait(ctx_, id));
  EXPECT_EQ(j->JournalStatus(id)->RevisionEnd, 0);

  std::shared_ptr<Config> reader = Reader(*a);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadFile(*reader, "f"), kData);
  EXPECT_EQ(ReadFile(*reader, "g"), more);
}

TEST_F(JournalRegistryTest, ADisabledJournalSendsWritesStraightToTheServers) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused);
  ASSERT_NE(a, nullptr);
  JournalServerStandard* j = Journal(*a);
  ASSERT_NE(j, nullptr);
  // A new folder's journal starts with its background work on: paused
  // first, so that the write still waits in it.
  const tlf::ID id = MakeFolderWithPausedJournal(*a);
  ASSERT_NE(id, tlf::NullID);
  WriteFile(*a, "f", kData);

  EXPECT_TRUE(TLFJournalEnabled(*a, id));
  base::Result<bool> full = j->Disable(ctx_, id);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().Message(), "tlfJournal is not empty");
  ASSERT_FALSE(j->Flush(ctx_, id));
  base::Result<bool> disabled = j->Disable(ctx_, id);
  ASSERT_TRUE(disabled.ok()) << disabled.error().Message();
  EXPECT_TRUE(*disabled);
  EXPECT_FALSE(*j->Disable(ctx_, id)) << "already disabled";
  base::Result<TLFJournalStatus> status = j->JournalStatus(id);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(), "tlfJournal is disabled");
  EXPECT_FALSE(TLFJournalEnabled(*a, id));
  EXPECT_EQ(j->Status(ctx_).status.JournalCount, 1) << "a disabled journal stays listed";

  const std::vector<uint8_t> direct = {7, 7};
  WriteFile(*a, "g", direct);
  std::shared_ptr<Config> reader = Reader(*a);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadFile(*reader, "g"), direct);

  ASSERT_FALSE(j->Enable(ctx_, id, nullptr, TLFJournalBackgroundWorkPaused));
  EXPECT_TRUE(j->JournalStatus(id).ok());
  EXPECT_TRUE(TLFJournalEnabled(*a, id));
  EXPECT_FALSE(j->Disable(ctx_, tlf::NullID).value()) << "no journal";
}

// Engines ask on every exclusive create and every new head; a flush holds the
// journal's lock through its file writes.
TEST_F(JournalRegistryTest, WhetherAJournalIsOnIsAnsweredWhileAFlushHoldsItsLock) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused);
  ASSERT_NE(a, nullptr);
  JournalServerStandard* j = Journal(*a);
  ASSERT_NE(j, nullptr);
  const tlf::ID id = MakeFolderWithPausedJournal(*a);
  ASSERT_NE(id, tlf::NullID);
  std::shared_ptr<tlfJournal> journal = j->getTLFJournal(id, nullptr);
  ASSERT_NE(journal, nullptr);
  std::future<bool> answer;
  std::future_status waited = std::future_status::timeout;
  journal->withLockHeldForTest([&] {
    answer = std::async(std::launch::async, [&] { return TLFJournalEnabled(*a, id); });
    waited = answer.wait_for(std::chrono::seconds(30));
  });
  EXPECT_EQ(waited, std::future_status::ready) << "the answer waited for the lock";
  EXPECT_TRUE(answer.get());
}

TEST_F(JournalRegistryTest, AutoJournalingFollowsTheUsersChoice) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused);
  ASSERT_NE(a, nullptr);
  JournalServerStandard* j = Journal(*a);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(ReadText(j->configPath()), R"({"EnableAuto":false,"EnableAutoSetByUser":false})");

  struct Step {
    const char* name;
    std::function<base::Error()> act;
    const char* file;
    bool enableAuto;
    bool setByUser;
  };
  const Step steps[] = {
      {"disable", [&] { return j->DisableAuto(ctx_); }, R"({"EnableAuto":false,"EnableAutoSetByUser":true})", false,
       true},
      {"disable again", [&] { return j->DisableAuto(ctx_); }, R"({"EnableAuto":false,"EnableAutoSetByUser":true})",
       false, true},
      {"enable", [&] { return j->EnableAuto(ctx_); }, R"({"EnableAuto":true,"EnableAutoSetByUser":true})", true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_FALSE(step.act());
    EXPECT_EQ(ReadText(j->configPath()), step.file);
    JournalServerStatus s = j->Status(ctx_).status;
    EXPECT_EQ(s.EnableAuto, step.enableAuto);
    EXPECT_EQ(s.EnableAutoSetByUser, step.setByUser);
  }

  // With auto-journaling off, a new folder gets no journal.
  ASSERT_FALSE(j->DisableAuto(ctx_));
  base::Result<NodeAndEntry> pub = a->TARNOps()->GetOrCreateRootNode(ctx_, Handle(*a, tlf::Type::Public), "");
  ASSERT_TRUE(pub.ok()) << pub.error().Message();
  const tlf::ID pubID = pub->node->GetFolderBranch().Tlf;
  base::Result<TLFJournalStatus> none = j->JournalStatus(pubID);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), base::Format("Journal not enabled for %s", pubID));
  EXPECT_TRUE(ServerHasHead(*a, pubID)) << "written without a journal";
}

// A pause of a folder with no journal yet either makes its journal paused
// or fails: it never answers success and pauses nothing.
TEST_F(JournalRegistryTest, APauseBeforeTheJournalExistsPausesOrFails) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkEnabled);
  ASSERT_NE(a, nullptr);
  JournalServerStandard* j = Journal(*a);
  ASSERT_NE(j, nullptr);
  const tlf::ID priv = *tlf::MakeRandomID(tlf::Type::Private);
  const tlf::ID team = *tlf::MakeRandomID(tlf::Type::SingleTeam);
  const tlf::ID unjournaled = *tlf::MakeRandomID(tlf::Type::Private);
  struct Case {
    const char* name;
    bool enableAuto;
    tlf::ID id;
    std::string wantErr;  // empty: paused
  };
  const Case cases[] = {
      {"journals made on first use", true, priv, ""},
      {"a team folder named by no handle", true, team, base::Format("No handle given for team folder %s", team)},
      {"auto-journaling off", false, unjournaled, base::Format("Journal not enabled for %s", unjournaled)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.enableAuto ? j->EnableAuto(ctx_) : j->DisableAuto(ctx_));
    base::Error err = j->PauseBackgroundWork(ctx_, c.id, nullptr);
    EXPECT_EQ(err ? err.Message() : "", c.wantErr);
    EXPECT_EQ(j->hasTLFJournal(c.id), c.wantErr.empty());
  }
  // The pause holds until its resume, with nothing flushed before it.
  std::shared_ptr<tlfJournal> made = j->getTLFJournal(priv, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->pauseTypeForTest(), tlfJournalPauseCommand);
  j->ResumeBackgroundWork(ctx_, priv);
  EXPECT_EQ(made->pauseTypeForTest(), 0u);
}

TEST_F(JournalRegistryTest, JournalsOnDiskOpenAgainAfterARestart) {
  const std::string servers = "dir:" + root_ + "/servers";
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused, true, servers);
  ASSERT_NE(a, nullptr);
  const tlf::ID id = WriteFile(*a, "e", {});
  ASSERT_FALSE(Journal(*a)->Wait(ctx_, id));
  EXPECT_FALSE(Journal(*a)->PauseBackgroundWork(ctx_, id, nullptr));
  WriteFile(*a, "f", kData);
  const int64_t revEnd = Journal(*a)->JournalStatus(id)->RevisionEnd;
  ASSERT_GT(revEnd, 0);
  ASSERT_FALSE(Shutdown(ctx_, *a));
  started_.clear();

  std::shared_ptr<Config> again = Start("a", TLFJournalBackgroundWorkPaused, true, servers);
  ASSERT_NE(again, nullptr);
  JournalServerStandard* j = Journal(*again);
  ASSERT_NE(j, nullptr);
  JournalServerStatusAndIDs all = j->Status(ctx_);
  EXPECT_EQ(all.tlfIDs, std::vector<tlf::ID>{id});
  base::Result<TLFJournalStatus> status = j->JournalStatus(id);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->RevisionEnd, revEnd);
  ASSERT_FALSE(j->Flush(ctx_, id));
  EXPECT_EQ(ServerHeadRevision(*again, id), revEnd);
  EXPECT_EQ(ReadFile(*again, "f"), kData);

  // A second login while one is current is refused.
  base::Error twice = j->EnableExistingJournals(ctx_, oxbeam1::MakeTestUID(9), {}, TLFJournalBackgroundWorkPaused);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice.Message().rfind("Trying to set current UID from ", 0), 0u);
}

// Blocks the journal flushed and then let go are sized by the servers when
// a later revision gives them up, however the file lost them (cut short,
// rewritten) and whether or not the journal let go of everything: each
// revision charges the bytes by which the tree shrank, so that the check at
// shutdown agrees. The clean cache is emptied between, as a folder larger
// than it leaves it.
TEST_F(JournalRegistryTest, BlocksTheJournalLetGoAreGivenUpAtTheirSize) {
  struct Case {
    const char* name;
    uint64_t truncateTo;
    bool rewrite;
    bool otherBlockWaits;  // a block of another file keeps the journal from emptying
  };
  const Case cases[] = {
      {"cut to nothing", 0, false, false},
      {"cut inside a block", (1 << 20) + 1000, false, false},
      {"rewritten", 0, true, false},
      {"cut while the journal holds another block", 0, false, true},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Config> a = Start(base::Format("a%d", run++), TLFJournalBackgroundWorkEnabled);
    ASSERT_NE(a, nullptr);
    JournalServerStandard* js = Journal(*a);
    ASSERT_NE(js, nullptr);
    const std::vector<uint8_t> data = Patterned(3 << 20);
    const tlf::ID id = WriteFlushedFile(*a, "f", data);
    ASSERT_NE(id, tlf::NullID);
    if (c.otherBlockWaits) {
      EXPECT_FALSE(js->PauseBackgroundWork(ctx_, id, nullptr));
      WriteFile(*a, "g", std::vector<uint8_t>(1000, 7));
    }
    ASSERT_FALSE(a->ResetCaches());

    TARNOps& ops = *a->TARNOps();
    const base::Context ctx = BackgroundContextWithCancellationDelayer();
    base::Result<NodeAndEntry> root = ops.GetRootNode(ctx, Handle(*a), "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    base::Result<NodeAndEntry> f = ops.Lookup(ctx, root->node, "f");
    ASSERT_TRUE(f.ok()) << f.error().Message();
    ASSERT_FALSE(ops.Truncate(ctx, f->node, c.truncateTo));
    std::vector<uint8_t> want(data.begin(), data.begin() + static_cast<ptrdiff_t>(c.truncateTo));
    if (c.rewrite) {
      want.assign(data.rbegin(), data.rbegin() + (2 << 20));
      ASSERT_FALSE(ops.Write(ctx, f->node, want, 0));
    }
    ASSERT_FALSE(ops.SyncAll(ctx, root->node->GetFolderBranch()));
    if (c.otherBlockWaits) js->ResumeBackgroundWork(ctx_, id);
    ASSERT_FALSE(js->Wait(ctx_, id));
    EXPECT_EQ(ReadFile(*a, "f", 4 << 20), want);
    base::Error stopped = Shutdown(ctx_, *a);
    EXPECT_FALSE(stopped) << stopped.Message();
    started_.clear();
  }
}

// What a restart finds: "a" stopped on on-disk servers with file "f" held in
// its paused journal.
class RestartTest : public JournalRegistryTest {
 protected:
  void SetUp() override {
    JournalRegistryTest::SetUp();
    servers = "dir:" + root_ + "/servers";
    std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused, true, servers);
    ASSERT_NE(a, nullptr);
    id = MakeFolderWithPausedJournal(*a);
    WriteFile(*a, "f", kData);
    held = *Journal(*a)->JournalStatus(id);
    ASSERT_GT(held.UnflushedBytes, 0);
    ASSERT_FALSE(Shutdown(ctx_, *a));
    started_.clear();
  }

  std::string servers;
  tlf::ID id;
  TLFJournalStatus held;
};

// A start with the same storage root on memory servers, then one on the
// first servers again.
TEST_F(RestartTest, AJournalIsFlushedOnlyToTheServersItWasWrittenFor) {
  const std::map<std::string, std::string> before = Snapshot(held.Dir);

  std::shared_ptr<Config> b = Start("a", TLFJournalBackgroundWorkEnabled, true, "memory");
  ASSERT_NE(b, nullptr);
  JournalServerStatusAndIDs all = Journal(*b)->Status(ctx_);
  EXPECT_TRUE(all.tlfIDs.empty()) << "no journal of other servers is enabled";
  EXPECT_EQ(all.status.UnflushedBytes, 0);
  ASSERT_EQ(all.status.KeptAside.size(), 1u);
  const KeptAsideJournal& kept = all.status.KeptAside.front();
  EXPECT_EQ(kept.Dir, held.Dir);
  EXPECT_EQ(kept.UnflushedBytes, held.UnflushedBytes);
  EXPECT_EQ(kept.StoredBytes, held.StoredBytes);
  EXPECT_EQ(kept.Reason.rfind("it was written for other servers (metadata server " + servers, 0), 0u) << kept.Reason;
  const std::vector<std::string> reported = Reported(*b);
  EXPECT_EQ(std::count(reported.begin(), reported.end(),
                       "The journal " + held.Dir + " is kept aside as it is, unflushed: " + kept.Reason),
            1)
      << "the drive's error list says so";
  // The memory servers' own folder is another one, journaled and flushed.
  const tlf::ID other = WriteFile(*b, "g", {4});
  EXPECT_NE(other, id);
  ASSERT_FALSE(Journal(*b)->Wait(ctx_, other));
  EXPECT_TRUE(ServerHasHead(*b, other));
  ASSERT_FALSE(Shutdown(ctx_, *b));
  started_.clear();
  EXPECT_EQ(Snapshot(held.Dir), before) << "kept aside as it was";

  std::shared_ptr<Config> again = Start("a", TLFJournalBackgroundWorkEnabled, true, servers);
  ASSERT_NE(again, nullptr);
  JournalServerStatusAndIDs back = Journal(*again)->Status(ctx_);
  EXPECT_EQ(back.tlfIDs, std::vector<tlf::ID>{id});
  EXPECT_TRUE(back.status.KeptAside.empty()) << "the memory servers' emptied journal is nothing to keep";
  ASSERT_FALSE(Journal(*again)->Flush(ctx_, id));
  EXPECT_EQ(ServerHeadRevision(*again, id), held.RevisionEnd);
  std::shared_ptr<Config> reader = Reader(*again);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadFile(*reader, "f"), kData);

  // Emptied, the journal keeps its directory, which names these servers.
  EXPECT_TRUE(std::filesystem::exists(held.Dir + "/info.json"));
  // Paused, so that no flush empties the journal again before it is read.
  EXPECT_FALSE(Journal(*again)->PauseBackgroundWork(ctx_, id, nullptr));
  WriteFile(*again, "h", {5});
  base::Result<std::optional<ServerSet>> named = readTLFJournalServersFile(held.Dir);
  ASSERT_TRUE(named.ok()) << named.error().Message();
  ASSERT_TRUE(named->has_value());
  EXPECT_EQ((*named)->MDServer, servers);
}

// A journal from a program that did not name its servers is flushed only
// once servers that made its folder ask for it.
TEST_F(RestartTest, AJournalThatNamesNoServersIsTakenUpByTheServersOfItsFolder) {
  ASSERT_TRUE(std::filesystem::remove(getTLFJournalServersFilePath(held.Dir)));

  std::shared_ptr<Config> again = Start("a", TLFJournalBackgroundWorkEnabled, true, servers);
  ASSERT_NE(again, nullptr);
  JournalServerStatusAndIDs all = Journal(*again)->Status(ctx_);
  EXPECT_TRUE(all.tlfIDs.empty());
  ASSERT_EQ(all.status.KeptAside.size(), 1u);
  EXPECT_EQ(all.status.KeptAside.front().Reason.rfind("it names no servers", 0), 0u);
  EXPECT_EQ(ReadFile(*again, "f"), kData) << "the folder's first use takes the journal up";
  all = Journal(*again)->Status(ctx_);
  EXPECT_EQ(all.tlfIDs, std::vector<tlf::ID>{id});
  EXPECT_TRUE(all.status.KeptAside.empty());
  ASSERT_FALSE(Journal(*again)->Flush(ctx_, id));
  EXPECT_EQ(ServerHeadRevision(*again, id), held.RevisionEnd);
}

// Right after a restart no folder is open, and the journals' counts are in
// the drive's status all the same.
TEST_F(RestartTest, TheStatusCountsEveryJournalFromTheStart) {
  std::shared_ptr<Config> again = Start("a", TLFJournalBackgroundWorkPaused, true, servers);
  ASSERT_NE(again, nullptr);
  base::Result<TARNStatusAndSignal> status = again->TARNOps()->Status(ctx_);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  ASSERT_TRUE(status->status.JournalServer.has_value());
  const JournalServerStatus& journal = *status->status.JournalServer;
  EXPECT_EQ(journal.UnflushedBytes, held.UnflushedBytes);
  EXPECT_EQ(journal.StoredBytes, held.StoredBytes);
  EXPECT_EQ(journal.UnflushedPaths, std::vector<std::string>{"..."}) << "paths unknown until the folder opens";
  EXPECT_GE(status->status.UsageBytes, held.UnflushedBytes) << "the usage counts what waits in the journal";

  EXPECT_EQ(ReadFile(*again, "f"), kData);
  status = again->TARNOps()->Status(ctx_);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  const std::vector<std::string>& paths = status->status.JournalServer->UnflushedPaths;
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "..."), 0) << "the open folder names its paths";
  EXPECT_EQ(status->status.JournalServer->UnflushedBytes, held.UnflushedBytes);
}

// Writer "a" with file "e" on the servers and file "f" held in its paused
// journal.
class HeldWriteTest : public JournalRegistryTest {
 protected:
  void SetUp() override {
    JournalRegistryTest::SetUp();
    a = Start("a", TLFJournalBackgroundWorkPaused);
    ASSERT_NE(a, nullptr);
    j = Journal(*a);
    ASSERT_NE(j, nullptr);
    id = MakeFolderWithPausedJournal(*a);
    WriteFile(*a, "f", kData);
  }

  std::shared_ptr<Config> a;
  JournalServerStandard* j = nullptr;
  tlf::ID id;
};

TEST_F(HeldWriteTest, AnotherWritersRevisionTurnsTheJournalIntoABranch) {
  const int64_t journaled = j->JournalStatus(id)->RevisionStart;
  // The resolution that follows the conversion would leave the branch.
  ASSERT_FALSE(DisableCRForTesting(*a, FolderBranch{id, BranchName()}));

  // Another device writes the same revision number first.
  std::shared_ptr<Config> other = Reader(*a);
  ASSERT_NE(other, nullptr);
  WriteFile(*other, "x", {5});
  ASSERT_EQ(ServerHeadRevision(*a, id), journaled);

  ASSERT_FALSE(j->Flush(ctx_, id)) << "a conflict is not a flush error";
  base::Result<TLFJournalStatus> status = j->JournalStatus(id);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_NE(status->BranchID, NullBranchID.String());
  EXPECT_NE(status->BranchID, PendingLocalSquashBranchID.String());
  EXPECT_EQ(status->LastFlushErr, "");
  EXPECT_EQ(ServerHeadRevision(*a, id), journaled) << "the other writer's revision stays";
}

TEST_F(JournalRegistryTest, TooManyUnflushedBytesSquashTheJournalsRevisions) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused);
  ASSERT_NE(a, nullptr);
  // The byte rule holds only with unbatched directory operations.
  a->SetBGFlushDirOpBatchSize(1);
  const tlf::ID id = MakeFolderWithPausedJournal(*a);
  JournalServerStandard* j = Journal(*a);
  ASSERT_NE(j, nullptr);
  std::shared_ptr<tlfJournal> journal = j->getTLFJournal(id, nullptr);
  ASSERT_NE(journal, nullptr);
  journal->setForcedSquashByBytesForTest(1);
  // The squash that follows the conversion would leave the branch at once.
  ASSERT_FALSE(DisableCRForTesting(*a, FolderBranch{id, BranchName()}));

  // Revisions over the byte threshold go to the local-squash branch, and
  // the journal pauses rather than flush them one by one.
  const int64_t serverRev = ServerHeadRevision(*a, id);
  WriteFile(*a, "f", kData);
  ASSERT_GT(j->JournalStatus(id)->RevisionEnd, j->JournalStatus(id)->RevisionStart);
  ASSERT_GT(journal->unsquashedBytesForTest(), 0u);
  ASSERT_FALSE(j->Flush(ctx_, id));
  base::Result<TLFJournalStatus> squashed = j->JournalStatus(id);
  ASSERT_TRUE(squashed.ok()) << squashed.error().Message();
  EXPECT_EQ(squashed->BranchID, PendingLocalSquashBranchID.String());
  EXPECT_EQ(ServerHeadRevision(*a, id), serverRev);
  EXPECT_EQ(journal->unsquashedBytesForTest(), 0u);
}

TEST_F(HeldWriteTest, AFailedRevisionsBlocksGoWithTheirSpace) {
  const TLFJournalStatus held = *j->JournalStatus(id);
  const int64_t journaled = held.RevisionEnd;
  const int64_t used = a->DiskLimiter()->getDiskLimitInfo().usedBytes;

  // What a next revision's attempt put before it failed.
  const testing::TestBlock orphan = testing::MakeTestBlock(9, 5000);
  ASSERT_FALSE(a->BlockServer()->Put(ctx_, id, orphan.id, testing::Ref(1, 0), orphan.buf, testing::Half(1)));
  ASSERT_EQ(j->JournalStatus(id)->StoredBytes, held.StoredBytes + 5000);
  struct Case {
    const char* name;
    int64_t failed;
    bool dropped;
  };
  const Case cases[] = {
      {"a revision the journal holds", journaled, false},
      {"the next revision", journaled + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(j->dropBlocksOfFailedRevision(ctx_, id, NullBranchID, tarnmd::Revision{c.failed}, {orphan.id}));
    base::Result<TLFJournalStatus> status = j->JournalStatus(id);
    ASSERT_TRUE(status.ok()) << status.error().Message();
    const int64_t orphanBytes = c.dropped ? 0 : 5000;
    EXPECT_EQ(status->StoredBytes, held.StoredBytes + orphanBytes);
    EXPECT_EQ(status->UnflushedBytes, held.UnflushedBytes + orphanBytes);
    EXPECT_EQ(a->DiskLimiter()->getDiskLimitInfo().usedBytes, used + orphanBytes);
    EXPECT_EQ(*a->BlockServer()->IsUnflushed(ctx_, id, orphan.id), !c.dropped);
  }

  // The journaled revisions keep their blocks and reach the servers whole.
  ASSERT_FALSE(j->Flush(ctx_, id));
  EXPECT_EQ(j->JournalStatus(id)->BlockOpCount, 0u);
  EXPECT_EQ(ServerHeadRevision(*a, id), journaled);
  std::shared_ptr<Config> reader = Reader(*a);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadFile(*reader, "f"), kData);
  EXPECT_FALSE(reader->BlockServer()->Get(ctx_, id, orphan.id, testing::Ref(1, 0)).ok());
}

// A block whose references all went at the flush is deleted by the
// collection after its revision. A put of the same block while the
// collection deletes it must not add its reference to files about to go:
// it waits, finds the block gone and writes it whole.
TEST_F(JournalRegistryTest, APutDuringTheCollectionOfItsBlockKeepsTheBlock) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused);
  ASSERT_NE(a, nullptr);
  const tlf::ID id = MakeFolderWithPausedJournal(*a);
  JournalServerStandard* j = Journal(*a);
  ASSERT_NE(j, nullptr);
  const testing::TestBlock b = testing::MakeTestBlock(9, 5000);
  ASSERT_FALSE(a->BlockServer()->Put(ctx_, id, b.id, testing::Ref(1, 0), b.buf, testing::Half(1)));
  WriteFile(*a, "f", kData);  // a revision after the put, which takes it along

  // At the first removal of one of the block's files, the same put again;
  // it is given a moment to go in.
  const std::string blockFolder = b.id.String().substr(4, 30);
  std::atomic<bool> started{false};
  std::future<base::Error> again;
  bool putDuringRemoval = false;
  ioutil::FileCalls calls = ioutil::SystemCalls();
  calls.remove = [&, live = ioutil::SystemCalls()](const char* path, bool dir) {
    if (std::string_view(path).find(blockFolder) != std::string_view::npos && !started.exchange(true)) {
      again = std::async(std::launch::async, [&] {
        return a->BlockServer()->Put(ctx_, id, b.id, testing::Ref(1, 0), b.buf, testing::Half(1));
      });
      putDuringRemoval = again.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
    }
    return live.remove(path, dir);
  };
  {
    ioutil::testing::ScopedFileCalls scoped(calls);
    ASSERT_FALSE(j->Flush(ctx_, id));
  }
  ASSERT_TRUE(started) << "the flush did not collect the block";
  ASSERT_FALSE(again.get());
  EXPECT_FALSE(putDuringRemoval) << "the put went in while its block was being deleted";

  std::shared_ptr<tlfJournal> journal = j->getTLFJournal(id, nullptr);
  ASSERT_NE(journal, nullptr);
  base::Result<blockData> kept = journal->getBlockData(b.id);
  ASSERT_TRUE(kept.ok()) << kept.error().Message();
  EXPECT_EQ(kept->buf, b.buf);
  EXPECT_EQ(j->JournalStatus(id)->UnflushedBytes, 5000);
}

TEST_F(JournalRegistryTest, OverQuotaErrorsComeAtMostOnceAMinute) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused);
  ASSERT_NE(a, nullptr);
  auto clock = std::make_shared<base::FakeClock>(base::Time::FromUnixNano(int64_t{1} << 50));
  a->SetClock(clock);
  JournalServerStandard* j = Journal(*a);
  ASSERT_NE(j, nullptr);
  struct Case {
    base::Duration after;
    int64_t used;
    bool wantError;
  };
  const Case cases[] = {
      {base::Duration(0), 100, false},      // at the limit
      {base::Duration(0), 101, true},       // first over
      {base::kSecond * 30, 101, false},     // throttled
      {base::kSecond * 31, 101, true},      // a minute after the first
      {base::kSecond * 1, 50, false},
  };
  for (const Case& c : cases) {
    clock->Advance(c.after);
    base::Error err = j->maybeReturnOverQuotaError(c.used, 100);
    EXPECT_EQ(static_cast<bool>(err), c.wantError) << c.used;
    if (err) {
      EXPECT_TRUE(base::isType<tarnblock::BServerErrorOverQuota>(err));
    }
  }
}

}  // namespace
}  // namespace libtarn
