// A flush that finds another device's revision on the servers turns the
// journal's revisions into a branch, rewriting the metadata journal; here
// the program dies at each of that flush's file calls, starts again, and
// must resolve and flush everything it had acknowledged.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "libtarn/facade/testing_hooks.h"
#include "libtarn/journal/server/testing/journal_registry.h"
#include "libtarn/journal/server/testing/test_parts.h"

namespace libtarn {
namespace {

using testing::JournalRegistryTest;

class ConversionCutTest : public JournalRegistryTest, public ::testing::WithParamInterface<int> {
 protected:
  // "a" on on-disk servers with file "f" in its paused journal, and another
  // device's file "x" on the servers first; both stopped, their folders
  // kept aside in "template".
  void SetUp() override {
    JournalRegistryTest::SetUp();
    servers_ = root_ + "/servers";
    std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused, true, "dir:" + servers_);
    ASSERT_NE(a, nullptr);
    id_ = MakeFolderWithPausedJournal(*a);
    ASSERT_NE(id_, tlf::NullID);
    fb_ = FolderBranch{id_, BranchName()};
    ASSERT_FALSE(DisableCRForTesting(*a, fb_));
    WriteFile(*a, "f", kMine);
    std::shared_ptr<Config> other = Reader(*a);
    ASSERT_NE(other, nullptr);
    WriteFile(*other, "x", kTheirs);
    ASSERT_FALSE(Shutdown(ctx_, *other));
    ASSERT_FALSE(Shutdown(ctx_, *a));
    started_.clear();
    for (const char* name : {"a", "servers"}) {
      std::filesystem::create_directories(root_ + "/template");
      std::filesystem::copy(root_ + "/" + name, root_ + "/template/" + name,
                            std::filesystem::copy_options::recursive);
    }
  }

  // The folders as "template" holds them.
  void Restore() {
    for (const char* name : {"a", "servers"}) {
      std::filesystem::remove_all(root_ + "/" + name);
      std::filesystem::copy(root_ + "/template/" + name, root_ + "/" + name,
                            std::filesystem::copy_options::recursive);
    }
  }

  // Starts "a" and flushes its journal with `calls` in place until the
  // program stops.
  void FlushAndStop(const ioutil::FileCalls& calls) {
    std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused, true, "dir:" + servers_);
    ASSERT_NE(a, nullptr);
    JournalServerStandard* js = Journal(*a);
    ASSERT_NE(js, nullptr);
    {
      ioutil::testing::ScopedFileCalls scoped(calls);
      (void)js->Flush(ctx_, id_);
      (void)Shutdown(ctx_, *a);
    }
    started_.clear();
  }

  // Starts "a" again as the program would after a crash, lets it resolve and
  // flush, and checks that both devices' files are on the servers and that
  // the stop's check of the folder's state passes.
  void RestartResolveAndCheck() {
    std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkEnabled, true, "dir:" + servers_);
    ASSERT_NE(a, nullptr);
    JournalServerStandard* js = Journal(*a);
    ASSERT_NE(js, nullptr);
    // A journal still on the master branch meets the conflict again here.
    base::Error flushed = js->Flush(ctx_, id_);
    ASSERT_FALSE(flushed) << flushed.Message();
    EXPECT_EQ(ReadFile(*a, "f"), kMine);
    base::Error synced = a->TARNOps()->SyncFromServerForTesting(ctx_, fb_);
    ASSERT_FALSE(synced) << synced.Message();
    flushed = js->Flush(ctx_, id_);
    ASSERT_FALSE(flushed) << flushed.Message();
    base::Result<TLFJournalStatus> status = js->JournalStatus(id_);
    if (status.ok()) {
      EXPECT_EQ(status->RevisionEnd, 0) << "revisions left in the journal";
    }

    std::shared_ptr<Config> reader = Reader(*a);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReadFile(*reader, "f"), kMine);
    EXPECT_EQ(ReadFile(*reader, "x"), kTheirs);
    ASSERT_FALSE(Shutdown(ctx_, *reader));
    base::Error stopped = Shutdown(ctx_, *a);
    EXPECT_FALSE(stopped) << stopped.Message();
    started_.clear();
  }

  const std::vector<uint8_t> kMine{1, 2, 3, 4};
  const std::vector<uint8_t> kTheirs{5};
  std::string servers_;
  tlf::ID id_;
  FolderBranch fb_;
};

// Wherever the program died in the flush that made the journal a branch
// (before, inside or after the swap of the metadata journal's layers), the
// next start finds a journal that resolves, and flushes everything.
TEST_P(ConversionCutTest, ADeathAtAnyCallOfTheConversionLosesNothingAndLeavesASoundFolder) {
  const std::string dir = root_ + "/a/";
  ioutil::testing::CallLog whole;
  ASSERT_NO_FATAL_FAILURE(FlushAndStop(ioutil::testing::DyingAtUnder(dir, 1 << 30, whole.calls())));
  int calls = 0;
  for (const ioutil::testing::CallLog::Event& e : whole.events()) {
    if (e.path.starts_with(dir)) ++calls;
  }
  ASSERT_GT(calls, 0);

  for (int cut = 1; cut <= calls + 1; ++cut) {
    if (!testing::InPart(cut, GetParam())) continue;
    SCOPED_TRACE(cut);
    Restore();
    ASSERT_NO_FATAL_FAILURE(FlushAndStop(ioutil::testing::DyingAtUnder(dir, cut, ioutil::SystemCalls())));
    ASSERT_NO_FATAL_FAILURE(RestartResolveAndCheck());
  }
}
INSTANTIATE_TEST_SUITE_P(Parts, ConversionCutTest, ::testing::Range(0, testing::kTestParts));

}  // namespace
}  // namespace libtarn
