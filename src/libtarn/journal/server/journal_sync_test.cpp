// A program's fsync reaches the journal: the engine's SyncAll ends with one
// sync of the files and folders the journal wrote (not of the whole file
// system), while the journal's own steps make none.
#include <algorithm>
#include <string>
#include <vector>

#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "libtarn/journal/server/testing/journal_registry.h"

namespace libtarn {
namespace {

using ioutil::testing::CallLog;
using testing::JournalRegistryTest;

class JournalSyncTest : public JournalRegistryTest {
 protected:
  static bool Below(const std::string& path, const std::string& root) { return path.rfind(root + "/", 0) == 0; }
  static bool AtOrBelow(const std::string& path, const std::string& root) { return path == root || Below(path, root); }
  // The syncs of the journal's files and folders.
  static size_t SyncsOf(const CallLog& log, const std::string& root) {
    const std::vector<CallLog::Event> events = log.events();
    return std::count_if(events.begin(), events.end(), [&](const CallLog::Event& e) {
      return e.kind == CallLog::Event::kSync && AtOrBelow(e.path, root);
    });
  }
};

TEST_F(JournalSyncTest, SyncAllMakesWhatTheJournalTookLastWithOneSync) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(MakeFolderWithPausedJournal(*a), tlf::NullID);
  const std::string root = Journal(*a)->Status(ctx_).status.RootDir;
  ASSERT_FALSE(root.empty());

  CallLog log;
  {
    ioutil::testing::ScopedFileCalls calls(log.calls());
    WriteFile(*a, "f", {1, 2, 3});  // ends with SyncAll
  }
  const std::vector<CallLog::Event> events = log.events();
  const auto journal_renames = std::count_if(events.begin(), events.end(), [&](const CallLog::Event& e) {
    return e.kind == CallLog::Event::kRename && Below(e.to, root);
  });
  EXPECT_GT(journal_renames, 0) << "the write reached the journal";
  // The syncs below the root come in one run, after the journal's last
  // rename: the journal made none by itself along the way.
  size_t lastRename = 0;
  size_t firstSync = events.size();
  size_t lastSync = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const CallLog::Event& e = events[i];
    if (e.kind == CallLog::Event::kRename && Below(e.to, root)) lastRename = i;
    if (e.kind != CallLog::Event::kSync || !AtOrBelow(e.path, root)) continue;
    firstSync = std::min(firstSync, i);
    lastSync = i;
  }
  ASSERT_LT(firstSync, events.size()) << "the sync reached the journal's files";
  EXPECT_GT(firstSync, lastRename) << "the journal synced " << events[firstSync].path << " by itself";
  for (size_t i = firstSync; i < lastSync; ++i) {
    EXPECT_FALSE((events[i].kind == CallLog::Event::kRename || events[i].kind == CallLog::Event::kWrite) &&
                 AtOrBelow(events[i].path, root))
        << "a write to " << events[i].path << " in the middle of the sync";
  }
  EXPECT_EQ(log.FileSystemSyncs(), 0u) << "the file system is not synced whole";
  for (const std::string& unsettled : log.Unsettled()) {
    EXPECT_FALSE(Below(unsettled, root)) << unsettled << " may not outlive a power loss";
  }

  // Nothing new: the next sync costs no disk wait.
  log.clear();
  {
    ioutil::testing::ScopedFileCalls calls(log.calls());
    base::Result<NodeAndEntry> root_node = a->TARNOps()->GetRootNode(ctx_, Handle(*a), "");
    ASSERT_TRUE(root_node.ok()) << root_node.error().Message();
    EXPECT_FALSE(a->TARNOps()->SyncAll(ctx_, root_node->node->GetFolderBranch()));
  }
  EXPECT_EQ(SyncsOf(log, root) + log.FileSystemSyncs(), 0u);
}

// The journal's flush writes below the root after a program's sync (the
// flushed entries go), yet a crash that loses those writes only flushes again:
// a sync with no change since costs no disk wait, and the next change still
// lasts when its sync returns.
TEST_F(JournalSyncTest, ASyncWithOnlyTheFlushsWritesSinceTheLastMakesNoDiskWait) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkEnabled);
  ASSERT_NE(a, nullptr);
  const tlf::ID id = WriteFlushedFile(*a, "f", {1, 2, 3});
  ASSERT_NE(id, tlf::NullID);
  const std::string root = Journal(*a)->Status(ctx_).status.RootDir;
  ASSERT_FALSE(root.empty());
  base::Result<NodeAndEntry> root_node = a->TARNOps()->GetRootNode(ctx_, Handle(*a), "");
  ASSERT_TRUE(root_node.ok()) << root_node.error().Message();

  CallLog log;
  {
    ioutil::testing::ScopedFileCalls calls(log.calls());
    EXPECT_FALSE(a->TARNOps()->SyncAll(ctx_, root_node->node->GetFolderBranch()));
  }
  EXPECT_EQ(SyncsOf(log, root) + log.FileSystemSyncs(), 0u) << "nothing reached the journal since the last sync";

  // Paused, so that only the change writes below the root.
  EXPECT_FALSE(Journal(*a)->PauseBackgroundWork(ctx_, id, nullptr));
  log.clear();
  {
    ioutil::testing::ScopedFileCalls calls(log.calls());
    WriteFile(*a, "g", {4, 5});  // ends with SyncAll
  }
  EXPECT_GT(SyncsOf(log, root), 0u) << "a change reached the journal";
  EXPECT_EQ(log.FileSystemSyncs(), 0u);
  for (const std::string& unsettled : log.Unsettled()) {
    EXPECT_FALSE(Below(unsettled, root)) << unsettled << " may not outlive a power loss";
  }
}

}  // namespace
}  // namespace libtarn
