/*
 * Runs a folder engine's sync of everything dirty against fakes and checks what each outcome
 * leaves behind: the calls the fakes recorded, the cached directory operations, the dirty list and
 * the head revision. Dirtiness is seeded on two sides that have to agree, the engine's own records
 * and the fake block layer's lists of dirty refs, both keyed by the same small node pointers. The
 * shared setup makes the metadata put fail, so a test that wants a landed revision swaps in other
 * metadata operations before it syncs. Recorded calls are cleared between setup and sync so that
 * the counts cover the sync alone. The dirty list is probed by adding or removing a node, which
 * changes it, so those probes come after the sync.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/testing/background.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/recording_engine_test.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::LandingMDOps;
using testing::MakeRev;
using testing::NodePtr;

using base::testing::kCtx;

class SyncTest : public testing::RecordingEngineTest {};

TEST_F(SyncTest, AnotherFolderBranchIsRefusedUntouched) {
  // Shares the engine's Tlf and differs in the branch name alone, so a comparison of the Tlf by
  // itself would let it through.
  const FolderBranch other{fbo->folderBranch().Tlf, "elsewhere"};
  base::Error err = fbo->SyncAll(kCtx, other);
  const auto* wrong = base::errorAs<WrongOpsError>(err);
  ASSERT_NE(wrong, nullptr) << err.Message();
  EXPECT_EQ(wrong->nodeFB, other);
  EXPECT_EQ(wrong->opsFB, fbo->folderBranch());
  EXPECT_TRUE(env.blocks->calls.Calls().empty());
  // The closing log line is expected on the refusal path too, not just after a sync that ran.
  EXPECT_EQ(env.logs.Count("SyncAll done"), 1u);
}

TEST_F(SyncTest, NothingDirtyWritesNothing) {
  ASSERT_FALSE(fbo->SyncAll(kCtx, fbo->folderBranch()));
  // The second run uses the inner entry point with a lock state of the test's own, which can then
  // show that every lock taken was released.
  lockState l = makeFboLockState();
  ASSERT_FALSE(fbo->syncAllUnlocked(kCtx, &l));
  EXPECT_TRUE(l.heldForTest().empty());
  // Two runs, one through SyncAll and one through syncAllUnlocked, give two queries of each kind.
  // With both lists empty the sync ends before it asks for a session.
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyFileBlockRefs"), 2u);
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDirBlockRefs"), 2u);
  EXPECT_EQ(env.vevuv->calls.Count("GetCurrentSession"), 0u);
  EXPECT_EQ(env.mdops->calls.Count("Put"), 0u);
}

TEST_F(SyncTest, ACanceledCallerGetsItsContextsError) {
  auto [ctx, cancel] = kCtx.WithCancel();
  // Canceled before the call starts, so the result does not depend on timing.
  cancel();
  EXPECT_EQ(fbo->SyncAll(ctx, fbo->folderBranch()), base::ContextCanceled());
}

// A folder at revision 1 whose root holds directory "a".
class DirtySyncTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    // The head may be set only under the head's locks; the helper runs the lambda with a lock
    // state that records them.
    base::Error err = testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      return fboTestPeer::setInitialHeadTrustedLocked(*fbo, kCtx, l, MakeRev({.revision = 1, .id = 1}));
    });
    ASSERT_FALSE(err) << err.Message();
    // These names build the paths seen in recorded calls: "alice#bob" with child "a" gives
    // "alice#bob/a". The pointers, 1000 for the root and 2 for "a", must match the keys used for
    // the block layer's directories below.
    root = *fbo->nodeCache()->GetOrCreate(NodePtr(1000), "alice#bob", nullptr);
    a = *fbo->nodeCache()->GetOrCreate(NodePtr(2), "a", root);
    auto rootDir = std::make_shared<DirBlock>();
    DirEntry aEntry;
    // Assigns the pointer part of the entry through its base class and leaves the entry's other
    // fields as they were.
    static_cast<BlockPointer&>(aEntry) = NodePtr(2);
    aEntry.Type = EntryType::Dir;
    rootDir->Children["a"] = aEntry;
    env.blocks->dirs[NodePtr(1000)] = rootDir;
    env.blocks->dirs[NodePtr(2)] = std::make_shared<DirBlock>();
    env.config->SetBlockSplitter(*BlockSplitterSimple::New(64 * 1024, 8 * 1024, *env.config->Codec()));
    // The revision never lands, so everything must stay as it was.
    env.mdops->calls.FailWith("Put", base::NewError("server down"));
    // A sync with something dirty needs a session and stops with the session's error otherwise, so
    // a working reply is what lets tests reach the put.
    env.vevuv->calls.Reply("GetCurrentSession", SessionInfo{libob::NewNormalizedUsername("alice"),
                                                            testing::Alice().uid, {},
                                                            tarncrypto::VerifyingKey(oxbeam1::KID("0120ab"))});
  }
  base::Error Sync() {
    // A fresh lock state knows nothing of locks the caller holds, so callers release the writer
    // lock before they come here.
    lockState l = makeFboLockState();
    return fbo->syncAllUnlocked(BackgroundContextWithCancellationDelayer(), &l);
  }
  // Caches the create of `name` in "a", as a directory operation does.
  std::shared_ptr<Node> CacheCreate(const std::string& name, uint32_t ptr, EntryType type) {
    std::shared_ptr<Node> made = *fbo->nodeCache()->GetOrCreate(NodePtr(ptr), name, a);
    // The operation names pointer 2 as its directory, which ties it to "a"; a sync therefore has
    // to rewrite "a" and, above it, the root.
    OpPtr o = *newCreateOp(name, NodePtr(2), type);
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    // Needs the writer lock, held through the same lock state that is passed in. With the batch
    // size left alone the operation is only cached, and both nodes go on the dirty list. No undo
    // callback is given, as the call is expected to succeed.
    EXPECT_FALSE(fboTestPeer::notifyAndSyncOrSignal(*fbo, kCtx, &l, nullptr, {a, made}, o, MakeRev({.ops = {o}})));
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
    return made;
  }
  // What the block layer's start of the sync of "a/f" gives: its top block
  // and a readied block of its own, and "a" holding its entry.
  static startedSync StartedFile() {
    startedSync s;
    s.fblock = std::make_shared<FileBlock>();
    // Pointer 50 marks the file's own readied block, so that a test can tell it from the blocks
    // the preparer readies.
    s.bps.addNewBlock(NodePtr(50), std::make_shared<FileBlock>(), {}, nullptr);
    auto dir = std::make_shared<DirBlock>();
    DirEntry f;
    static_cast<BlockPointer&>(f) = NodePtr(5);
    f.Type = EntryType::File;
    dir->Children["f"] = f;
    // Keyed by the pointer of "a", the directory that holds the file's entry.
    s.lbc[NodePtr(2)] = dir;
    return s;
  }
  // A dirty file "a/f" whose sync the block layer starts as StartedFile.
  std::shared_ptr<Node> DirtyFile() {
    std::shared_ptr<Node> f = *fbo->nodeCache()->GetOrCreate(NodePtr(5), "f", a);
    // The engine's dirty list and the block layer's refs are both filled: the sync starts from the
    // refs, and the list is what the tests probe afterwards.
    fbo->status().addDirtyNode(f);
    env.blocks->dirtyFiles = {NodePtr(5).Ref()};
    env.blocks->calls.Reply("StartSync", StartedFile());
    // The started sync carries a block to put, so the engine needs a block server that takes it.
    env.config->SetBlockServer(bserver);
    return f;
  }
  size_t CachedOps() {
    lockState l = makeFboLockState();
    return fboTestPeer::dirOpsForTest(*fbo, &l).size();
  }

  // Held for the whole test, so the nodes for the root and "a" stay alive whatever the cache
  // itself keeps.
  std::shared_ptr<Node> root, a;
  std::shared_ptr<testing::FakeBlockServer> bserver = std::make_shared<testing::FakeBlockServer>();
};

TEST_F(DirtySyncTest, AFailedSyncLeavesDirectoriesAndCachedOperationsDirty) {
  auto sub = CacheCreate("sub", 3, EntryType::Dir);
  env.blocks->dirs[NodePtr(3)] = std::make_shared<DirBlock>();
  CacheCreate("link", 4, EntryType::Sym);
  // Pointer 77 has no node in the cache, which stands for a dirty directory the engine can no
  // longer name.
  env.blocks->dirtyDirs = {NodePtr(2).Ref(), NodePtr(77).Ref()};
  env.blocks->calls.Clear();

  EXPECT_EQ(Sync().Message(), "server down");
  // The directory with no node is skipped; the new directory is read once,
  // and so is the dirty directory's parent, which takes its new times.
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDir"), 3u);
  // The root, "a" and "a/sub" at one read each make up the three; ref 77 adds none.
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDir(alice#bob write)"), 1u);
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDir(alice#bob/a write)"), 1u);
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDir(alice#bob/a/sub write)"), 1u);
  EXPECT_EQ(env.blocks->calls.Count("ClearCachedDirEntry"), 0u);
  EXPECT_EQ(env.blocks->calls.Count("ClearCachedRef"), 0u);
  // The creates of "sub" and "link" are both kept for the next attempt.
  EXPECT_EQ(CachedOps(), 2u);
  // addDirtyNode answers whether the node was newly added, so false means it was still on the
  // list.
  EXPECT_FALSE(fbo->status().addDirtyNode(a)) << "still dirty";
  EXPECT_FALSE(fbo->status().addDirtyNode(sub));
  EXPECT_EQ(env.mdops->calls.Count("Put"), 1u);
  EXPECT_EQ(env.fbm->calls.Count("cleanUpBlockState"), 1u) << "the readied blocks are handed back";
}

TEST_F(DirtySyncTest, ASuccessfulSyncWritesOneRevisionAndClearsWhatItWrote) {
  auto landing = std::make_shared<testing::LandingMDOps>();
  // Replaces the metadata operations whose put was set to fail, so this revision can become the
  // head.
  env.config->SetMDOps(landing);
  auto sub = CacheCreate("sub", 3, EntryType::Dir);
  env.blocks->dirs[NodePtr(3)] = std::make_shared<DirBlock>();
  env.blocks->dirtyDirs = {NodePtr(2).Ref()};

  base::Error err = Sync();
  ASSERT_FALSE(err) << err.Message();
  lockState l = makeFboLockState();
  // The head starts at revision 1, and one sync adds exactly one revision, hence 2.
  EXPECT_EQ(tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l)), 2);
  EXPECT_EQ(landing->calls.Count("Put"), 1u);
  EXPECT_EQ(CachedOps(), 0u);
  EXPECT_EQ(env.blocks->calls.Count("ClearCachedDirEntry(alice#bob/a)"), 1u);
  EXPECT_EQ(env.blocks->calls.Count("ClearCachedRef"), 1u) << "the new empty directory";
  // True means the node was absent until this call, which also puts it back on the list; nothing
  // after this may rely on the list without it.
  EXPECT_TRUE(fbo->status().addDirtyNode(a)) << "no longer dirty";
  EXPECT_EQ(env.fbm->calls.Count("cleanUpBlockState"), 0u);
  EXPECT_EQ(env.editHistory->calls.Count("UpdateHistory"), 1u);
  ImmutableRootMetadataPtr head = fboTestPeer::getHead(*fbo, &l).first;
  const opsList& ops = head->md().Data().Changes.Ops;
  // The one cached create plus the operation that carries the pointer updates makes two.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops.front()->kind(), OpKind::Resolution) << "the pointer updates come first";
  EXPECT_EQ(ops.back()->kind(), OpKind::Create);
  EXPECT_TRUE(fbo->status().addDirtyNode(sub)) << "the new directory is clean too";
}

// A registry without a dirty block cache cannot ready what the sync writes:
// the sync fails before it reads anything, and everything stays dirty.
TEST_F(DirtySyncTest, WithoutADirtyBlockCacheTheSyncFailsWhole) {
  env.config->SetDirtyBlockCache(nullptr);
  CacheCreate("sub", 3, EntryType::Dir);
  env.blocks->dirs[NodePtr(3)] = std::make_shared<DirBlock>();
  // A dirty file is added beside the dirty directory, so the checks below cover both kinds of
  // work.
  std::shared_ptr<Node> f = DirtyFile();
  env.blocks->dirtyDirs = {NodePtr(2).Ref()};
  env.blocks->calls.Clear();

  base::Error err = Sync();
  EXPECT_TRUE(base::isType<MissingPartError>(err)) << err.Message();
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDir"), 0u);
  EXPECT_EQ(env.blocks->calls.Count("StartSync"), 0u);
  EXPECT_EQ(bserver->calls.Count("Put"), 0u);
  EXPECT_EQ(env.mdops->calls.Count("Put"), 0u);
  // The single cached create survives the failure.
  EXPECT_EQ(CachedOps(), 1u);
  EXPECT_FALSE(fbo->status().addDirtyNode(a)) << "still dirty";
  EXPECT_FALSE(fbo->status().addDirtyNode(f));
}

TEST_F(DirtySyncTest, AnUnreadableDirectoryOrNoSessionStopsTheSync) {
  env.blocks->dirtyDirs = {NodePtr(2).Ref()};
  env.blocks->calls.FailWith("GetDirtyDir", base::NewError("dir gone"));
  EXPECT_EQ(Sync().Message(), "dir gone");
  env.blocks->calls.Clear();
  env.vevuv->calls.FailWith("GetCurrentSession", base::NewError("logged out"));
  // Clearing drops the recorded calls but keeps injected failures, so reading the directory would
  // still fail with "dir gone". Getting "logged out" instead shows that the session is asked for
  // before directories are read.
  EXPECT_EQ(Sync().Message(), "logged out");
  EXPECT_EQ(env.mdops->calls.Count("Put"), 0u);
}

TEST_F(DirtySyncTest, DirtyFilesTheSyncNeedNotWrite) {
  struct Case {
    std::string name;
    // The first says the block layer lists the file but reports it as not dirty; the second says
    // the file was taken out of the node cache before the sync.
    bool cleanInLayer, unlinked;
    // Empty when clearing works. An injected failure outlasts its case, so the cases after the one
    // that sets it must not clear a removed file.
    base::Error clearErr;
    std::string err;  // a part of the error
    // Whether the file is expected on the engine's dirty list after the sync. A file that needs no
    // writing loses its mark even though the revision then fails to land.
    bool stillMarked;
    size_t clearCacheInfos;
  };
  const std::vector<Case> cases = {
      {"clean in the block layer", true, false, {}, "server down", false, 0},
      {"removed", false, true, {}, "server down", false, 1},
      {"removed, its sync information stuck", false, true, base::NewError("stuck"), "stuck", true, 1},
      {"dirty and linked", false, false, {}, "server down", true, 0},
  };
  env.blocks->calls.Reply("StartSync", StartedFile());
  env.config->SetBlockServer(bserver);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.blocks->calls.Clear();
    std::shared_ptr<Node> f = *fbo->nodeCache()->GetOrCreate(NodePtr(5), "f", a);
    fbo->status().addDirtyNode(f);
    // Ref 78 has no node. It is passed over before the block layer is asked about it, which is why
    // one IsDirty call is expected for two refs.
    env.blocks->dirtyFiles = {NodePtr(5).Ref(), NodePtr(78).Ref()};
    // Copies the list just set above, so the order of these two assignments matters.
    env.blocks->syncedFiles = c.cleanInLayer ? env.blocks->dirtyFiles : std::vector<BlockRef>{};
    if (c.unlinked) (void)fbo->nodeCache()->Unlink(NodePtr(5).Ref(), fbo->nodeCache()->PathFromNode(*f), DirEntry{});
    if (c.clearErr) env.blocks->calls.FailWith("ClearRemovedFileCacheInfo", c.clearErr);

    base::Error err = Sync();
    EXPECT_NE(err.Message().find(c.err), std::string::npos) << err.Message();
    EXPECT_EQ(env.blocks->calls.Count("IsDirty"), 1u) << "a file with no node is skipped";
    EXPECT_EQ(env.blocks->calls.Count("ClearRemovedFileCacheInfo"), c.clearCacheInfos);
    // rmDirtyNode answers whether the node was listed. It also takes the node off, so the next
    // case starts without a mark left by this one.
    EXPECT_EQ(!fbo->status().rmDirtyNode(f), !c.stillMarked);
  }
}

TEST_F(DirtySyncTest, ARemovedFileWhoseCacheEntryASearchReplacedIsStillCleared) {
  env.blocks->calls.Reply("StartSync", StartedFile());
  env.config->SetBlockServer(bserver);
  // A search of the synced tree, which still holds "f", takes its entry
  // and lets it go, leaving only the dirty list holding the removed node,
  // or holds the new node while the sync runs.
  for (const bool searchHolds : {false, true}) {
    SCOPED_TRACE(searchHolds ? "the search holds its node" : "the search let its node go");
    env.blocks->calls.Clear();
    std::shared_ptr<Node> f = *fbo->nodeCache()->GetOrCreate(NodePtr(5), "f", a);
    fbo->status().addDirtyNode(f);
    // Taken while the node is still linked, because the clean-up is expected to name the file by
    // the path it had before its removal.
    const path removedAt = fbo->nodeCache()->PathFromNode(*f);
    (void)fbo->nodeCache()->Unlink(NodePtr(5).Ref(), removedAt, DirEntry{});
    // The cache entry went with the unlink, so this makes a second node for the same pointer while
    // the dirty list still holds the first.
    std::shared_ptr<Node> found = *fbo->nodeCache()->GetOrCreate(NodePtr(5), "f", a);
    if (!searchHolds) found.reset();
    // Without this the test's own reference would keep the removed node alive and hide whether the
    // dirty list does so.
    f.reset();
    env.blocks->dirtyFiles = {NodePtr(5).Ref()};

    (void)Sync();
    EXPECT_EQ(env.blocks->calls.Count("ClearRemovedFileCacheInfo(" + removedAt.String() + ")"), 1u);
    EXPECT_EQ(env.blocks->calls.Count("StartSync"), 0u) << "a removed file is never written";
    // Looked up by ref, as the test has let go of the node itself.
    EXPECT_EQ(fbo->status().dirtyNodeAt(NodePtr(5).Ref()), nullptr);
  }
}

// A removed node whose cache entry a search replaced and let go is still
// cleared once the sync lands: a file's attribute change leaves the dirty
// list, and a removed directory's records go, though no longer listed, as
// its removal took it off.
TEST_F(DirtySyncTest, RemovedNodesWhoseCacheEntryASearchReplacedAreClearedOnSuccess) {
  struct Case {
    std::string name;
    uint32_t ptr;
    EntryType type;
  };
  const std::vector<Case> cases = {
      {"an attribute change of a removed file", 5, EntryType::File},
      {"the records of a removed directory", 3, EntryType::Dir},
  };
  env.config->SetMDOps(std::make_shared<LandingMDOps>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.blocks->calls.Clear();
    std::shared_ptr<Node> n = *fbo->nodeCache()->GetOrCreate(NodePtr(c.ptr), "n", a);
    // The rm operation is against directory 3 itself, as if an entry "x" in it had been removed,
    // while the attribute change is against "a", the file's parent. That is why the dirty
    // directory set below is 3 in one case and 2 in the other.
    OpPtr o = c.type == EntryType::Dir ? OpPtr(*newRmOp("x", NodePtr(c.ptr)))
                                       : OpPtr(*newSetAttrOp("n", NodePtr(2), attrChange::Mtime, NodePtr(c.ptr)));
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    ASSERT_FALSE(fboTestPeer::notifyAndSyncOrSignal(*fbo, kCtx, &l, nullptr, {n}, o, MakeRev({.ops = {o}})));
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
    const path removedAt = fbo->nodeCache()->PathFromNode(*n);
    (void)fbo->nodeCache()->Unlink(NodePtr(c.ptr).Ref(), removedAt, DirEntry{});
    // The change's record makes the directory holding it dirty.
    env.blocks->dirtyDirs = {NodePtr(c.type == EntryType::Dir ? c.ptr : 2).Ref()};
    // Taking the node off the list by hand imitates the directory's own removal, so the sync has
    // to find its records without the list. The block layer also needs contents to return when the
    // directory is read.
    if (c.type == EntryType::Dir) {
      fbo->status().rmDirtyNode(n);
      env.blocks->dirs[NodePtr(c.ptr)] = std::make_shared<DirBlock>();
    }
    (void)*fbo->nodeCache()->GetOrCreate(NodePtr(c.ptr), "n", a);
    // Let go after the cache entry has been replaced, so that neither the test nor the cache leads
    // to the removed node.
    n.reset();

    base::Error err = Sync();
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(CachedOps(), 0u);
    EXPECT_EQ(fbo->status().dirtyNodeAt(NodePtr(c.ptr).Ref()), nullptr);
    // The count is for the removed node's own path. In the file's case the dirty directory is "a",
    // whose path differs, so zero is expected.
    EXPECT_EQ(env.blocks->calls.Count("ClearCachedDirEntry(" + removedAt.String() + ")"),
              c.type == EntryType::Dir ? 1u : 0u);
  }
}

// The written revision holds the file's sync op after the pointer updates;
// once it is the head the sync is kept, and a file whose finishing failed
// is the only thing left dirty.
struct LandedCase {
  std::string name;
  std::optional<bool> stillDirty;  // FinishSyncLocked's answer; none: it fails
  // Whether the file should still be on the dirty list after the sync.
  bool markKept;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
  // struct's raw bytes.
  friend void PrintTo(const LandedCase& c, std::ostream* os) { *os << c.name; }
};
class FileSyncLandsTest : public DirtySyncTest, public ::testing::WithParamInterface<LandedCase> {};

TEST_P(FileSyncLandsTest, InTheOneRevision) {
  const LandedCase& c = GetParam();
  auto landing = std::make_shared<LandingMDOps>();
  env.config->SetMDOps(landing);
  std::shared_ptr<Node> f = DirtyFile();
  CacheCreate("link", 4, EntryType::Sym);
  // Tests whether an answer is present, not what it is: FinishedClean holds false and still takes
  // this branch.
  if (c.stillDirty) {
    env.blocks->calls.Reply("FinishSyncLocked", *c.stillDirty);
  } else {
    env.blocks->calls.FailWith("FinishSyncLocked", base::NewError("replay failed"));
  }
  env.blocks->calls.Clear();
  // Notices sent during setup are dropped, so the two counted below belong to this sync.
  env.reporter->calls.Clear();

  base::Error err = Sync();
  // A failure to finish still reaches the caller, though the revision has landed by then.
  EXPECT_EQ(err.Message(), c.stillDirty ? "" : "replay failed");
  lockState l = makeFboLockState();
  EXPECT_EQ(tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l)), 2) << "the revision is the head either way";
  const opsList& ops = fboTestPeer::getHead(*fbo, &l).first->md().Data().Changes.Ops;
  // The pointer updates, the create of "link" and the sync of "f" make three, in that order.
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0]->kind(), OpKind::Resolution);
  EXPECT_EQ(ops[1]->kind(), OpKind::Create);
  EXPECT_EQ(ops[2]->kind(), OpKind::Sync);
  EXPECT_EQ(env.blocks->calls.Count("FinishSyncLocked(alice#bob/a/f alice#bob/a/f)"), 1u);
  // The clean-up hears "ok" in the FinishingFails case as well: once the revision is the head, a
  // finishing error is no reason to roll back.
  EXPECT_EQ(env.blocks->calls.Count("CleanupSyncState(alice#bob/a/f 0 ok)"), 1u) << "committed, never rolled back";
  EXPECT_EQ(CachedOps(), 0u);
  EXPECT_EQ(env.fbm->calls.Count("cleanUpBlockState"), 0u);
  EXPECT_EQ(env.reporter->calls.Count("Notify"), 2u) << "the write's start and finish";
  EXPECT_EQ(!fbo->status().addDirtyNode(f), c.markKept);
}

// The last argument turns each case's name into part of the test's name, so the names must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Finishing, FileSyncLandsTest,
                         ::testing::Values(LandedCase{"FinishedClean", false, false},
                                           LandedCase{"WrittenToDuringTheSync", true, true},
                                           LandedCase{"FinishingFails", std::nullopt, true}),
                         [](const auto& info) { return info.param.name; });

// The reporter hears of a sync's files once the writer lock is free: each
// notice woke the reporter's sender, and inside the hold the folder's
// directory operations waited for it.
TEST_F(DirtySyncTest, WriteNoticesGoOutOnceTheWriterLockIsFree) {
  env.config->SetMDOps(std::make_shared<LandingMDOps>());
  DirtyFile();
  env.blocks->calls.Reply("FinishSyncLocked", false);
  // Remembers how many notices came before the sync, so that they can be cut off the front of the
  // list later.
  const size_t earlier = env.reporter->Notifications().size();
  std::vector<std::thread> lockers;
  std::vector<bool> lockFree;
  // Captures locals by reference, so it has to be unset before they go out of scope.
  env.reporter->onNotify = [&] {
    // Another thread takes the lock: the notifying one would wait for itself.
    auto taken = std::make_shared<base::Event>();
    // Holds its own reference to the event: if the wait below times out, this thread can still set
    // it after the callback has returned.
    lockers.emplace_back([this, taken] {
      lockState l = makeFboLockState();
      fboTestPeer::mdWriterLock(*fbo).Lock(&l);
      fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
      taken->Set();
    });
    // The limit turns a writer lock held across the notice into a recorded false rather than a
    // test that hangs.
    lockFree.push_back(taken->WaitFor(10 * base::kSecond));
  };

  base::Error err = Sync();
  // Joined after the sync has returned, for inside the callback a held writer lock would leave
  // both threads waiting on each other.
  for (std::thread& t : lockers) t.join();
  env.reporter->onNotify = nullptr;
  EXPECT_FALSE(err) << err.Message();
  // Comparing the whole vector checks the number of notices as well as each result.
  EXPECT_EQ(lockFree, (std::vector<bool>{true, true})) << "the write's start and finish";
  std::vector<oxbeam1::FSNotification> sent = env.reporter->Notifications();
  sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(earlier));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Filename, sent[1].Filename);
  EXPECT_NE(sent[0].StatusCode, sent[1].StatusCode) << "a start, then a finish";
}

// A directory operation that syncs before it returns stands once its
// revision is written, even when a file's sync then fails to finish: the
// operation is not undone, the file stays dirty for the next sync and the
// failure goes to the reporter.
enum class SyncedAtOnce { kBatchOfOne, kExclusiveCreate };
class WrittenDirOpTest : public DirtySyncTest, public ::testing::WithParamInterface<SyncedAtOnce> {};

TEST_P(WrittenDirOpTest, StandsWhenAFileSyncDoesNotFinish) {
  env.config->SetMDOps(std::make_shared<LandingMDOps>());
  std::shared_ptr<Node> f = DirtyFile();
  env.blocks->calls.FailWith("FinishSyncLocked", base::NewError("replay failed"));
  int undos = 0;
  base::Error err;
  if (GetParam() == SyncedAtOnce::kBatchOfOne) {
    // Set before the operation is recorded, so that this one operation is enough to start a sync.
    env.config->SetBGFlushDirOpBatchSize(1);
    std::shared_ptr<Node> made = *fbo->nodeCache()->GetOrCreate(NodePtr(4), "link", a);
    OpPtr o = *newCreateOp("link", NodePtr(2), EntryType::Sym);
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    // The undo callback only counts its calls. The writer lock is held on entry and must still be
    // held on return, as it is released just after.
    err = fboTestPeer::notifyAndSyncOrSignal(
        *fbo, BackgroundContextWithCancellationDelayer(), &l, [&](lockState*) { ++undos; }, {a, made}, o,
        MakeRev({.ops = {o}}));
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
  } else {
    // An exclusive create goes ahead only if the name is free, so the lookup has to answer that
    // "x" does not exist.
    env.blocks->calls.FailWith("GetDirtyEntry", NoSuchNameError("x"));
    env.blocks->otherSize = 0;  // the new file's block, whose pointer the create makes
    err = fbo->CreateFile(BackgroundContextWithCancellationDelayer(), root, "x", false, Excl::Set).error();
    // The parent here is the root, so the new entry is looked for under pointer 1000 and not in
    // "a".
    EXPECT_TRUE(env.blocks->dirs[NodePtr(1000)]->Children.contains("x")) << "the new entry is not taken back";
  }

  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(undos, 0);
  EXPECT_EQ(CachedOps(), 0u);
  lockState l = makeFboLockState();
  EXPECT_EQ(tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l)), 2);
  const opsList& ops = fboTestPeer::getHead(*fbo, &l).first->md().Data().Changes.Ops;
  // Counts creates rather than positions, since the revision holds other operations too.
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const OpPtr& o) { return o->kind() == OpKind::Create; }), 1);
  EXPECT_EQ(env.reporter->calls.Count("ReportErr"), 1u);
  EXPECT_EQ(env.logs.Count("a file's sync did not finish: replay failed"), 1u);
  EXPECT_FALSE(fbo->status().addDirtyNode(f)) << "the file is left for the next sync";
}

INSTANTIATE_TEST_SUITE_P(DirOps, WrittenDirOpTest,
                         ::testing::Values(SyncedAtOnce::kBatchOfOne, SyncedAtOnce::kExclusiveCreate),
                         [](const auto& info) {
                           return info.param == SyncedAtOnce::kBatchOfOne ? "BatchOfOne" : "ExclusiveCreate";
                         });

// A sync failing before its revision lands rolls each file back through
// its clean-up, hands only the preparer's blocks to the block manager and
// leaves everything dirty.
TEST_F(DirtySyncTest, AFailedFileSyncLeavesTheFileDirty) {
  struct Case {
    std::string name;
    // Run after DirtyFile has set its replies, so that the failure is in place when the sync
    // starts. The last case injects nothing because the put already fails from the setup.
    std::function<void()> inject;
    std::string err;
    size_t mdPuts;
    // The clean-up's record: path, refused blocks, error.
    std::string cleanup;
    // False where the file's sync does not even start, before any of the preparer's blocks need
    // handing back.
    bool preparerBlocksBack;
    // Whether the journal is told to drop what the attempt put there.
    bool journalDrops;
  };
  const std::vector<Case> cases = {
      {"the file's sync start",
       [&] { env.blocks->calls.FailWith("StartSync", base::NewError("no syncOp")); }, "no syncOp", 0,
       "alice#bob/a/f 0 no syncOp", false, false},
      {"a block put", [&] { bserver->calls.FailWith("Put", base::NewError("disk full")); }, "disk full", 0,
       "alice#bob/a/f 0 disk full", true, true},
      {"the metadata put", [] {}, "server down", 1, "alice#bob/a/f 0 server down", true, true},
  };
  env.journal = std::make_shared<testing::FakeJournalServer>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Node> f = DirtyFile();
    c.inject();
    env.blocks->calls.Clear();
    env.mdops->calls.Clear();
    env.fbm->calls.Clear();

    EXPECT_EQ(Sync().Message(), c.err);
    EXPECT_EQ(env.mdops->calls.Count("Put"), c.mdPuts);
    EXPECT_EQ(env.blocks->calls.Count("CleanupSyncState(" + c.cleanup + ")"), 1u);
    EXPECT_EQ(env.blocks->calls.Count("FinishSyncLocked"), 0u);
    lockState l = makeFboLockState();
    // The head stays at the revision the setup gave it.
    EXPECT_EQ(tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l)), 1);
    EXPECT_FALSE(fbo->status().addDirtyNode(f)) << "still dirty";
    EXPECT_EQ(env.fbm->calls.Count("cleanUpBlockState"), c.preparerBlocksBack ? 1u : 0u);
    // The file's own block is left to the file's clean-up, so handing it to the block manager as
    // well would release it twice.
    for (const BlockPointer& ptr : env.fbm->CleanedUp()) EXPECT_NE(ptr, NodePtr(50)) << "the file's own block";
    // Revision 2 failed: the file's readied block and the preparer's go.
    const std::string drop = base::Format("dropBlocksOfFailedRevision(%s 2 4)", fbo->folderBranch().Tlf.String());
    EXPECT_EQ(env.journal->calls.Count(drop), c.journalDrops ? 1u : 0u);
    // Counting by name alone as well shows that no drop was made with other arguments.
    EXPECT_EQ(env.journal->calls.Count("dropBlocksOfFailedRevision"), c.journalDrops ? 1u : 0u);
    env.journal->calls.Clear();
    // An empty error lifts the injected failure, so the next case meets only its own.
    env.blocks->calls.FailWith("StartSync", base::Error());
    bserver->calls.FailWith("Put", base::Error());
  }
}

}  // namespace
}  // namespace libtarn
