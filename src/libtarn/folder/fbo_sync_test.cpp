#include <gtest/gtest.h>

#include "libtarn/blocks/bsplitter.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/recording_engine_test.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/register_ops.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;

const base::Context kCtx = base::Context::Background();

class SyncTest : public testing::RecordingEngineTest {};

TEST_F(SyncTest, AnotherFolderBranchIsRefusedUntouched) {
  const FolderBranch other{fbo->folderBranch().Tlf, "elsewhere"};
  base::Error err = fbo->SyncAll(kCtx, other);
  const auto* wrong = base::errorAs<WrongOpsError>(err);
  ASSERT_NE(wrong, nullptr) << err.Message();
  EXPECT_EQ(wrong->nodeFB, other);
  EXPECT_EQ(wrong->opsFB, fbo->folderBranch());
  EXPECT_TRUE(env.blocks->calls.Calls().empty());
  EXPECT_EQ(env.logs.Count("SyncAll done"), 1u);
}

TEST_F(SyncTest, NothingDirtyWritesNothing) {
  ASSERT_FALSE(fbo->SyncAll(kCtx, fbo->folderBranch()));
  lockState l = makeFboLockState();
  ASSERT_FALSE(fbo->syncAllUnlocked(kCtx, &l));
  EXPECT_TRUE(l.heldForTest().empty());
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyFileBlockRefs"), 2u);
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDirBlockRefs"), 2u);
  EXPECT_EQ(env.vevuv->calls.Count("GetCurrentSession"), 0u);
  EXPECT_EQ(env.mdops->calls.Count("Put"), 0u);
}

TEST_F(SyncTest, ACanceledCallerGetsItsContextsError) {
  auto [ctx, cancel] = kCtx.WithCancel();
  cancel();
  EXPECT_EQ(fbo->SyncAll(ctx, fbo->folderBranch()), base::ContextCanceled());
}

// A folder at revision 1 whose root holds directory "a".
class DirtySyncTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    base::Error err = testing::UnderHeadLocks(
        *fbo, [&](lockState* l) { return fbo->setInitialHeadTrustedLocked(kCtx, l, MakeRev({.revision = 1, .id = 1})); });
    ASSERT_FALSE(err) << err.Message();
    root = *fbo->nodeCache()->GetOrCreate(NodePtr(1000), "alice#bob", nullptr);
    a = *fbo->nodeCache()->GetOrCreate(NodePtr(2), "a", root);
    auto rootDir = std::make_shared<DirBlock>();
    DirEntry aEntry;
    static_cast<BlockPointer&>(aEntry) = NodePtr(2);
    aEntry.Type = EntryType::Dir;
    rootDir->Children["a"] = aEntry;
    env.blocks->dirs[NodePtr(1000)] = rootDir;
    env.blocks->dirs[NodePtr(2)] = std::make_shared<DirBlock>();
    RegisterOps(*env.config->Codec());
    env.config->SetBlockSplitter(*BlockSplitterSimple::New(64 * 1024, 8 * 1024, *env.config->Codec()));
    // The revision never lands, so everything must stay as it was.
    env.mdops->calls.FailWith("Put", base::NewError("server down"));
    env.vevuv->calls.Reply("GetCurrentSession", SessionInfo{libob::NewNormalizedUsername("alice"),
                                                            testing::Alice().uid, {},
                                                            tarncrypto::VerifyingKey(oxbeam1::KID("0120ab"))});
  }
  base::Error Sync() {
    lockState l = makeFboLockState();
    return fbo->syncAllUnlocked(BackgroundContextWithCancellationDelayer(), &l);
  }
  // Caches the create of `name` in "a", as a directory operation does.
  std::shared_ptr<Node> CacheCreate(const std::string& name, uint32_t ptr, EntryType type) {
    std::shared_ptr<Node> made = *fbo->nodeCache()->GetOrCreate(NodePtr(ptr), name, a);
    OpPtr o = *newCreateOp(name, NodePtr(2), type);
    lockState l = makeFboLockState();
    fbo->mdWriterLock().Lock(&l);
    EXPECT_FALSE(fbo->notifyAndSyncOrSignal(kCtx, &l, nullptr, {a, made}, o, MakeRev({.ops = {o}})));
    fbo->mdWriterLock().Unlock(&l);
    return made;
  }
  size_t CachedOps() {
    lockState l = makeFboLockState();
    return fbo->dirOpsForTest(&l).size();
  }

  std::shared_ptr<Node> root, a;
};

TEST_F(DirtySyncTest, AFailedSyncLeavesDirectoriesAndCachedOperationsDirty) {
  auto sub = CacheCreate("sub", 3, EntryType::Dir);
  env.blocks->dirs[NodePtr(3)] = std::make_shared<DirBlock>();
  CacheCreate("link", 4, EntryType::Sym);
  env.blocks->dirtyDirs = {NodePtr(2).Ref(), NodePtr(77).Ref()};
  env.blocks->calls.Clear();

  EXPECT_EQ(Sync().Message(), "server down");
  // The directory with no node is skipped; the new directory is read once.
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDir"), 2u);
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDir(alice#bob/a write)"), 1u);
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyDir(alice#bob/a/sub write)"), 1u);
  EXPECT_EQ(env.blocks->calls.Count("ClearCachedDirEntry"), 0u);
  EXPECT_EQ(env.blocks->calls.Count("ClearCachedRef"), 0u);
  EXPECT_EQ(CachedOps(), 2u);
  EXPECT_FALSE(fbo->status().addDirtyNode(a)) << "still dirty";
  EXPECT_FALSE(fbo->status().addDirtyNode(sub));
  EXPECT_EQ(env.mdops->calls.Count("Put"), 1u);
  EXPECT_EQ(env.fbm->calls.Count("cleanUpBlockState"), 1u) << "the readied blocks are handed back";
}

// Metadata operations whose puts land as the revision put.
class LandingMDOps : public testing::FakeMDOps {
 public:
  base::Result<ImmutableRootMetadataPtr> Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                             const tarncrypto::VerifyingKey& key) override {
    TARN_RETURN_IF_ERROR(FakeMDOps::Put(ctx, md, key).error());
    const auto id = static_cast<uint8_t>(tarnmd::Number(md->Revision()));
    return std::make_shared<const ImmutableRootMetadata>(md, key, testing::MDIDOf(id), base::Time::FromUnix(200),
                                                         true);
  }
};

TEST_F(DirtySyncTest, ASuccessfulSyncWritesOneRevisionAndClearsWhatItWrote) {
  auto landing = std::make_shared<LandingMDOps>();
  env.config->SetMDOps(landing);
  auto sub = CacheCreate("sub", 3, EntryType::Dir);
  env.blocks->dirs[NodePtr(3)] = std::make_shared<DirBlock>();
  env.blocks->dirtyDirs = {NodePtr(2).Ref()};

  base::Error err = Sync();
  ASSERT_FALSE(err) << err.Message();
  lockState l = makeFboLockState();
  EXPECT_EQ(tarnmd::Number(fbo->getCurrMDRevision(&l)), 2);
  EXPECT_EQ(landing->calls.Count("Put"), 1u);
  EXPECT_EQ(CachedOps(), 0u);
  EXPECT_EQ(env.blocks->calls.Count("ClearCachedDirEntry(alice#bob/a)"), 1u);
  EXPECT_EQ(env.blocks->calls.Count("ClearCachedRef"), 1u) << "the new empty directory";
  EXPECT_TRUE(fbo->status().addDirtyNode(a)) << "no longer dirty";
  EXPECT_EQ(env.fbm->calls.Count("cleanUpBlockState"), 0u);
  EXPECT_EQ(env.editHistory->calls.Count("UpdateHistory"), 1u);
  ImmutableRootMetadataPtr head = fbo->getHead(&l).first;
  const opsList& ops = head->md().Data().Changes.Ops;
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops.front()->kind(), OpKind::Resolution) << "the pointer updates come first";
  EXPECT_EQ(ops.back()->kind(), OpKind::Create);
  EXPECT_TRUE(fbo->status().addDirtyNode(sub)) << "the new directory is clean too";
}

TEST_F(DirtySyncTest, AnUnreadableDirectoryOrNoSessionStopsTheSync) {
  env.blocks->dirtyDirs = {NodePtr(2).Ref()};
  env.blocks->calls.FailWith("GetDirtyDir", base::NewError("dir gone"));
  EXPECT_EQ(Sync().Message(), "dir gone");
  env.blocks->calls.Clear();
  env.vevuv->calls.FailWith("GetCurrentSession", base::NewError("logged out"));
  EXPECT_EQ(Sync().Message(), "logged out");
  EXPECT_EQ(env.mdops->calls.Count("Put"), 0u);
}

TEST_F(DirtySyncTest, DirtyFilesTheSyncNeedNotWrite) {
  struct Case {
    std::string name;
    bool cleanInLayer, unlinked;
    base::Error clearErr;
    std::string err;  // a part of the error
    bool stillMarked;
    size_t clearCacheInfos;
  };
  const std::vector<Case> cases = {
      {"clean in the block layer", true, false, {}, "server down", false, 0},
      {"removed", false, true, {}, "server down", false, 1},
      {"removed, its sync information stuck", false, true, base::NewError("stuck"), "stuck", true, 1},
      {"dirty and linked", false, false, {}, "file sync", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.blocks->calls.Clear();
    std::shared_ptr<Node> f = *fbo->nodeCache()->GetOrCreate(NodePtr(5), "f", a);
    fbo->status().addDirtyNode(f);
    env.blocks->dirtyFiles = {NodePtr(5).Ref(), NodePtr(78).Ref()};
    env.blocks->syncedFiles = c.cleanInLayer ? env.blocks->dirtyFiles : std::vector<BlockRef>{};
    if (c.unlinked) (void)fbo->nodeCache()->Unlink(NodePtr(5).Ref(), fbo->nodeCache()->PathFromNode(*f), DirEntry{});
    if (c.clearErr) env.blocks->calls.FailWith("ClearCacheInfo", c.clearErr);

    base::Error err = Sync();
    EXPECT_NE(err.Message().find(c.err), std::string::npos) << err.Message();
    EXPECT_EQ(env.blocks->calls.Count("IsDirty"), 1u) << "a file with no node is skipped";
    EXPECT_EQ(env.blocks->calls.Count("ClearCacheInfo"), c.clearCacheInfos);
    EXPECT_EQ(!fbo->status().rmDirtyNode(f), !c.stillMarked);
  }
}

}  // namespace
}  // namespace libtarn
