// Two registries on one set of in-memory servers, as two devices of the
// built-in user: a folder one of them makes is opened by the other, which
// sees the first's revisions as node changes once it pulls them, and its
// unsynced changes not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/ready_block.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/config/config.h"
#include "libtarn/cr/testing/fake_cr.h"
#include "libtarn/facade/state_checker_ops.h"
#include "libtarn/facade/testing_hooks.h"
#include "libtarn/folder/state_checker.h"
#include "libtarn/init/engine_parts.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/folder/observer_list.h"
#include "libtarn/identify/identify.h"
#include "libtarn/init/init.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/node/node.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

const base::Context kCtx = base::Context::Background();

// The change batches an engine sends, in order.
class BatchRecorder : public Observer {
 public:
  void BatchChanges(const base::Context&, const std::vector<NodeChange>& changes) override {
    std::lock_guard lock(mu_);
    batches_.push_back(changes);
  }
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange&) override {}
  void TlfHandleChange(const base::Context&, const std::shared_ptr<const TlfHandle>&) override {}
  std::vector<std::vector<NodeChange>> Batches() {
    std::lock_guard lock(mu_);
    return batches_;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<NodeChange>> batches_;
};

// Readies `block` for the folder of `md` and puts it on the block server;
// its info.
base::Result<BlockInfo> PutNewBlock(Config& config, const RootMetadata& md, std::shared_ptr<const Block> block,
                                    blockPutState& bps) {
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config.VEVUV()->GetCurrentSession(kCtx));
  TARN_ASSIGN_OR_RETURN(ReadyBlockResult r,
                        ReadyBlock(kCtx, *config.BlockCache(), *config.BlockOps(), *config.cryptoPure(), md, *block,
                                   session.UID.AsUserOrTeam(), oxbeam1::BlockType::DATA));
  TARN_RETURN_IF_ERROR(config.BlockServer()->Put(kCtx, md.TlfID(), r.info.ID, r.info.Context,
                                                 r.readyBlockData.buf, r.readyBlockData.serverHalf));
  bps.addNewBlock(r.info, std::move(block), {}, nullptr);
  return r.info;
}

// Writes the folder's next revision through `engine`: an empty file "f"
// created in the root, as a directory operation would.
base::Error CreateFileRevision(Config& config, folderBranchOps& engine) {
  lockState l = makeFboLockState();
  engine.mdWriterLock().Lock(&l);
  struct Unlock {
    folderBranchOps& engine;
    lockState& l;
    ~Unlock() { engine.mdWriterLock().Unlock(&l); }
  } unlock{engine, l};
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<RootMetadata> md, engine.getSuccessorMDForWriteLocked(kCtx, &l));
  blockPutState bps;
  TARN_ASSIGN_OR_RETURN(BlockInfo file, PutNewBlock(config, *md, std::make_shared<FileBlock>(), bps));
  auto root = std::make_shared<DirBlock>();
  DirEntry& entry = root->Children["f"];
  static_cast<BlockInfo&>(entry) = file;
  entry.Type = EntryType::File;
  entry.Mtime = entry.Ctime = md->Data().Dir.Mtime + 1;
  TARN_ASSIGN_OR_RETURN(BlockInfo newRoot, PutNewBlock(config, *md, root, bps));
  const BlockInfo oldRoot = md->Data().Dir;
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> o, newCreateOp("f", oldRoot, EntryType::File));
  o->AddUpdate(oldRoot, newRoot);
  o->AddRefBlock(file);
  md->AddOp(o);
  md->AddRefBlock(file);
  md->AddRefBlock(newRoot);
  md->AddUnrefBlock(oldRoot);
  static_cast<BlockInfo&>(md->Data().Dir) = newRoot;
  md->Data().Dir.Mtime = entry.Mtime;
  // As a directory operation: the write may outlast its caller's
  // cancellation, and the written revision's ops reach the node cache.
  const base::Context ctx = BackgroundContextWithCancellationDelayer();
  return engine.finalizeMDWriteLocked(ctx, &l, md, &bps, false, [&](ImmutableRootMetadataPtr written) {
    return engine.notifyBatchLocked(ctx, &l, written);
  });
}

// Applies the revisions the server has past `engine`'s head, as the update
// task would; none when the task has already.
base::Error Pull(folderBranchOps& engine) {
  lockState l = makeFboLockState();
  return engine.getAndApplyMDUpdates(
      kCtx, &l, [&](const base::Context& ctx, lockState* ls, const std::vector<ImmutableRootMetadataPtr>& rmds) {
        return engine.applyMDUpdates(ctx, ls, rmds);
      });
}

// The engine `config`'s facade runs for the folder of `h`.
std::shared_ptr<folderBranchOps> EngineOf(Config& config, const TlfHandle& h) {
  auto* standard = dynamic_cast<TARNOpsStandard*>(config.TARNOps().get());
  return standard != nullptr ? standard->opsByFavForTest(h.ToFavorite()) : nullptr;
}

class TwoDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn-devices-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    a_ = Start("a");
    b_ = Start("b");
    ASSERT_TRUE(a_ && b_);
    // Device B talks to device A's servers, the metadata server through a
    // client of its own.
    auto md = std::dynamic_pointer_cast<mdServerLocal>(a_->MDServer());
    ASSERT_NE(md, nullptr);
    b_->SetMDServer(md->copy(std::make_shared<mdServerLocalConfigAdapter>(*b_)));
    b_->SetKeyServer(a_->KeyServer());
    b_->SetBlockServer(a_->BlockServer());
  }
  void TearDown() override {
    // The servers are shared: the device shut down last finds them closed.
    if (b_) {
      EXPECT_FALSE(Shutdown(kCtx, *b_));
    }
    if (a_) (void)Shutdown(kCtx, *a_);
    std::filesystem::remove_all(root_);
  }

  std::shared_ptr<Config> Start(const std::string& name) {
    InitParams params = DefaultInitParams(*env_);
    params.BServerAddr = "memory";
    params.MDServerAddr = "memory";
    params.LocalUser = "u1";
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = root_ + "/" + name;
    base::Result<std::shared_ptr<Config>> c = Init(kCtx, env_, params, nullptr, nullptr, logger::NewNull());
    EXPECT_TRUE(c.ok()) << c.error().Message();
    return c.ok() ? *c : nullptr;
  }
  static TlfHandlePtr Handle(Config& config, tlf::Type type) {
    VEVUV& vevuv = *config.VEVUV();
    vevuvHandleIdentifier handles(vevuv);
    base::Result<TlfHandle> h = ParseTlfHandle(kCtx, {vevuv, vevuv, vevuv, handles}, "u1", type);
    EXPECT_TRUE(h.ok()) << h.error().Message();
    return h.ok() ? std::make_shared<const TlfHandle>(*h) : nullptr;
  }

  std::shared_ptr<testing::NoServiceEnvironment> env_ = std::make_shared<testing::NoServiceEnvironment>();
  std::shared_ptr<Config> a_, b_;
  std::string root_;
};

TEST_F(TwoDevicesTest, ANewFolderOnOneDeviceOpensOnTheOther) {
  const struct {
    const char* name;
    tlf::Type type;
    KeyGen keyGen;
  } cases[] = {
      {"private", tlf::Type::Private, 1},
      // Public folders have no keys.
      {"public", tlf::Type::Public, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TARNOps& opsA = *a_->TARNOps();
    TARNOps& opsB = *b_->TARNOps();
    const TlfHandlePtr handleA = Handle(*a_, c.type), handleB = Handle(*b_, c.type);
    ASSERT_TRUE(handleA && handleB);

    // Device A makes the folder: its first signed revision.
    base::Result<NodeAndEntry> madeA = opsA.GetOrCreateRootNode(kCtx, handleA, "");
    ASSERT_TRUE(madeA.ok()) << madeA.error().Message();
    const NodePtr rootA = madeA->node;
    ASSERT_NE(rootA, nullptr);
    base::Result<MDForHandle> first = a_->MDOps()->GetForHandle(kCtx, *handleA, MergeStatus::Merged);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    ASSERT_NE(first->md, nullptr);
    const RootMetadata& md = first->md->md();
    EXPECT_EQ(md.Revision(), tarnmd::Revision(1));
    const DirEntry& rootEntry = md.Data().Dir;
    EXPECT_EQ(rootEntry.Type, EntryType::Dir);
    EXPECT_EQ(rootEntry.Mtime, rootEntry.Ctime);
    EXPECT_GT(rootEntry.EncodedSize, 0u);
    ASSERT_EQ(md.Data().Changes.Ops.size(), 1u);
    const auto* made = dynamic_cast<const createOp*>(md.Data().Changes.Ops[0].get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->NewName, "");
    EXPECT_EQ(made->Refs(), std::vector<BlockPointer>{static_cast<const BlockPointer&>(rootEntry)});
    EXPECT_EQ(md.RefBytes(), rootEntry.EncodedSize);
    EXPECT_EQ(md.DiskUsage(), rootEntry.EncodedSize);
    EXPECT_EQ(md.LatestKeyGeneration(), c.keyGen);
    const FolderBranch fb = rootA->GetFolderBranch();
    EXPECT_EQ(fb, (FolderBranch{first->id, ""}));

    // Device B opens it and finds the empty root.
    base::Result<NodeAndEntry> openedB = opsB.GetRootNode(kCtx, handleB, "");
    ASSERT_TRUE(openedB.ok()) << openedB.error().Message();
    const NodePtr rootB = openedB->node;
    ASSERT_NE(rootB, nullptr);
    EXPECT_EQ(rootB->GetFolderBranch(), fb);
    base::Result<std::map<std::string, EntryInfo>> emptyB = opsB.GetDirChildren(kCtx, rootB);
    ASSERT_TRUE(emptyB.ok()) << emptyB.error().Message();
    EXPECT_TRUE(emptyB->empty());
    base::Result<EntryInfo> rootStatB = opsB.Stat(kCtx, rootB);
    ASSERT_TRUE(rootStatB.ok()) << rootStatB.error().Message();
    EXPECT_EQ(rootStatB->Type, EntryType::Dir);
    EXPECT_EQ(rootStatB->Mtime, rootEntry.Mtime);

    // Device A writes a revision with a new file; device B learns of it as
    // one change of its root.
    std::shared_ptr<folderBranchOps> engineA = EngineOf(*a_, *handleA), engineB = EngineOf(*b_, *handleB);
    ASSERT_TRUE(engineA && engineB);
    auto batches = std::make_shared<BatchRecorder>();
    ASSERT_FALSE(b_->Notifier()->RegisterForChanges({fb}, batches));
    base::Error created = CreateFileRevision(*a_, *engineA);
    ASSERT_FALSE(created) << created.Message();
    base::Error pulled = Pull(*engineB);
    ASSERT_FALSE(pulled) << pulled.Message();
    auto changedRoot = [&](const std::vector<NodeChange>& batch) {
      return batch.size() == 1 && batch[0].Node && batch[0].Node->GetID() == rootB->GetID() &&
             batch[0].DirUpdated == std::vector<std::string>{"f"};
    };
    const std::vector<std::vector<NodeChange>> afterCreate = batches->Batches();
    ASSERT_EQ(afterCreate.size(), 1u);
    EXPECT_TRUE(changedRoot(afterCreate[0]));
    base::Result<NodeAndEntry> fileB = opsB.Lookup(kCtx, rootB, "f");
    ASSERT_TRUE(fileB.ok()) << fileB.error().Message();
    EXPECT_EQ(fileB->entry.Size, 0u);

    // Device A's unsynced write shows in its own listing, lookup and stat,
    // and not on device B.
    base::Result<NodeAndEntry> fileA = opsA.Lookup(kCtx, rootA, "f");
    ASSERT_TRUE(fileA.ok()) << fileA.error().Message();
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    ASSERT_FALSE(opsA.Write(kCtx, fileA->node, data, 0));
    base::Result<std::map<std::string, EntryInfo>> listedA = opsA.GetDirChildren(kCtx, rootA);
    ASSERT_TRUE(listedA.ok()) << listedA.error().Message();
    ASSERT_EQ(listedA->size(), 1u);
    EXPECT_EQ(listedA->at("f").Size, data.size());
    base::Result<NodeAndEntry> foundA = opsA.Lookup(kCtx, rootA, "f");
    ASSERT_TRUE(foundA.ok()) << foundA.error().Message();
    EXPECT_EQ(foundA->entry.Size, data.size());
    base::Result<EntryInfo> statA = opsA.Stat(kCtx, fileA->node);
    ASSERT_TRUE(statA.ok()) << statA.error().Message();
    EXPECT_EQ(statA->Size, data.size());
    base::Result<EntryInfo> statB = opsB.Stat(kCtx, fileB->node);
    ASSERT_TRUE(statB.ok()) << statB.error().Message();
    EXPECT_EQ(statB->Size, 0u);
    ASSERT_FALSE(b_->Notifier()->UnregisterFromChanges({fb}, batches));

    // Both devices report the head; only device A has a file to sync.
    for (const std::shared_ptr<Config>& device : {a_, b_}) {
      base::Result<FolderStatusAndSignal> status = device->TARNOps()->FolderStatus(kCtx, fb);
      ASSERT_TRUE(status.ok()) << status.error().Message();
      EXPECT_EQ(status->status.Revision, 2);
      EXPECT_EQ(status->status.FolderID, fb.Tlf.String());
      EXPECT_EQ(status->status.HeadWriter, "u1");
      EXPECT_EQ(status->status.LatestKeyGeneration, c.keyGen);
      EXPECT_EQ(status->status.DirtyPaths.size(), device == a_ ? 1u : 0u);
    }
  }
}

// ---- Unstaging a conflicting branch, and rekeys on request ----

// Archives at once what each merged revision this device writes unreferenced,
// as the checker expects of a folder at rest.
class archivingBlockManager final : public testing::FakeFolderBlockManager {
 public:
  explicit archivingBlockManager(Config& config) : config_(config) {}

  void archiveUnrefBlocks(std::shared_ptr<const ReadOnlyRootMetadata> md) override {
    if (md->md().BID() != NullBranchID) return;
    tarnblock::ContextMap unrefs;
    for (const OpPtr& o : md->md().Data().Changes.Ops) {
      const std::vector<BlockPointer> refs = o->Refs();
      for (const BlockPointer& ptr : o->Unrefs()) {
        if (!ptr.IsZero() && std::find(refs.begin(), refs.end(), ptr) == refs.end()) {
          unrefs[ptr.ID].push_back(ptr.Context);
        }
      }
      for (const blockUpdate& u : o->allUpdates()) {
        if (!u.Unref.IsZero() && u.Unref != u.Ref) unrefs[u.Unref.ID].push_back(u.Unref.Context);
      }
    }
    if (unrefs.empty()) return;
    base::Error err = config_.BlockServer()->ArchiveBlockReferences(kCtx, md->md().TlfID(), unrefs);
    EXPECT_FALSE(err) << err.Message();
  }

 private:
  Config& config_;
};

// The device's facade anew: its engines archive what they unreference and
// resolve conflicts with `cr`, which only records.
void UseTestEngines(Config& device, std::shared_ptr<ConflictResolver> cr) {
  (void)NewTARNOpsStandard(device, [cr](const base::Context& ctx, Config& config, const FolderBranch& fb) {
    fboComponents parts = standardEngineParts();
    parts.newConflictResolver = [cr](Config&, folderBranchOps&) { return cr; };
    parts.newBlockManager = [](Config& c, const FolderBranch&, folderBranchOps&) {
      return std::make_shared<archivingBlockManager>(c);
    };
    return std::make_shared<folderBranchOps>(ctx, config, fb, std::move(parts));
  });
}

std::string ReadAll(TARNOps& ops, const NodePtr& file) {
  std::vector<uint8_t> buf(64);
  base::Result<int64_t> n = ops.Read(kCtx, file, buf, 0);
  EXPECT_TRUE(n.ok()) << n.error().Message();
  return n.ok() ? std::string(buf.begin(), buf.begin() + *n) : "";
}

TEST_F(TwoDevicesTest, UnstagingAConflictingWriteTakesTheOtherDevicesVersion) {
  auto cr = std::make_shared<testing::FakeConflictResolver>();
  UseTestEngines(*a_, cr);
  UseTestEngines(*b_, std::make_shared<testing::FakeConflictResolver>());
  // The checker reads the block server's references itself.
  std::shared_ptr<BlockServerMemory> blocks = NewBlockServerMemory(logger::NewNull());
  a_->SetBlockServer(blocks);
  b_->SetBlockServer(blocks);
  TARNOps& opsA = *a_->TARNOps();
  TARNOps& opsB = *b_->TARNOps();
  const TlfHandlePtr handleA = Handle(*a_, tlf::Type::Private), handleB = Handle(*b_, tlf::Type::Private);
  ASSERT_TRUE(handleA && handleB);

  // Device A makes the folder and the file; device B reads both.
  base::Result<NodeAndEntry> rootA = opsA.GetOrCreateRootNode(kCtx, handleA, "");
  ASSERT_TRUE(rootA.ok()) << rootA.error().Message();
  const FolderBranch fb = rootA->node->GetFolderBranch();
  base::Result<NodeAndEntry> fileA = opsA.CreateFile(kCtx, rootA->node, "f", false, Excl::Unset);
  ASSERT_TRUE(fileA.ok()) << fileA.error().Message();
  base::Error created = opsA.SyncAll(BackgroundContextWithCancellationDelayer(), fb);
  ASSERT_FALSE(created) << created.Message();
  base::Result<NodeAndEntry> rootB = opsB.GetRootNode(kCtx, handleB, "");
  ASSERT_TRUE(rootB.ok()) << rootB.error().Message();
  std::shared_ptr<folderBranchOps> engineA = EngineOf(*a_, *handleA), engineB = EngineOf(*b_, *handleB);
  ASSERT_TRUE(engineA && engineB);
  ASSERT_FALSE(Pull(*engineB));
  base::Result<NodeAndEntry> fileB = opsB.Lookup(kCtx, rootB->node, "f");
  ASSERT_TRUE(fileB.ok()) << fileB.error().Message();

  // Both write the file; B syncs first, so A's sync is refused and goes onto a branch.
  const std::string mine = "from device A", theirs = "from B";
  ASSERT_FALSE(opsA.Write(kCtx, fileA->node, std::span(reinterpret_cast<const uint8_t*>(mine.data()), mine.size()), 0));
  ASSERT_FALSE(
      opsB.Write(kCtx, fileB->node, std::span(reinterpret_cast<const uint8_t*>(theirs.data()), theirs.size()), 0));
  base::Error synced = opsB.SyncAll(BackgroundContextWithCancellationDelayer(), fb);
  ASSERT_FALSE(synced) << synced.Message();
  synced = opsA.SyncAll(BackgroundContextWithCancellationDelayer(), fb);
  ASSERT_FALSE(synced) << synced.Message();
  // The branch's revision and the refused one; the update task may ask again
  // when it meets the merged revision.
  std::vector<std::string> resolves;
  for (const std::string& call : cr->calls.Calls()) {
    if (call.starts_with("Resolve")) resolves.push_back(call);
  }
  ASSERT_FALSE(resolves.empty());
  for (const std::string& call : resolves) EXPECT_EQ(call, "Resolve(3 3)");
  lockState l = makeFboLockState();
  ASSERT_FALSE(engineA->isMasterBranch(&l));
  const ImmutableRootMetadataPtr branchHead = engineA->getHead(&l).first;
  const BranchID bid = branchHead->md().BID();
  auto deviceBranch = [&]() -> RootMetadataSignedPtr {
    base::Result<RootMetadataSignedPtr> head =
        a_->MDServer()->GetForTLF(kCtx, fb.Tlf, NullBranchID, MergeStatus::Unmerged);
    EXPECT_TRUE(head.ok()) << head.error().Message();
    return head.ok() ? *head : nullptr;
  };
  ASSERT_NE(deviceBranch(), nullptr) << "the branch is on the server";
  EXPECT_EQ(deviceBranch()->bare().BID(), bid);

  // Unstaging undoes A's write, applies B's and writes the resolution.
  auto batches = std::make_shared<BatchRecorder>();
  ASSERT_FALSE(a_->Notifier()->RegisterForChanges({fb}, batches));
  ASSERT_FALSE(opsA.UnstageForTesting(kCtx, fb));
  ASSERT_FALSE(a_->Notifier()->UnregisterFromChanges({fb}, batches));
  EXPECT_TRUE(engineA->isMasterBranch(&l));
  // First A's write undone, then B's applied; the resolution revision changes
  // no node, so it sends no batch.
  const std::vector<std::vector<NodeChange>> heard = batches->Batches();
  ASSERT_EQ(heard.size(), 2u);
  const uint64_t wants[] = {mine.size(), theirs.size()};
  for (size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(heard[i].size(), 1u);
    EXPECT_EQ(heard[i][0].Node->GetID(), fileA->node->GetID());
    ASSERT_EQ(heard[i][0].FileUpdated.size(), 1u);
    EXPECT_EQ(heard[i][0].FileUpdated[0].Off, 0u);
    EXPECT_EQ(heard[i][0].FileUpdated[0].Len, wants[i]);
  }

  // The resolution releases exactly what the branch brought in, in order.
  const ImmutableRootMetadataPtr resolution = engineA->getHead(&l).first;
  EXPECT_EQ(resolution->md().Revision(), tarnmd::Revision(4));
  std::vector<BlockPointer> brought;
  for (const OpPtr& o : branchHead->md().Data().Changes.Ops) {
    for (const BlockPointer& ref : o->Refs()) {
      if (!ref.IsZero()) brought.push_back(ref);
    }
    for (const blockUpdate& u : o->allUpdates()) {
      if (!u.Ref.IsZero()) brought.push_back(u.Ref);
    }
  }
  EXPECT_FALSE(brought.empty());
  const opsList& resolved = resolution->md().Data().Changes.Ops;
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0]->kind(), OpKind::Resolution);
  EXPECT_EQ(resolved[0]->Unrefs(), brought);
  EXPECT_EQ(deviceBranch(), nullptr) << "the branch was pruned";

  EXPECT_EQ(ReadAll(opsA, fileA->node), theirs);
  EXPECT_EQ(ReadAll(opsB, fileB->node), theirs);
  const ImmutableRootMetadataPtr headA = engineA->getHead(&l).first;
  ASSERT_FALSE(Pull(*engineB));
  const ImmutableRootMetadataPtr headB = engineB->getHead(&l).first;
  EXPECT_EQ(headA->md().Revision(), headB->md().Revision());
  EXPECT_EQ(headA->md().Data().Dir, headB->md().Data().Dir) << "one tree";
  base::Error checked = NewStateChecker(*a_, standardFacadeOps())->CheckMergedState(kCtx, fb.Tlf);
  EXPECT_FALSE(checked) << checked.Message();
}

TEST_F(TwoDevicesTest, ARekeyRequestWaitsForTheRekeyItCauses) {
  const TlfHandlePtr handle = Handle(*a_, tlf::Type::Private);
  ASSERT_TRUE(handle);
  base::Result<NodeAndEntry> root = a_->TARNOps()->GetOrCreateRootNode(kCtx, handle, "");
  ASSERT_TRUE(root.ok()) << root.error().Message();
  const FolderBranch fb = root->node->GetFolderBranch();
  base::Result<RekeyResult> got = RequestRekeyAndWaitForOneFinishEvent(kCtx, *a_->TARNOps(), fb.Tlf);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_FALSE(got->DidRekey) << "the only device already has the keys";
  EXPECT_FALSE(got->NeedsPaperKey);
}

}  // namespace
}  // namespace libtarn
