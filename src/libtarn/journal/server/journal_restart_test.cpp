// A journal read back after a restart: the metadata cache is empty, so every
// revision the folder needs is decrypted from the journal again, including
// those whose changes were moved into blocks.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "libtarn/journal/server/testing/journal_registry.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/md/root_metadata_signed.h"

namespace libtarn {
namespace {

using testing::JournalRegistryTest;

// 60 names of 200 characters: a batch of their creates is well over what a
// revision holds itself, so its changes go into blocks.
std::vector<std::string> LongNames(const std::string& prefix) {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    std::string name = prefix + std::to_string(i);
    name.resize(200, 'x');
    names.push_back(std::move(name));
  }
  return names;
}

class JournalRestartTest : public JournalRegistryTest {
 protected:
  // One revision that creates every name.
  void CreateInOneRevision(Config& config, const std::vector<std::string>& names) {
    TARNOps& ops = *config.TARNOps();
    const base::Context ctx = BackgroundContextWithCancellationDelayer();
    base::Result<NodeAndEntry> root = ops.GetOrCreateRootNode(ctx, Handle(config), "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    for (const std::string& name : names) {
      base::Result<NodeAndEntry> made = ops.CreateFile(ctx, root->node, name, false, Excl::Unset);
      ASSERT_TRUE(made.ok()) << made.error().Message();
    }
    base::Error synced = ops.SyncAll(ctx, root->node->GetFolderBranch());
    ASSERT_FALSE(synced) << synced.Message();
  }

  // The names in the private folder's root as `config` lists them, cut to
  // their first 8 characters (unique here), so a failure stays readable.
  std::vector<std::string> List(Config& config) {
    TARNOps& ops = *config.TARNOps();
    base::Result<NodeAndEntry> root = ops.GetRootNode(ctx_, Handle(config), "");
    EXPECT_TRUE(root.ok()) << root.error().Message();
    if (!root.ok() || !root->node) return {};
    base::Result<std::map<std::string, EntryInfo>> listed = ops.GetDirChildren(ctx_, root->node);
    EXPECT_TRUE(listed.ok()) << listed.error().Message();
    if (!listed.ok()) return {};
    std::vector<std::string> names;
    for (const auto& [name, info] : *listed) names.push_back(name.substr(0, 8));
    std::sort(names.begin(), names.end());
    return names;
  }

  void ShutdownAll() {
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) ASSERT_FALSE(Shutdown(ctx_, **it));
    started_.clear();
  }

  // Journals a revision of 60 creates, and a small one on top when asked;
  // another device then writes, and the program restarts. The restarted
  // program lists every file, and once it is in sync with the servers its
  // journal is empty and another device lists them too.
  void ExpectFlushedAfterARestart(const std::string& name, bool smallRevisionOnTop) {
    const std::string servers = "dir:" + root_ + "/servers-" + name;
    std::shared_ptr<Config> a = Start(name, TLFJournalBackgroundWorkPaused, true, servers);
    ASSERT_NE(a, nullptr);
    // The creates wait for one sync.
    a->SetDoBackgroundFlushes(false);
    const tlf::ID id = MakeFolderWithPausedJournal(*a);
    CreateInOneRevision(*a, LongNames("f"));
    if (smallRevisionOnTop) WriteFile(*a, "small", {2});
    std::shared_ptr<Config> other = Reader(*a);
    ASSERT_NE(other, nullptr);
    WriteFile(*other, "other", {3});
    ShutdownAll();

    std::shared_ptr<Config> again = Start(name, TLFJournalBackgroundWorkEnabled, true, servers);
    ASSERT_NE(again, nullptr);
    std::vector<std::string> want;
    for (const std::string& n : LongNames("f")) want.push_back(n.substr(0, 8));
    want.insert(want.end(), {"e", "other"});
    if (smallRevisionOnTop) want.push_back("small");
    std::sort(want.begin(), want.end());
    base::Result<NodeAndEntry> root = again->TARNOps()->GetRootNode(ctx_, Handle(*again), "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    base::Error synced = again->TARNOps()->SyncFromServerForTesting(ctx_, root->node->GetFolderBranch());
    ASSERT_FALSE(synced) << synced.Message();
    EXPECT_EQ(List(*again), want) << "as the restarted program reads it";
    base::Result<TLFJournalStatus> status = Journal(*again)->JournalStatus(id);
    ASSERT_TRUE(status.ok()) << status.error().Message();
    EXPECT_EQ(status->RevisionEnd, 0) << "the journal still holds revisions";

    std::shared_ptr<Config> reader = Reader(*again);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(List(*reader), want) << "as the servers hold it";
    ShutdownAll();
  }
};

// Another device wrote while the journal held revisions, so after the
// restart the journal becomes a branch and conflict resolution reads every
// journaled revision; the moved-out one either is the head or lies below it.
TEST_F(JournalRestartTest, MovedOutChangesResolveAndFlushAfterARestart) {
  struct Case {
    std::string name;
    bool smallRevisionOnTop;
  };
  const Case cases[] = {{"moved-out-head", false}, {"moved-out-below-the-head", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFlushedAfterARestart(c.name, c.smallRevisionOnTop);
  }
}

// The program ended after the put of the journal's earliest revision reached
// the server and before the journal dropped it. That revision has more
// blocks than one flush batch, so the first batch after the restart ends
// before the revision's turn, and the server's head is the journal's own.
TEST_F(JournalRestartTest, ARevisionOnTheServerAndStillInTheJournalIsNoConflict) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused);
  ASSERT_NE(a, nullptr);
  // The file's sync alone writes it, however slowly a loaded machine or a
  // sanitizer writes: the background flush would cut it into revisions.
  a->SetBGFlushPeriod(base::kSecond * 3600);
  // The folder's journal runs on the clock it is made with.
  auto clock = std::make_shared<base::FakeClock>(base::SystemClock().Now());
  a->SetClock(clock);
  const tlf::ID id = MakeFolderWithPausedJournal(*a);
  JournalServerStandard* j = Journal(*a);
  ASSERT_NE(j, nullptr);
  std::vector<uint8_t> data(size_t{kMaxBlockEntriesToFlush + 2} << 19);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  WriteFile(*a, "f", data);
  base::Result<TLFJournalStatus> journaled = j->JournalStatus(id);
  ASSERT_TRUE(journaled.ok()) << journaled.error().Message();
  ASSERT_EQ(journaled->RevisionStart, journaled->RevisionEnd) << "one revision";
  ASSERT_GT(journaled->BlockOpCount, kMaxBlockEntriesToFlush + 1);

  std::shared_ptr<tlfJournal> journal = j->getTLFJournal(id, nullptr);
  ASSERT_NE(journal, nullptr);
  const tarnmd::Revision rev{journaled->RevisionStart};
  base::Result<std::vector<ImmutableBareRootMetadata>> mds = journal->getMDRange(ctx_, NullBranchID, rev, rev);
  ASSERT_TRUE(mds.ok()) << mds.error().Message();
  ASSERT_EQ(mds->size(), 1u);
  const ImmutableBareRootMetadata& earliest = mds->front();
  base::Result<RootMetadataSigned> rmds =
      SignBareRootMetadata(ctx_, *a->Codec(), *a->Signer(), *a->Signer(), earliest.md, earliest.localTimestamp);
  ASSERT_TRUE(rmds.ok()) << rmds.error().Message();
  base::Error put = a->MDServer()->Put(ctx_, *rmds, earliest.extra);
  ASSERT_FALSE(put) << put.Message();
  // The server is checked at most once a minute.
  clock->Advance(base::kSecond * 120);

  base::Error flushed = j->Flush(ctx_, id);
  ASSERT_FALSE(flushed) << flushed.Message();
  base::Result<TLFJournalStatus> status = j->JournalStatus(id);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->BranchID, NullBranchID.String()) << "the journal became a branch";
  EXPECT_EQ(status->RevisionEnd, 0);
  std::shared_ptr<Config> reader = Reader(*a);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(ReadFile(*reader, "f", data.size()) == data) << "the other device reads other bytes";
}

}  // namespace
}  // namespace libtarn
