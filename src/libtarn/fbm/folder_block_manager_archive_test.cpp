/*
 * Tests how blocks lose their references, from the bottom up: which pointers a revision gives up
 * and whether it may be archived, then the chunked downgrades, then the folder block manager that
 * queues both kinds of work. The manager tests set up a fake world, start the manager, hand it
 * revisions or failed writes, and wait for its queues before they read the calls that the fake
 * block ops recorded. Failures are scripted by call number, and held calls and a test clock fix
 * the order of events.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libtarn/data/testing/values.h"
#include "libtarn/fbm/chunked_downgrade.h"
#include "libtarn/fbm/folder_block_manager_standard.h"
#include "libtarn/fbm/testing/fbm_world.h"
#include "libtarn/fbm/unref_pointers.h"
#include "libtarn/ops/rekey_op.h"
#include "libtarn/ops/rm_op.h"
#include "logger/single_context.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

using testing::PointerTo;

// The op is built on the directory pointer PointerTo(200), which it gives up as well. So
// expectations list the given unrefs, then the replaced side of each update, then 200.
OpPtr RmWith(std::vector<BlockPointer> unrefs, std::vector<std::pair<BlockPointer, BlockPointer>> updates = {}) {
  std::shared_ptr<rmOp> o = *newRmOp("f", PointerTo(200));
  for (const BlockPointer& p : unrefs) o->AddUnrefBlock(p);
  for (const auto& [from, to] : updates) o->AddUpdate(from, to);
  return o;
}

// Has no directory of its own, so it yields just the given unrefs, without a 200 at the end.
OpPtr GCWith(std::vector<BlockPointer> unrefs) {
  auto o = std::make_shared<GCOp>();
  for (const BlockPointer& p : unrefs) o->AddUnrefBlock(p);
  return o;
}

// The modulo keeps the value within uint8_t, so pointers repeat: entry 250 equals entry 0. Use it
// where the number of pointers matters and not which they are.
std::vector<BlockPointer> Pointers(size_t n) {
  std::vector<BlockPointer> out;
  for (size_t i = 0; i < n; i++) out.push_back(PointerTo(static_cast<uint8_t>(i % 250)));
  return out;
}

TEST(UnrefPointersTest, TakesUnrefsAndReplacedPointersInOrder) {
  const BlockPointer a = PointerTo(1), b = PointerTo(2), c = PointerTo(3), d = PointerTo(4);
  struct Case {
    std::string name;
    std::vector<OpPtr> ops;
    bool skipGC;
    std::vector<BlockPointer> want;
  };
  // An update from c to d gives up c, the replaced pointer, and never d. An update from b to b
  // replaces nothing, a zero pointer is left out, and the same pointer in two ops is listed twice.
  const std::vector<Case> cases = {
      {"unrefs then updates", {RmWith({a, b}, {{c, d}})}, false, {a, b, c, PointerTo(200)}},
      {"zero unref skipped", {RmWith({BlockPointer{}, a})}, false, {a, PointerTo(200)}},
      {"self update adds nothing", {RmWith({a}, {{b, b}})}, false, {a, PointerTo(200)}},
      {"duplicates kept across ops", {GCWith({a}), GCWith({a})}, false, {a, a}},
      {"gc skipped when asked", {GCWith({a}), RmWith({b})}, true, {b, PointerTo(200)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadOnlyRootMetadata md(testing::RevisionWith(5, c.ops));
    EXPECT_EQ(testing::PointersText(unrefPointersOf(md, c.skipGC)), testing::PointersText(c.want));
  }
}

TEST(UnrefPointersTest, ArchivableRevisions) {
  auto unmerged = testing::RevisionWith(7, {RmWith({})});
  unmerged->SetUnmerged();
  struct Case {
    std::string name;
    std::shared_ptr<RootMetadata> md;
    std::string err;
  };
  // One unarchivable op is enough to refuse a revision, even behind an archivable one, and the
  // message names that op. A revision without ops passes.
  const std::vector<Case> cases = {
      {"archivable ops", testing::RevisionWith(3, {RmWith({}), RmWith({})}), ""},
      {"no ops", testing::RevisionWith(3, {}), ""},
      {"unmerged", unmerged, "md rev=7 is not merged"},
      {"rekey", testing::RevisionWith(4, {RmWith({}), std::make_shared<rekeyOp>()}),
       "md rev=4 has unarchivable op rekey"},
      {"gc", testing::RevisionWith(5, {GCWith({})}), "md rev=5 has unarchivable op gc 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = isArchivableMDOrError(ReadOnlyRootMetadata(c.md));
    EXPECT_EQ(err ? err.Message() : "", c.err);
  }
  // A null op is answered with false rather than dereferenced.
  EXPECT_FALSE(isArchivableOp(nullptr));
}

// Fails the calls it is told to, by number (from 1), with `err`.
class FailingBlockOps : public testing::FakeBlockOps {
 public:
  base::Error Archive(const base::Context& ctx, const tlf::ID& tlf, const std::vector<BlockPointer>& ptrs) override {
    // The base call records this one first, so the count below includes it and the first call is
    // number 1. With chunks in parallel the count may include another's call too, so the tests
    // that use failCalls send one chunk at a time.
    if (base::Error err = FakeBlockOps::Archive(ctx, tlf, ptrs)) return err;
    noteSize(ptrs.size());
    return failing(calls.Count("Archive"));
  }
  base::Result<std::map<tarnblock::ID, int>> Delete(const base::Context& ctx, const tlf::ID& tlf,
                                                    const std::vector<BlockPointer>& ptrs) override {
    // Called for the record it leaves; its result is not used, as the counts are made up below.
    auto res = FakeBlockOps::Delete(ctx, tlf, ptrs);
    noteSize(ptrs.size());
    if (base::Error err = failing(calls.Count("Delete"))) return err;
    std::map<tarnblock::ID, int> live;
    // Only the IDs of pointers 1 and 2 have lost their last reference; every other one reports a
    // live count of 1.
    for (const BlockPointer& p : ptrs) live[p.ID] = (p.ID == PointerTo(1).ID || p.ID == PointerTo(2).ID) ? 0 : 1;
    return live;
  }

  // Gives a copy made under the lock, so the caller can walk it freely.
  std::vector<size_t> Sizes() {
    std::lock_guard lock(mu);
    return sizes;
  }

  // Chunks may run on several threads at once, so the calls take this lock to note sizes and to
  // read the failure settings.
  std::mutex mu;
  std::vector<size_t> sizes;
  std::set<size_t> failCalls;
  bool failAll = false;
  base::Error err = base::NewError("refused");

 private:
  void noteSize(size_t n) {
    std::lock_guard lock(mu);
    sizes.push_back(n);
  }
  // failAll refuses every call, whatever its number; otherwise only the numbers in failCalls are
  // refused.
  base::Error failing(size_t n) {
    std::lock_guard lock(mu);
    return failAll || failCalls.count(n) ? err : base::Error{};
  }
};

TEST(ChunkedDowngradeTest, ChunksOfTwentyAndTheFirstError) {
  struct Case {
    std::string name;
    size_t count;
    bool archive;
    bool fail;
    size_t wantCalls;
    std::string err;
  };
  // 41 pointers make chunks of 20, 20 and 1. 2001 make 100 full chunks and one of 1, which is one
  // chunk more than there may be workers, so some worker has to take a second.
  const std::vector<Case> cases = {
      {"nothing", 0, true, false, 0, ""},
      {"one short chunk", 1, true, false, 1, ""},
      {"41 pointers", 41, true, false, 3, ""},
      {"2001 pointers", 2001, false, false, 101, ""},
      {"a refused chunk", 20, false, true, 1, "refused"},
  };
  auto log = logger::NewNull();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingBlockOps bops;
    bops.failAll = c.fail;
    auto got = doChunkedDowngrades(base::Context::Background(), bops, *log, testing::FbmTlf(), Pointers(c.count),
                                   c.archive);
    EXPECT_EQ(got.ok() ? "" : got.error().Message(), c.err);
    EXPECT_EQ(bops.calls.Count(c.archive ? "Archive" : "Delete"), c.wantCalls);
    size_t sent = 0;
    for (size_t n : bops.Sizes()) {
      EXPECT_LE(n, kDowngradeChunkSize);
      sent += n;
    }
    // After a failure the remaining chunks need not be sent, so the total is checked only on
    // success.
    if (!c.fail) {
      EXPECT_EQ(sent, c.count);
    }
  }
}

TEST(ChunkedDowngradeTest, DeleteGivesTheIDsThatLostTheirLastReference) {
  FailingBlockOps bops;
  auto log = logger::NewNull();
  // Pointers that die and pointers that live alternate, so the result must be picked by count and
  // not by position.
  auto got = deleteBlockRefs(base::Context::Background(), bops, *log, testing::FbmTlf(),
                             {PointerTo(1), PointerTo(3), PointerTo(2), PointerTo(4)});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Compared as a set, because the order of the IDs is not fixed.
  std::set<tarnblock::ID> ids(got.value().begin(), got.value().end());
  EXPECT_EQ(ids, (std::set<tarnblock::ID>{PointerTo(1).ID, PointerTo(2).ID}));
}

// Every written revision archives what it replaced: the chunks run on the
// shared pool's threads, which outlive the downgrade for the next one,
// rather than on threads made and ended for each.
TEST(ChunkedDowngradeTest, ChunksRunOnThreadsThatOutliveTheDowngrade) {
  // Notes the kernel thread ID of each archive call, which can be looked up in /proc after the
  // downgrade returned.
  class ThreadNotingBlockOps : public testing::FakeBlockOps {
   public:
    base::Error Archive(const base::Context& ctx, const tlf::ID& tlf,
                        const std::vector<BlockPointer>& ptrs) override {
      {
        std::lock_guard lock(mu);
        threads.insert(static_cast<long>(::gettid()));
      }
      return FakeBlockOps::Archive(ctx, tlf, ptrs);
    }
    std::mutex mu;
    std::set<long> threads;
  };
  auto log = logger::NewNull();
  const long caller = static_cast<long>(::gettid());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ThreadNotingBlockOps bops;
    // 200 pointers are ten chunks, enough to put several workers to use.
    ASSERT_FALSE(archiveBlockRefs(base::Context::Background(), bops, *log, testing::FbmTlf(), Pointers(200)));
    std::lock_guard lock(bops.mu);
    ASSERT_FALSE(bops.threads.empty());
    // A live thread has an entry under /proc/self/task, and the entry goes when the thread ends.
    // The caller is passed over, since it is alive in any case and says nothing about the pool.
    for (long tid : bops.threads) {
      if (tid == caller) continue;
      EXPECT_TRUE(std::filesystem::exists("/proc/self/task/" + std::to_string(tid))) << "thread " << tid << " ended";
    }
  }
}

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() { world.config->SetBlockOps(bops); }
  // The manager was given the world's config and helper, so it is released before they are.
  ~ManagerTest() override { fbm.reset(); }

  // Not part of the constructor, so that a test can set block ops and failures before the
  // manager's tasks can read them.
  void Start() {
    fbm = newFolderBlockManager(*world.config, FolderBranch{testing::FbmTlf(), ""}, world.helper);
  }
  std::shared_ptr<const ReadOnlyRootMetadata> ReadOnly(std::shared_ptr<RootMetadata> md) {
    return std::make_shared<const ReadOnlyRootMetadata>(std::move(md));
  }
  // Only the pointers matter for a clean-up here, so the blocks carry no data.
  static blockPutState PutOf(std::vector<BlockPointer> ptrs) {
    blockPutState bps;
    for (const BlockPointer& p : ptrs) bps.addNewBlock(p, nullptr, {}, nullptr);
    return bps;
  }
  // Deletions first: one may hand its revision to the archive queue.
  void Drain() {
    ASSERT_FALSE(fbm->waitForDeletingBlocks(ctx));
    ASSERT_FALSE(fbm->waitForArchives(ctx));
  }
  // Joins the recorded Delete calls in order with "; ", so a repeated deletion shows up as a
  // second entry instead of being hidden.
  std::string Deleted() {
    std::string out;
    for (const std::string& call : bops->calls.Calls()) {
      if (call.rfind("Delete", 0) == 0) out += (out.empty() ? "" : "; ") + call;
    }
    return out;
  }
  // Must match the text the fake block ops record, pointer order included.
  static std::string Call(const std::string& name, const std::vector<BlockPointer>& ptrs) {
    return name + "(" + testing::FbmTlf().String() + " " + testing::PointersText(ptrs) + ")";
  }

  base::Context ctx = base::Context::Background();
  testing::FbmWorld world;
  std::shared_ptr<FailingBlockOps> bops = std::make_shared<FailingBlockOps>();
  std::shared_ptr<folderBlockManagerStandard> fbm;
};

TEST_F(ManagerTest, ArchivesWhatMergedRevisionsUnreferenced) {
  // Set before the archives start, which read it: the second call fails.
  bops->failCalls = {2};
  Start();
  auto unmerged = testing::RevisionWith(2, {RmWith({PointerTo(9)})});
  unmerged->SetUnmerged();
  fbm->archiveUnrefBlocks(ReadOnly(unmerged));
  fbm->archiveUnrefBlocks(ReadOnly(testing::RevisionWith(3, {RmWith({PointerTo(1)})})));
  fbm->archiveUnrefBlocks(ReadOnly(testing::RevisionWith(4, {})));
  // This is the second archive call, the one refused: revision 2 is unmerged and revision 4 has
  // nothing to archive, so neither makes a call. Revision 6 then shows that the queue goes on
  // after a failure.
  fbm->archiveUnrefBlocks(ReadOnly(testing::RevisionWith(5, {RmWith({PointerTo(2)})})));
  fbm->archiveUnrefBlocks(ReadOnly(testing::RevisionWith(6, {RmWith({PointerTo(3)})})));
  Drain();
  // In queue order; the unmerged revision and the empty one archive nothing,
  // and the refused archive is not retried.
  EXPECT_EQ(bops->calls.Calls(), (std::vector<std::string>{Call("Archive", {PointerTo(1), PointerTo(200)}),
                                                           Call("Archive", {PointerTo(2), PointerTo(200)}),
                                                           Call("Archive", {PointerTo(3), PointerTo(200)})}));
}

TEST_F(ManagerTest, ArchivingAnUnarchivableRevisionStopsTheProgram) {
  Start();
  // The death test runs the statement in a child process, so the manager in this process lives on,
  // and the message is matched against what the child wrote to stderr.
  EXPECT_DEATH(fbm->archiveUnrefBlocks(ReadOnly(testing::RevisionWith(3, {std::make_shared<rekeyOp>()}))),
               "md rev=3 has unarchivable op rekey");
}

TEST_F(ManagerTest, FailedWritesAreDeletedOrArchivedByWhatTheServerHolds) {
  const std::vector<BlockPointer> put = {PointerTo(1), PointerTo(2)};
  struct Case {
    std::string name;
    blockDeleteType bdType;
    bool serialized;
    // What the server holds for the revision: "none", "same", "other" or
    // "same with rekey".
    std::string server;
    std::string wantDeleted;
    std::string wantArchived;
    size_t wantFetches;
  };
  // The two outcomes touch different blocks: a failed write loses the new blocks it put, 1 and 2,
  // while a write that landed keeps them and archives what it replaced, 7 and the directory's 200.
  const std::string deleted = Call("Delete", put);
  const std::string archived = Call("Archive", {PointerTo(7), PointerTo(200)});
  // The server is asked only when the check is wanted and the revision has an ID. The blocks are
  // deleted unless the server holds this very revision; if it does but the revision has a rekey
  // op, they are neither deleted nor archived.
  const std::vector<Case> cases = {
      {"no check", blockDeleteType::blockDeleteNoCheck, true, "same", deleted, "", 0},
      {"never serialized", blockDeleteType::blockDeleteCheckServer, false, "same", deleted, "", 0},
      {"not on the server", blockDeleteType::blockDeleteCheckServer, true, "none", deleted, "", 1},
      {"another revision took its place", blockDeleteType::blockDeleteCheckServer, true, "other", deleted, "", 1},
      {"it landed after all", blockDeleteType::blockDeleteCheckServer, true, "same", "", archived, 1},
      {"it landed, unarchivable", blockDeleteType::blockDeleteCheckServer, true, "same with rekey", "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets new fakes and an empty metadata cache, so call counts start at zero and a
    // revision kept from an earlier case cannot spare the fetch. They are set before Start, which
    // builds the manager from this config.
    bops = std::make_shared<FailingBlockOps>();
    world.config->SetBlockOps(bops);
    world.config->SetMDCache(std::make_shared<MDCacheStandard>());
    world.mdops = std::make_shared<testing::FakeMDOps>();
    world.config->SetMDOps(world.mdops);
    Start();

    std::vector<OpPtr> ops = {RmWith({PointerTo(7)})};
    if (c.server == "same with rekey") ops.push_back(std::make_shared<rekeyOp>());
    auto md = testing::RevisionWith(8, ops, c.serialized);
    // A record without private data has no ID; it is never looked up.
    auto mdID = MakeMdID(*world.config->Codec(), md->GetBareRootMetadata());
    ASSERT_EQ(mdID.ok(), c.serialized);
    testing::FakeMDOps::Revisions onServer;
    // The same revision under a different ID, so only a comparison of IDs can tell that another
    // write won.
    if (c.server == "other") onServer.push_back(testing::Immutable(md, testing::MDIDOf(3)));
    // The prefix test covers "same with rekey" too. For the unserialized record, which has no ID,
    // some other ID fills the entry; the case expects no fetch, so it is not read.
    if (c.server.rfind("same", 0) == 0) onServer.push_back(testing::Immutable(md, mdID.ok() ? mdID.value() : testing::MDIDOf(4)));
    world.mdops->calls.Reply("GetRange", onServer);

    fbm->cleanUpBlockState(ReadOnly(md), PutOf(put), c.bdType);
    Drain();
    EXPECT_EQ(Deleted(), c.wantDeleted);
    // A revision that landed is archived last, after the deletion queue handed it over, so the
    // last call is the one to compare.
    EXPECT_EQ(bops->calls.Count("Archive") ? bops->calls.Calls().back() : "", c.wantArchived);
    EXPECT_EQ(world.mdops->calls.Count("GetRange"), c.wantFetches);
    // Ends this case's manager before the next one swaps the fakes in the config.
    fbm.reset();
  }
}

TEST_F(ManagerTest, RefusedDeletionsAreRetriedUnlessTheRefusalIsFinal) {
  struct Case {
    std::string name;
    base::Error err;
    size_t wantDeletes;
  };
  // The first two calls are refused, so an error worth retrying leads to three deletes, the third
  // of which succeeds. A final refusal stops after one, and the block server's own errors listed
  // here are all final.
  const std::vector<Case> cases = {
      {"timed out", base::DeadlineExceeded(), 3},
      {"plain error", base::NewError("flaky"), 3},
      {"nonce gone", tarnblock::BServerErrorNonceNonExistent(), 1},
      {"bad request", tarnblock::BServerErrorBadRequest(), 1},
      {"server error", tarnblock::BServerError("down"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bops = std::make_shared<FailingBlockOps>();
    // Set before Start, like failCalls, because the deletions read both from the manager's side.
    bops->err = c.err;
    bops->failCalls = {1, 2};
    world.config->SetBlockOps(bops);
    Start();
    fbm->cleanUpBlockState(ReadOnly(testing::RevisionWith(3, {})), PutOf({PointerTo(1)}),
                           blockDeleteType::blockDeleteNoCheck);
    Drain();
    EXPECT_EQ(bops->calls.Count("Delete"), c.wantDeletes);
    fbm.reset();
  }
}

TEST_F(ManagerTest, AFailedServerCheckIsRetriedAfterTheBackOff) {
  Start();
  world.mdops->calls.FailWith("GetRange", base::NewError("md server down"));
  fbm->cleanUpBlockState(ReadOnly(testing::RevisionWith(3, {}, true)), PutOf({PointerTo(1)}),
                         blockDeleteType::blockDeleteCheckServer);
  // The retry's and the periodic reclamation's.
  ASSERT_TRUE(world.clock->WaitForTimers(2));
  // While the server's answer is missing, nothing may be deleted: the revision could have landed
  // and still need the blocks.
  EXPECT_EQ(bops->calls.Count("Delete"), 0u);
  auto [quick, cancel] = ctx.WithCancel();
  cancel();
  // The job waiting for its retry still counts as pending, so a wait whose context has ended
  // reports that instead of success.
  EXPECT_EQ(fbm->waitForDeletingBlocks(quick).Message(), "context canceled");

  // An empty error lifts the scripted failure, so the retry finds that the server has no such
  // revision and deletes the blocks.
  world.mdops->calls.FailWith("GetRange", base::Error{});
  world.clock->Advance(base::kMinute);
  ASSERT_FALSE(fbm->waitForDeletingBlocks(ctx));
  // One failed check and one retry.
  EXPECT_EQ(world.mdops->calls.Count("GetRange"), 2u);
  EXPECT_EQ(Deleted(), Call("Delete", {PointerTo(1)}));
}

// Holds every archive until its context ends.
class StuckBlockOps : public FailingBlockOps {
 public:
  base::Error Archive(const base::Context& ctx, const tlf::ID& tlf, const std::vector<BlockPointer>& ptrs) override {
    (void)FailingBlockOps::Archive(ctx, tlf, ptrs);
    // Set after the call is recorded, so a test that saw the event can rely on the count.
    entered.Set();
    (void)ctx.Done().Wait(base::Context::Background());
    return ctx.Err();
  }
  base::Event entered;
};

TEST_F(ManagerTest, ShutdownCancelsTheRunningJobAndLeavesQueuedOnesCounted) {
  auto stuck = std::make_shared<StuckBlockOps>();
  world.config->SetBlockOps(stuck);
  Start();
  fbm->archiveUnrefBlocks(ReadOnly(testing::RevisionWith(3, {RmWith({PointerTo(1)})})));
  fbm->archiveUnrefBlocks(ReadOnly(testing::RevisionWith(4, {RmWith({PointerTo(2)})})));
  // Shutdown must meet a job that is already running; without this wait it could come before the
  // first archive began.
  ASSERT_FALSE(stuck->entered.Wait(ctx));
  fbm->shutdown();
  auto [quick, cancel] = ctx.WithCancel();
  cancel();
  // The queued revision 4 was never run and stays counted, so the wait ends through its cancelled
  // context and not by finding the queue empty.
  EXPECT_EQ(fbm->waitForArchives(quick).Message(), "context canceled");
  fbm.reset();
  // Only revision 3 reached the block ops.
  EXPECT_EQ(stuck->calls.Count("Archive"), 1u);
}

TEST(ManagerMinimalTest, MinimalModeQueuesNothing) {
  testing::FbmWorld world(InitMode::Minimal);
  auto fbm = newFolderBlockManager(*world.config, FolderBranch{testing::FbmTlf(), ""}, world.helper);
  auto ReadOnly = [](std::shared_ptr<RootMetadata> md) { return std::make_shared<const ReadOnlyRootMetadata>(md); };
  blockPutState put;
  put.addNewBlock(PointerTo(1), nullptr, {}, nullptr);
  // None of these calls may block, however many there are, as no job is to be queued for them.
  for (int rev = 1; rev <= 600; rev++) {
    fbm->archiveUnrefBlocks(ReadOnly(testing::RevisionWith(rev, {RmWith({PointerTo(1)})})));
  }
  for (int i = 0; i < 30; i++) {
    fbm->cleanUpBlockState(ReadOnly(testing::RevisionWith(1, {})), put, blockDeleteType::blockDeleteNoCheck);
  }
  // The waits have no deadline, so they return only because nothing was counted as pending.
  EXPECT_FALSE(fbm->waitForArchives(base::Context::Background()));
  EXPECT_FALSE(fbm->waitForDeletingBlocks(base::Context::Background()));
  // The world's own block ops are still in the config here, so an empty record means that no
  // archive or delete was sent.
  EXPECT_TRUE(world.bops->calls.Calls().empty());
}

}  // namespace
}  // namespace libtarn
