/*
 * Checks listings, lookups, stats and node metadata on a small folder whose blocks come from the
 * fake block state. SetUp installs a head and a root node at pointer 1000, and the tests reach
 * other nodes by looking them up by name. Besides the answers, they check recorded block calls and
 * log lines to see which path a read took: whether it identified users, touched the blocks at all,
 * or was refused early.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/event.h"
#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/recording_engine_test.h"
#include "libtarn/node/node_cache.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;

using base::testing::kCtx;

DirEntry Entry(int n, EntryType type, uint64_t size = 0) {
  DirEntry de;
  static_cast<BlockPointer&>(de) = NodePtr(n);
  de.Type = type;
  de.Size = size;
  return de;
}

// A folder whose root holds a file, a link, a subdirectory and a hidden
// entry; the subdirectory is empty.
class ReadsTest : public testing::RecordingEngineTest {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    // Sets a head first, since the reads under test start from one.
    ASSERT_FALSE(testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      return fboTestPeer::setHeadLocked(*fbo, kCtx, l, MakeRev({}), headTrustStatus::headTrusted);
    }));
    auto rootBlock = std::make_shared<DirBlock>();
    rootBlock->Children["a.txt"] = Entry(1, EntryType::File, 5);
    DirEntry link = Entry(0, EntryType::Sym);
    // A link has no block of its own, so the pointer that Entry filled in is cleared again.
    static_cast<BlockPointer&>(link) = BlockPointer();
    link.SymPath = "a.txt";
    rootBlock->Children["link"] = link;
    rootBlock->Children["sub"] = Entry(2, EntryType::Dir);
    rootBlock->Children[".tarn_git"] = Entry(3, EntryType::Dir);
    env.blocks->dirs[NodePtr(1000)] = rootBlock;
    env.blocks->dirs[NodePtr(2)] = std::make_shared<DirBlock>();
    root = *fbo->nodeCache()->GetOrCreate(NodePtr(1000), "alice#bob", nullptr);
  }
  // Returns null for a failed lookup, which also fails the test, and for a link, which does not.
  // Looking up a name may run identifies, which matters to tests that count them.
  std::shared_ptr<Node> LookupNode(const std::string& name) {
    base::Result<folderBranchOps::lookupResult> r = fbo->Lookup(kCtx, root, name);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? r->node : nullptr;
  }
  size_t Identifies() { return env.logs.Count("Running identifies"); }

  std::shared_ptr<Node> root;
};

TEST_F(ReadsTest, ListingsAndLookups) {
  base::Result<std::map<std::string, EntryInfo>> children = fbo->GetDirChildren(kCtx, root);
  ASSERT_TRUE(children.ok()) << children.error().Message();
  ASSERT_EQ(children->size(), 3u) << "the hidden entry is not listed";
  EXPECT_EQ(children->at("a.txt").Size, 5u);
  EXPECT_EQ(children->count(".tarn_git"), 0u);
  // Two lines match because the opening and the closing log line of one listing share this prefix;
  // the next check counts the closing one alone.
  EXPECT_EQ(env.logs.Count("GetDirChildren NodeID("), 2u);
  EXPECT_EQ(env.logs.Count("done, 3 entries: "), 1u);

  std::shared_ptr<Node> sub = LookupNode("sub");
  ASSERT_NE(sub, nullptr);
  base::Result<std::map<std::string, EntryInfo>> empty = fbo->GetDirChildren(kCtx, sub);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(LookupNode("sub")->GetID(), sub->GetID()) << "the same node again";
  EXPECT_NE(LookupNode(".tarn_git"), nullptr) << "hidden names are found by name";

  base::Result<folderBranchOps::lookupResult> link = fbo->Lookup(kCtx, root, "link");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link->node, nullptr);
  EXPECT_EQ(link->entry.Type, EntryType::Sym);
  EXPECT_EQ(link->entry.SymPath, "a.txt");

  base::Result<folderBranchOps::lookupResult> missing = fbo->Lookup(kCtx, root, "nope");
  EXPECT_TRUE(base::isType<NoSuchNameError>(missing.error()));
  EXPECT_EQ(missing.error().Message(), "nope doesn't exist");
}

TEST_F(ReadsTest, StatIdentifiesBelowTheRootOnly) {
  DirEntry dirtyRoot = Entry(1000, EntryType::Dir, 77);
  env.blocks->dirtyRoot = dirtyRoot;
  base::Result<EntryInfo> rootInfo = fbo->Stat(kCtx, root);
  ASSERT_TRUE(rootInfo.ok()) << rootInfo.error().Message();
  EXPECT_EQ(rootInfo->Size, 77u) << "pending changes of the root show";
  // Must be checked before the lookup below, which runs identifies itself and brings the count to
  // 1. The count covers the whole test.
  EXPECT_EQ(Identifies(), 0u);

  std::shared_ptr<Node> file = LookupNode("a.txt");
  ASSERT_EQ(Identifies(), 1u);
  base::Result<EntryInfo> fileInfo = fbo->Stat(kCtx, file);
  ASSERT_TRUE(fileInfo.ok()) << fileInfo.error().Message();
  EXPECT_EQ(fileInfo->Size, 5u);
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyEntryEvenIfDeleted"), 1u);
}

TEST_F(ReadsTest, AnUnlinkedDirectoryListsEmptyAndRefusesLookups) {
  std::shared_ptr<Node> sub = LookupNode("sub");
  // The path is taken while the directory is still linked, because Unlink needs it as an argument.
  const path subPath = fbo->nodeCache()->PathFromNode(*sub);
  (void)fbo->nodeCache()->Unlink(NodePtr(2).Ref(), subPath, Entry(2, EntryType::Dir));
  ASSERT_TRUE(fbo->nodeCache()->IsUnlinked(*sub));
  // Forgets the lookup above, so that the zero count below covers just the reads made after the
  // unlinking.
  env.blocks->calls.Clear();

  base::Result<std::map<std::string, EntryInfo>> children = fbo->GetDirChildren(kCtx, sub);
  ASSERT_TRUE(children.ok());
  EXPECT_TRUE(children->empty());
  EXPECT_EQ(env.logs.Count("Returning an empty children set for unlinked directory"), 1u);
  base::Result<folderBranchOps::lookupResult> r = fbo->Lookup(kCtx, sub, "x");
  EXPECT_TRUE(base::isType<NoSuchNameError>(r.error()));
  EXPECT_EQ(r.error().Message(), "x doesn't exist");
  EXPECT_EQ(env.logs.Count("Refusing a lookup for unlinked directory"), 1u);
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDirChildren") + env.blocks->calls.Count("Lookup"), 0u);

  // Stat has no such refusal: it still answers for the removed directory, with its type intact.
  base::Result<EntryInfo> info = fbo->Stat(kCtx, sub);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->Type, EntryType::Dir);
}

TEST_F(ReadsTest, NodeMetadataNamesTheLastWriter) {
  struct Case {
    const char* name;
    oxbeam1::UID teamWriter;
    oxbeam1::UserOrTeamID writer;
    oxbeam1::UserOrTeamID creator;
    oxbeam1::UserOrTeamID asked;
  };
  const auto u = [](int n) { return oxbeam1::MakeTestUID(n); };
  // Each row leaves one more source empty, and the last column is the first one that is set. In
  // the second row the team writer is empty, so user 2 is asked for and user 3 is not.
  const std::vector<Case> cases = {
      {"team writer", u(1), u(2).AsUserOrTeam(), u(3).AsUserOrTeam(), u(1).AsUserOrTeam()},
      {"block writer", {}, u(2).AsUserOrTeam(), u(3).AsUserOrTeam(), u(2).AsUserOrTeam()},
      {"creator", {}, {}, u(3).AsUserOrTeam(), u(3).AsUserOrTeam()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirEntry de = Entry(1, EntryType::File, 5);
    de.TeamWriter = c.teamWriter;
    de.Context.Creator = c.creator;
    de.SetWriter(c.writer);
    env.blocks->dirs[NodePtr(1000)]->Children["a.txt"] = de;
    // Clears the calls of the case before, so that the count of 1 below belongs to this case.
    env.vevuv->calls.Clear();
    env.vevuv->calls.Reply("GetNormalizedUsername", libob::NewNormalizedUsername("carol"));
    base::Result<NodeMetadata> md = fbo->GetNodeMetadata(kCtx, LookupNode("a.txt"));
    ASSERT_TRUE(md.ok()) << md.error().Message();
    EXPECT_EQ(md->LastWriterUnverified, libob::NewNormalizedUsername("carol"));
    EXPECT_EQ(static_cast<const BlockPointer&>(md->BlockInfo), de);
    const std::vector<std::string> asked = env.vevuv->calls.Calls();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "GetNormalizedUsername(" + c.asked.String() + ")"), 1);
  }
  env.vevuv->calls.FailWith("GetNormalizedUsername", base::NewError("no such user"));
  base::Result<NodeMetadata> failed = fbo->GetNodeMetadata(kCtx, LookupNode("a.txt"));
  EXPECT_EQ(failed.error().Message(), "no such user");
  ASSERT_TRUE(failed.has_value()) << "the block info comes with the error";
  EXPECT_EQ(failed.value().BlockInfo.ID, NodePtr(1).ID);
}

TEST_F(ReadsTest, NodesOfAnotherFolderAreRefused) {
  EngineEnv other;
  auto otherFbo = other.MakeEngine(tlf::Type::Public);
  // Has the same pointer, 1000, as this folder's root, so the refusal must come from the node
  // belonging to another engine and not from an unknown pointer.
  std::shared_ptr<Node> foreign = *otherFbo->nodeCache()->GetOrCreate(NodePtr(1000), "alice", nullptr);
  env.blocks->calls.Clear();
  EXPECT_TRUE(base::isType<WrongOpsError>(fbo->GetDirChildren(kCtx, foreign).error()));
  EXPECT_TRUE(base::isType<WrongOpsError>(fbo->Lookup(kCtx, foreign, "a.txt").error()));
  EXPECT_TRUE(base::isType<WrongOpsError>(fbo->Stat(kCtx, foreign).error()));
  EXPECT_TRUE(base::isType<WrongOpsError>(fbo->GetNodeMetadata(kCtx, foreign).error()));
  EXPECT_TRUE(env.blocks->calls.Calls().empty());
  ASSERT_FALSE(otherFbo->Shutdown(kCtx));
}

TEST_F(ReadsTest, ACancelledListingReturnsWhileItsBodyRunsOn) {
  // The body outlives the caller's wait, so what it touches is shared with
  // it rather than borrowed from this frame; only the first listing blocks.
  struct Gate {
    // The body sets inside on arrival, waits for release, then sets finished. Every wait on the
    // gate is limited to a minute, so a broken engine fails the test instead of hanging it.
    base::Event inside, release, finished;
    std::atomic<bool> blockNext{true};
  };
  auto gate = std::make_shared<Gate>();
  env.blocks->beforeListing = [gate] {
    // The exchange lets one listing through to the wait; the second listing, at the end of the
    // test, finds false and passes straight on.
    if (!gate->blockNext.exchange(false)) return;
    gate->inside.Set();
    (void)gate->release.Wait(kCtx.WithTimeout(base::kMinute).first);
    gate->finished.Set();
  };
  auto [ctx, cancel] = kCtx.WithCancel();
  // Cancels from a second thread, as this one is blocked in GetDirChildren. Waiting for inside
  // first makes sure that the cancel meets a running body and not one yet to start.
  std::thread canceller([gate, cancel = cancel] {
    (void)gate->inside.Wait(kCtx.WithTimeout(base::kMinute).first);
    cancel();
  });
  base::Result<std::map<std::string, EntryInfo>> r = fbo->GetDirChildren(ctx, root);
  EXPECT_TRUE(base::isType<base::ContextCanceledError>(r.error())) << r.error().Message();
  canceller.join();
  // Released only after GetDirChildren has returned, which shows that the caller did not wait for
  // the body. The body waits on kCtx, not on the cancelled context, so the cancel does not free
  // it.
  gate->release.Set();
  // Wait returns an error on timeout, so a false error here means that the body got to its end.
  ASSERT_FALSE(gate->finished.Wait(kCtx.WithTimeout(base::kMinute).first)) << "the body ends on its own";
  ASSERT_TRUE(fbo->GetDirChildren(kCtx, root).ok()) << "the next listing runs normally";
}

}  // namespace
}  // namespace libtarn
