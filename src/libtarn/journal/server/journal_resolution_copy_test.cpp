// Conflict resolution copying a file that another device also changed, while
// the file's older blocks are on the servers only: the copy names them under
// new references, which the servers never got.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/facade/testing_hooks.h"
#include "libtarn/journal/server/testing/journal_registry.h"

namespace libtarn {
namespace {

using testing::JournalRegistryTest;

class ResolutionCopyTest : public JournalRegistryTest {
 protected:
  // Writes `data` at `off` into the existing file `name` and syncs.
  void Overwrite(Config& config, const std::string& name, const std::vector<uint8_t>& data, int64_t off) {
    TARNOps& ops = *config.TARNOps();
    const base::Context ctx = BackgroundContextWithCancellationDelayer();
    base::Result<NodeAndEntry> root = ops.GetRootNode(ctx, Handle(config), "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    base::Result<NodeAndEntry> file = ops.Lookup(ctx, root->node, name);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    ASSERT_FALSE(ops.Write(ctx, file->node, data, off));
    base::Error synced = ops.SyncAll(ctx, root->node->GetFolderBranch());
    ASSERT_FALSE(synced) << synced.Message();
  }

  std::vector<std::string> Names(Config& config) {
    TARNOps& ops = *config.TARNOps();
    base::Result<NodeAndEntry> root = ops.GetRootNode(ctx_, Handle(config), "");
    EXPECT_TRUE(root.ok()) << root.error().Message();
    if (!root.ok()) return {};
    base::Result<std::map<std::string, EntryInfo>> children = ops.GetDirChildren(ctx_, root->node);
    EXPECT_TRUE(children.ok()) << children.error().Message();
    std::vector<std::string> names;
    if (children.ok()) {
      for (const auto& [name, info] : *children) names.push_back(name);
    }
    return names;
  }
};

// Both devices change a file of several blocks; the writer's change waits
// in its journal, the rest of the file is flushed. The resolution keeps the
// writer's version as a copy beside the other's, whose blocks all become
// new ones: it reads the unchanged blocks (from the clean cache, or when
// that dropped them from the servers, which hold them only under their old
// references), resolves, and gives up the block the writer's change had
// made. The servers end with both versions and references that match the
// folder's history, as the check at shutdown proves.
TEST_F(ResolutionCopyTest, ACopyOfAFileWithFlushedBlocksResolvesAndLeavesNoBlockBehind) {
  struct Case {
    const char* name;
    bool emptyCaches;
  };
  const Case cases[] = {{"blocks cached", false}, {"blocks only on the servers", true}};
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Config> a = Start(base::Format("a%d", run++), TLFJournalBackgroundWorkEnabled);
    ASSERT_NE(a, nullptr);
    const std::vector<uint8_t> data = Patterned(3 << 20);
    const tlf::ID id = WriteFlushedFile(*a, "f", data);
    ASSERT_NE(id, tlf::NullID);
    JournalServerStandard* js = Journal(*a);
    EXPECT_FALSE(js->PauseBackgroundWork(ctx_, id, nullptr));
    const FolderBranch fb{id, BranchName()};
    ASSERT_FALSE(DisableCRForTesting(*a, fb));

    const std::vector<uint8_t> mine{9, 9, 9, 9};
    ASSERT_NO_FATAL_FAILURE(Overwrite(*a, "f", mine, 0));
    std::shared_ptr<Config> other = Reader(*a);
    ASSERT_NE(other, nullptr);
    const std::vector<uint8_t> theirs{8, 8};
    ASSERT_NO_FATAL_FAILURE(Overwrite(*other, "f", theirs, 10));
    ASSERT_FALSE(js->Flush(ctx_, id)) << "a conflict is not a flush error";
    std::shared_ptr<tlfJournal> journal = js->getTLFJournal(id, nullptr);
    ASSERT_NE(journal, nullptr);
    ASSERT_NE(*journal->getBranchID(), NullBranchID);
    if (c.emptyCaches) {
      ASSERT_FALSE(a->ResetCaches());
    }

    ASSERT_FALSE(RestartCRForTesting(ctx_, *a, fb));
    base::Error synced = a->TARNOps()->SyncFromServerForTesting(ctx_, fb);
    ASSERT_FALSE(synced) << synced.Message();
    js->ResumeBackgroundWork(ctx_, id);
    ASSERT_FALSE(js->Flush(ctx_, id));
    ASSERT_FALSE(js->Wait(ctx_, id));

    std::vector<uint8_t> wantMine = data;
    std::copy(mine.begin(), mine.end(), wantMine.begin());
    std::vector<uint8_t> wantTheirs = data;
    std::copy(theirs.begin(), theirs.end(), wantTheirs.begin() + 10);
    synced = other->TARNOps()->SyncFromServerForTesting(ctx_, fb);
    ASSERT_FALSE(synced) << synced.Message();
    const std::vector<std::string> names = Names(*other);
    ASSERT_EQ(names.size(), 2u) << "f and the copy";
    EXPECT_EQ(ReadFile(*other, "f", 4 << 20), wantTheirs);
    for (const std::string& name : names) {
      if (name == "f") continue;
      EXPECT_EQ(ReadFile(*other, name, 4 << 20), wantMine) << name;
      EXPECT_EQ(ReadFile(*a, name, 4 << 20), wantMine) << name;
    }
    base::Error stopped = Shutdown(ctx_, *other);
    EXPECT_FALSE(stopped) << stopped.Message();
    stopped = Shutdown(ctx_, *a);
    EXPECT_FALSE(stopped) << stopped.Message();
    started_.clear();
  }
}

}  // namespace
}  // namespace libtarn
