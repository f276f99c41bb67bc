// A journal that holds more than its share of the disk, as when the servers
// it flushes to fill the same disk: a removal still enters it, since the
// room the removal frees is only reached through it.
#include <string>
#include <vector>

#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/server/testing/journal_registry.h"

namespace libtarn {
namespace {

class JournalOverShareTest : public testing::JournalRegistryTest {};

// More files than the journal's file cap of 5,100,000: every put that adds
// bytes is delayed and then waits for a flush that frees files.
constexpr int64_t kFilesOverTheCap = 6'000'000;

TEST_F(JournalOverShareTest, ARemovalEntersAJournalOverItsShare) {
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused);
  ASSERT_NE(a, nullptr);
  const tlf::ID id = MakeFolderWithPausedJournal(*a);
  ASSERT_NE(id, tlf::NullID);
  WriteFile(*a, "doomed", Patterned(100'000));
  base::Result<TLFJournalStatus> before = Journal(*a)->JournalStatus(id);
  ASSERT_TRUE(before.ok()) << before.error().Message();

  const std::shared_ptr<DiskLimiter> limiter = a->DiskLimiter();
  const oxbeam1::UserOrTeamID chargedTo = a->VEVUV()->GetCurrentSession(ctx_)->UID.AsUserOrTeam();
  (void)limiter->onJournalEnable(ctx_, 0, 0, kFilesOverTheCap, chargedTo);
  TARNOps& ops = *a->TARNOps();
  // As the drive's calls.
  const base::Context ctx = BackgroundContextWithCancellationDelayer();
  base::Result<NodeAndEntry> root = ops.GetRootNode(ctx, Handle(*a), "");
  ASSERT_TRUE(root.ok()) << root.error().Message();
  base::Error removed = ops.RemoveEntry(ctx, root->node, "doomed");
  base::Error synced = removed ? removed : ops.SyncAll(ctx, root->node->GetFolderBranch());
  base::Result<TLFJournalStatus> after = Journal(*a)->JournalStatus(id);
  limiter->onJournalDisable(ctx_, 0, 0, kFilesOverTheCap, chargedTo);

  EXPECT_FALSE(synced) << synced.Message();
  ASSERT_TRUE(after.ok()) << after.error().Message();
  EXPECT_EQ(after->RevisionEnd, before->RevisionEnd + 1) << "the removal's revision is in the journal";
}

}  // namespace
}  // namespace libtarn
