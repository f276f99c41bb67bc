/*
 * Drives a dirtyFile against a fake dirty block cache that records its calls as text, and checks
 * the resulting states, byte counts and calls. Fixture builds a file whose path ends in top, and
 * Calls() returns the log and clears it, so an expectation covers what happened since the last
 * look. The table in Transitions takes single steps on one block; later tests follow whole syncs
 * of a top and a child block, then the error listeners. A base::Error is true when it holds an
 * error, so ASSERT_FALSE around a call means that the call succeeded.
 */
#include "libtarn/blocks/dirty_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/data/testing/values.h"

namespace libtarn {
namespace {

using testing::FakeDirtyBlockCache;
using testing::PointerTo;

tlf::ID Folder() { return *tlf::ParseID("00112233445566778899aabbccddee16"); }

// The members at the end are initialised before the constructor body runs, so top and cache are
// ready for use in it. file comes after cache because it holds a reference to it and must be
// destroyed first.
struct Fixture {
  Fixture() {
    path p;
    p.Tlf = Folder();
    p.Branch = "master";
    p.nodes.push_back({PointerTo(1), "root"});
    // The last node is what finishSync takes as the top block; child is not on the path and counts
    // as any other block of the file.
    p.nodes.push_back({top, "f"});
    file = std::make_unique<dirtyFile>(p, cache);
    auto block = NewFileBlock();
    // Only the length matters to the accounts. The same block answers Get for top and for child,
    // so either one adds 4096 bytes when it starts syncing.
    block->Contents.assign(4096, 7);
    cache.calls.Reply("Get", std::shared_ptr<Block>(block));
  }
  // The calls since the last look, with the folder's ID left out.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    const std::string folder = Folder().String() + " ";
    // Each entry is copied, so that cutting out the folder's ID does not touch the fake's own log.
    for (std::string c : cache.calls.Calls()) {
      if (size_t at = c.find(folder); at != std::string::npos) c.erase(at, folder.size());
      out.push_back(c);
    }
    cache.calls.Clear();
    return out;
  }

  BlockPointer top = PointerTo(2);
  BlockPointer child = PointerTo(3);
  FakeDirtyBlockCache cache;
  std::unique_ptr<dirtyFile> file;
};

struct DirtyFileTest : ::testing::Test, Fixture {};

TEST_F(DirtyFileTest, StateText) {
  EXPECT_EQ((dirtyBlockState{syncStateSyncing, copyStateNeeded, 4096, false}).String(), "{1 0 4096 false}");
  // Goes through FormatValue, which must give the same form as String().
  EXPECT_EQ(base::Format("%v", dirtyBlockState{syncStateSynced, copyStateDone, 0, true}), "{2 1 0 true}");
}

TEST_F(DirtyFileTest, UntrackedPointer) {
  EXPECT_TRUE(file->blockNeedsCopy(child));
  EXPECT_FALSE(file->isBlockOrphaned(child));
  // Finishing a block that has no record is accepted silently, unlike finishing a tracked one that
  // is not syncing.
  EXPECT_FALSE(file->setBlockSynced(child));
  // Must not create a record: the checks below still see the default state and no cache call.
  file->setBlockOrphaned(child, true);
  EXPECT_FALSE(file->isBlockOrphaned(child));
  EXPECT_EQ(file->stateOf(child), dirtyBlockState{});
  EXPECT_TRUE(Calls().empty());
}

// Each row runs its steps on one block from untracked and checks the state
// and the exact dirty-cache calls of the last step.
TEST_F(DirtyFileTest, Transitions) {
  enum Step { Dirty, NotDirty, Syncing, Synced, Reset, Orphan };
  struct Case {
    std::string name;
    std::vector<Step> before;
    Step step;
    dirtyBlockState want;
    // Empty when the step must succeed, since the message of an empty error is compared with it.
    std::string wantErr;
    std::vector<std::string> wantCalls;
  };
  const std::string p = PointerTo(3).String();
  // An orphan's reset wants the default state because its record is erased, while other resets
  // want copyStateDone with size 0, ready for another sync. The refused steps want the state they
  // started from and no calls. In "orphan synced" the block did not start syncing, so its size is
  // 0 and the cache hears BlockSyncFinished(0).
  const std::vector<Case> cases = {
      {"dirty", {}, Dirty, {syncStateNone, copyStateDone, 0, false}, "", {}},
      {"sync", {Dirty}, Syncing, {syncStateSyncing, copyStateNeeded, 4096, false}, "",
       {"Get(" + p + " master)", "UpdateSyncingBytes(4096)"}},
      {"sync needed", {Dirty, NotDirty}, Syncing, {syncStateNone, copyStateNeeded, 0, false},
       "Trying to sync a block that isn't dirty: " + p, {}},
      {"sync twice", {Dirty, Syncing}, Syncing, {syncStateSyncing, copyStateNeeded, 4096, false},
       "Trying to sync a block that isn't dirty: " + p, {}},
      {"write during sync", {Dirty, Syncing}, Dirty, {syncStateSyncing, copyStateDone, 4096, false}, "", {}},
      {"synced", {Dirty, Syncing}, Synced, {syncStateSynced, copyStateNeeded, 4096, false}, "",
       {"BlockSyncFinished(4096)"}},
      {"write after synced", {Dirty, Syncing, Synced}, Dirty, {syncStateSynced, copyStateDone, 4096, false}, "", {}},
      {"synced while dirty", {Dirty}, Synced, {syncStateNone, copyStateDone, 0, false}, "", {}},
      {"synced needed", {Dirty, NotDirty}, Synced, {syncStateNone, copyStateNeeded, 0, false},
       "Trying to finish a block sync that wasn't in progress: " + p + " ({0 0 0 false})", {}},
      {"synced twice", {Dirty, Syncing, Synced}, Synced, {syncStateSynced, copyStateNeeded, 4096, false},
       "Trying to finish a block sync that wasn't in progress: " + p + " ({2 0 4096 false})", {}},
      {"orphan synced", {Dirty, NotDirty, Orphan}, Synced, {syncStateSynced, copyStateNeeded, 0, true}, "",
       {"BlockSyncFinished(0)"}},
      {"reset syncing", {Dirty, Syncing}, Reset, {syncStateNone, copyStateDone, 0, false}, "",
       {"UpdateSyncingBytes(-4096)"}},
      {"reset synced", {Dirty, Syncing, Synced}, Reset, {syncStateNone, copyStateDone, 0, false}, "",
       {"BlockSyncFinished(-4096)"}},
      {"reset dirty", {Dirty}, Reset, {syncStateNone, copyStateDone, 0, false}, "", {}},
      {"reset orphan syncing", {Dirty, Syncing, Orphan}, Reset, {}, "", {"UpdateUnsyncedBytes(-4096 true)"}},
      {"reset orphan synced", {Dirty, Syncing, Synced, Orphan}, Reset, {}, "", {"SyncFinished(4096)"}},
      {"not dirty keeps sync", {Dirty, Syncing, Dirty}, NotDirty, {syncStateSyncing, copyStateNeeded, 4096, false},
       "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file and cache for each row keep the states and logged calls of one row out of the
    // next.
    Fixture fresh;
    dirtyFile& f = *fresh.file;
    auto run = [&](Step s) -> base::Error {
      switch (s) {
        case Dirty: (void)f.setBlockDirty(child); return {};
        case NotDirty: f.setBlockNotDirty(child); return {};
        case Syncing: return f.setBlockSyncing(child);
        case Synced: return f.setBlockSynced(child);
        case Reset: f.resetSyncingBlocksToDirty(); return {};
        case Orphan: f.setBlockOrphaned(child, true); return {};
      }
      return {};
    };
    // The steps leading up to the tested one must all succeed; their calls are then thrown away so
    // that wantCalls holds those of the last step alone.
    for (Step s : c.before) ASSERT_FALSE(run(s));
    (void)fresh.Calls();
    base::Error err = run(c.step);
    EXPECT_EQ(err.Message(), c.wantErr);
    EXPECT_EQ(f.stateOf(child), c.want);
    EXPECT_EQ(fresh.Calls(), c.wantCalls);
  }
}

TEST_F(DirtyFileTest, SetBlockDirtyReportsCachingOnce) {
  auto first = file->setBlockDirty(child);
  auto second = file->setBlockDirty(child);
  EXPECT_TRUE(first.needsCaching);
  EXPECT_FALSE(first.isSyncing);
  EXPECT_FALSE(second.needsCaching);
  // Starting the sync sets the copy state back to needed, so the next write has to cache a new
  // copy although the block was already dirty.
  ASSERT_FALSE(file->setBlockSyncing(child));
  auto during = file->setBlockDirty(child);
  EXPECT_TRUE(during.needsCaching);
  EXPECT_TRUE(during.isSyncing);
}

// A count below zero is kept, not floored: the cache got the whole delta,
// and the file's finished sync must give back exactly what it took.
TEST_F(DirtyFileTest, UnsyncedBytesCountBelowZero) {
  file->updateNotYetSyncingBytes(40);
  // 40 - 100 leaves -60, and the cache is given both deltas unchanged.
  file->updateNotYetSyncingBytes(-100);
  EXPECT_EQ(file->notYetSyncingBytes(), -60);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"UpdateUnsyncedBytes(40 false)", "UpdateUnsyncedBytes(-100 false)"}));
  file->addDeferredNewBytes(10);
  file->addDeferredNewBytes(5);
  EXPECT_TRUE(Calls().empty());
  file->assimilateDeferredNewBytes();
  // The first call emptied the deferred count, so this one reports nothing: 10 and 5 reach the
  // cache as a single 15.
  file->assimilateDeferredNewBytes();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"UpdateUnsyncedBytes(15 false)"}));
  // The file counts what it reported, so that finishing its sync releases it.
  EXPECT_EQ(file->notYetSyncingBytes(), -45);
  ASSERT_FALSE(file->finishSync());
  // No block was synced, hence the 0. The file stood at -60 + 15 = -45, and giving that back is a
  // delta of +45.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SyncFinished(0)", "UpdateUnsyncedBytes(45 false)"}));
  EXPECT_EQ(file->notYetSyncingBytes(), 0);
}

TEST_F(DirtyFileTest, FinishSync) {
  (void)file->setBlockDirty(top);
  (void)file->setBlockDirty(child);
  // More than the two blocks hold: 10000 - 2 * 4096 leaves 1808 bytes for finishSync to release.
  file->updateNotYetSyncingBytes(10000);
  ASSERT_FALSE(file->setBlockSyncing(child));
  ASSERT_FALSE(file->setBlockSyncing(top));
  // The child has to be synced before finishSync, which accepts no syncing block but the top.
  ASSERT_FALSE(file->setBlockSynced(child));
  file->addDeferredNewBytes(3);
  (void)Calls();
  ASSERT_FALSE(file->finishSync());
  // The top's own 4096 comes first, then the total of both blocks, then the leftover 1808 as a
  // negative delta.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"BlockSyncFinished(4096)", "SyncFinished(8192)",
                                               "UpdateUnsyncedBytes(-1808 false)"}));
  EXPECT_EQ(file->stateOf(top).sync, syncStateSynced);
  EXPECT_EQ(file->totalSyncBytes(), 0);
  EXPECT_EQ(file->notYetSyncingBytes(), 0);
  // Deferred bytes were dropped.
  file->assimilateDeferredNewBytes();
  EXPECT_TRUE(Calls().empty());
}

TEST_F(DirtyFileTest, FinishSyncRefusesAStraySyncingBlock) {
  (void)file->setBlockDirty(top);
  (void)file->setBlockDirty(child);
  ASSERT_FALSE(file->setBlockSyncing(child));
  ASSERT_FALSE(file->setBlockSyncing(top));
  (void)Calls();
  base::Error err = file->finishSync();
  const std::string c = child.String();
  // The map's order decides which message comes. If the top is met first, it is marked synced and
  // the child is then unexpected with no alternative; if the child is met first, it is compared
  // with the top.
  EXPECT_TRUE(err.Message() == "Unexpected syncing block " + c ||
              err.Message() == "Unexpected syncing block " + c + "; expected " + top.String())
      << err.Message();
  // rfind with position 0 tests for a prefix, so a BlockSyncFinished call for the top does not
  // count as a SyncFinished.
  for (const std::string& call : Calls()) EXPECT_EQ(call.rfind("SyncFinished", 0), std::string::npos);

  // Only the child syncing: the top is what was expected.
  Fixture other;
  (void)other.file->setBlockDirty(other.child);
  ASSERT_FALSE(other.file->setBlockSyncing(other.child));
  EXPECT_EQ(other.file->finishSync().Message(),
            "Unexpected syncing block " + c + "; expected " + top.String());
}

TEST_F(DirtyFileTest, FinishSyncWithNothingUnsyncedReportsNoRelease) {
  (void)file->setBlockDirty(top);
  // Exactly the size of the one block, so the waiting count is 0 after setBlockSyncing and
  // finishSync skips the UpdateUnsyncedBytes call.
  file->updateNotYetSyncingBytes(4096);
  ASSERT_FALSE(file->setBlockSyncing(top));
  (void)Calls();
  ASSERT_FALSE(file->finishSync());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"BlockSyncFinished(4096)", "SyncFinished(4096)"}));
}

TEST_F(DirtyFileTest, ResetWithoutOrphansZeroesTheTotal) {
  (void)file->setBlockDirty(child);
  ASSERT_FALSE(file->setBlockSyncing(child));
  EXPECT_EQ(file->totalSyncBytes(), 4096);
  file->resetSyncingBlocksToDirty();
  EXPECT_EQ(file->totalSyncBytes(), 0);
  // A reset sends SyncFinished only for an orphaned block that was already synced, and there is
  // none here.
  for (const std::string& call : Calls()) EXPECT_EQ(call.rfind("SyncFinished", 0), std::string::npos);
}

// A failed sync puts its blocks' bytes back among the file's unsynced ones,
// so the next finished sync releases all of them.
TEST_F(DirtyFileTest, ResetCountsTheBlocksAsUnsyncedAgain) {
  (void)file->setBlockDirty(top);
  (void)file->setBlockDirty(child);
  file->updateNotYetSyncingBytes(8192);
  ASSERT_FALSE(file->setBlockSyncing(child));
  ASSERT_FALSE(file->setBlockSyncing(top));
  ASSERT_FALSE(file->setBlockSynced(child));
  EXPECT_EQ(file->notYetSyncingBytes(), 0);
  // Covers both ways back in one reset: the child is synced and the top is still syncing, and each
  // returns its 4096 bytes.
  file->resetSyncingBlocksToDirty();
  EXPECT_EQ(file->notYetSyncingBytes(), 8192);

  // No setBlockDirty is needed before this second sync, as the reset left both blocks in
  // copyStateDone.
  ASSERT_FALSE(file->setBlockSyncing(child));
  ASSERT_FALSE(file->setBlockSyncing(top));
  ASSERT_FALSE(file->setBlockSynced(child));
  (void)Calls();
  ASSERT_FALSE(file->finishSync());
  // The total is 8192 and not 16384, because the reset cleared what the first attempt had added.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"BlockSyncFinished(4096)", "SyncFinished(8192)"}));
  EXPECT_EQ(file->notYetSyncingBytes(), 0);
}

TEST_F(DirtyFileTest, ErrListenersGetOneErrorEach) {
  ErrListener early = NewErrListener();
  file->addErrListener(early);
  // An empty error takes early off the list without sending, which is why it receives nothing from
  // the failure below.
  file->notifyErrListeners({});
  ErrListener late = NewErrListener();
  file->addErrListener(late);
  base::Error boom = base::NewError("boom");
  file->notifyErrListeners(boom);
  // The list is already empty by now, so late holds just the first error.
  file->notifyErrListeners(base::NewError("again"));
  EXPECT_FALSE(early->TryReceive().has_value());
  auto got = late->TryReceive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, boom);
  EXPECT_FALSE(late->TryReceive().has_value());
}

}  // namespace
}  // namespace libtarn
