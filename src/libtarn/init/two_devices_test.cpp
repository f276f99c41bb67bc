// Two registries on one set of in-memory servers, as two devices of the
// built-in user: a folder one of them makes is opened by the other, which
// sees the first's revisions as node changes once it pulls them, and its
// unsynced changes not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/ready_block.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/cr/testing/fake_cr.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/state_checker_ops.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/facade/testing_hooks.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/observer_list.h"
#include "libtarn/folder/state_checker.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/identify/identify.h"
#include "libtarn/init/engine_parts.h"
#include "libtarn/init/init.h"
#include "libtarn/keys/key_cache.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/node/node.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/charged_to.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "logger/single_context.h"
#include "logger/standard.h"
#include "logger/testing/recording_sink.h"
#include "logging/registry.h"
#include "metricsutil/metrics.h"
#include "tarncrypto/signing.h"

namespace libtarn {
namespace {

using base::testing::kCtx;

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
  VEVUV& vevuv = *config.VEVUV();
  TARN_ASSIGN_OR_RETURN(oxbeam1::UserOrTeamID chargedTo, chargedToForTLF(kCtx, vevuv, vevuv, md.GetTlfHandle()));
  TARN_ASSIGN_OR_RETURN(ReadyBlockResult r,
                        ReadyBlock(kCtx, *config.BlockCache(), *config.BlockOps(), *config.cryptoPure(), md, *block,
                                   chargedTo, oxbeam1::BlockType::DATA));
  TARN_RETURN_IF_ERROR(config.BlockServer()->Put(kCtx, md.TlfID(), r.info.ID, r.info.Context,
                                                 r.readyBlockData.buf.bytes(), r.readyBlockData.serverHalf));
  bps.addNewBlock(r.info, std::move(block), {}, nullptr);
  return r.info;
}

// Writes the folder's next revision through `engine`: an empty file "f"
// created in the root, as a directory operation would.
base::Error CreateFileRevision(Config& config, folderBranchOps& engine) {
  lockState l = makeFboLockState();
  fboTestPeer::mdWriterLock(engine).Lock(&l);
  struct Unlock {
    folderBranchOps& engine;
    lockState& l;
    ~Unlock() { fboTestPeer::mdWriterLock(engine).Unlock(&l); }
  } unlock{engine, l};
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<RootMetadata> md, fboTestPeer::getSuccessorMDForWriteLocked(engine, kCtx, &l));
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
  return fboTestPeer::finalizeMDWriteLocked(engine, ctx, &l, md, &bps, false, [&](ImmutableRootMetadataPtr written) {
    return fboTestPeer::notifyBatchLocked(engine, ctx, &l, written);
  });
}

// Applies the revisions the server has past `engine`'s head, as the update
// task would; none when the task has already.
base::Error Pull(folderBranchOps& engine) {
  lockState l = makeFboLockState();
  return fboTestPeer::getAndApplyMDUpdates(
      engine, kCtx, &l,
      [&](const base::Context& ctx, lockState* ls, const std::vector<ImmutableRootMetadataPtr>& rmds) {
        return fboTestPeer::applyMDUpdates(engine, ctx, ls, rmds);
      });
}

// The engine `config`'s facade runs for the folder of `h`.
std::shared_ptr<folderBranchOps> EngineOf(Config& config, const TlfHandle& h) {
  auto* standard = dynamic_cast<TARNOpsStandard*>(config.TARNOps().get());
  return standard != nullptr ? standard->opsByFavForTest(h.ToFavorite()) : nullptr;
}

// Holds merged puts until released, and counts the lookups that found no
// merged revision: a caller past one is bound to write the folder's first.
class HeldPuts : public MDOps {
 public:
  explicit HeldPuts(std::shared_ptr<MDOps> inner) : inner_(std::move(inner)) {}

  base::Result<MDForHandle> GetForHandle(const base::Context& ctx, const TlfHandle& handle,
                                         MergeStatus mStatus) override {
    base::Result<MDForHandle> got = inner_->GetForHandle(ctx, handle, mStatus);
    if (mStatus == MergeStatus::Merged && got.ok() && got->md == nullptr) {
      std::lock_guard lock(mu_);
      ++notFound_;
      changed_.notify_all();
    }
    return got;
  }
  base::Result<ImmutableRootMetadataPtr> Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                             const tarncrypto::VerifyingKey& verifyingKey) override {
    {
      std::unique_lock lock(mu_);
      ++puts_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return inner_->Put(ctx, std::move(md), verifyingKey);
  }
  base::Result<ImmutableRootMetadataPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id) override {
    return inner_->GetForTLF(ctx, id);
  }
  base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) override {
    return inner_->GetLatestHandleForTLF(ctx, id);
  }
  base::Result<std::vector<ImmutableRootMetadataPtr>> GetRange(const base::Context& ctx, const tlf::ID& id,
                                                               tarnmd::Revision start,
                                                               tarnmd::Revision stop) override {
    return inner_->GetRange(ctx, id, start, stop);
  }
  base::Result<ImmutableRootMetadataPtr> GetUnmergedForTLF(const base::Context& ctx, const tlf::ID& id,
                                                           const BranchID& bid) override {
    return inner_->GetUnmergedForTLF(ctx, id, bid);
  }
  base::Result<std::vector<ImmutableRootMetadataPtr>> GetUnmergedRange(const base::Context& ctx, const tlf::ID& id,
                                                                       const BranchID& bid, tarnmd::Revision start,
                                                                       tarnmd::Revision stop) override {
    return inner_->GetUnmergedRange(ctx, id, bid, start, stop);
  }
  base::Error PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) override {
    return inner_->PruneBranch(ctx, id, bid);
  }
  base::Result<ImmutableRootMetadataPtr> PutUnmerged(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                                     const tarncrypto::VerifyingKey& verifyingKey) override {
    return inner_->PutUnmerged(ctx, std::move(md), verifyingKey);
  }
  base::Result<ImmutableRootMetadataPtr> ResolveBranch(const base::Context& ctx, const tlf::ID& id,
                                                       const BranchID& bid,
                                                       const std::vector<tarnblock::ID>& blocksToDelete,
                                                       std::shared_ptr<RootMetadata> md,
                                                       const tarncrypto::VerifyingKey& verifyingKey) override {
    return inner_->ResolveBranch(ctx, id, bid, blocksToDelete, std::move(md), verifyingKey);
  }

  // Waits until `n` puts are held; false after a generous while.
  bool WaitForPuts(int n) { return waitFor([&] { return puts_ >= n; }); }
  bool WaitForNotFound(int n) { return waitFor([&] { return notFound_ >= n; }); }
  int Puts() {
    std::lock_guard lock(mu_);
    return puts_;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(60), done);
  }

  const std::shared_ptr<MDOps> inner_;
  std::mutex mu_;
  std::condition_variable changed_;
  int puts_ = 0;
  int notFound_ = 0;
  bool released_ = false;
};

// Hands a logger's lines, formatted, to a recording sink.
class LinesTo : public logger::ExternalHandler {
 public:
  explicit LinesTo(std::shared_ptr<logger::testing::RecordingSink> sink) : sink_(std::move(sink)) {}
  void Log(logger::LogLevel, std::string_view format, std::span<const base::FormatArg> args) override {
    std::string line;
    base::AppendFormatArgs(line, format, args);
    sink_->Logf(line);
  }

 private:
  std::shared_ptr<logger::testing::RecordingSink> sink_;
};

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
    // A shuts down first: a test may leave it on a branch of its own, whose
    // blocks B's check of the merged state would count as leaked.
    if (a_) {
      base::Error err = Shutdown(kCtx, *a_);
      EXPECT_FALSE(err) << err.Message();
    }
    if (b_) (void)Shutdown(kCtx, *b_);
    std::filesystem::remove_all(root_);
  }

  std::shared_ptr<Config> Start(const std::string& name) {
    InitParams params = DefaultInitParams(*env_);
    params.BServerAddr = "memory";
    params.MDServerAddr = "memory";
    params.LocalUser = "u1";
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = root_ + "/" + name;
    // The devices share servers by swapping the registry's servers, which
    // the write journal's wrappers would stand between.
    params.EnableJournal = false;
    base::Result<std::shared_ptr<Config>> c = Init(kCtx, env_, params, nullptr, nullptr, logger::NewNull());
    EXPECT_TRUE(c.ok()) << c.error().Message();
    return c.ok() ? *c : nullptr;
  }
  // The folder `name` of `type`; the built-in user's own by default.
  // The blocks `config` has put, as its block server's metrics count them.
  static int64_t BlockPuts(Config& config) {
    std::shared_ptr<metricsutil::Registry> metrics = config.MetricsRegistry();
    EXPECT_NE(metrics, nullptr);
    return metrics ? metrics->GetOrRegisterTimer("BlockServer.Put")->Count() : -1;
  }
  static TlfHandlePtr Handle(Config& config, tlf::Type type, const std::string& name = "u1") {
    VEVUV& vevuv = *config.VEVUV();
    vevuvHandleIdentifier handles(vevuv);
    base::Result<TlfHandle> h = ParseTlfHandle(kCtx, {vevuv, vevuv, vevuv, handles}, name, type);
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
    // The folder's name; the user's own folder by default.
    const char* folder = "u1";
  } cases[] = {
      {"private", tlf::Type::Private, 1},
      // Public folders have no keys.
      {"public", tlf::Type::Public, -1},
      // A team the user writes to; its folder takes the team's latest key
      // generation, the only one a built-in team has.
      {"team", tlf::Type::SingleTeam, 1, "tarn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TARNOps& opsA = *a_->TARNOps();
    TARNOps& opsB = *b_->TARNOps();
    const TlfHandlePtr handleA = Handle(*a_, c.type, c.folder), handleB = Handle(*b_, c.type, c.folder);
    ASSERT_TRUE(handleA && handleB);
    if (c.type == tlf::Type::SingleTeam) {
      base::Result<oxbeam1::TeamID> team = handleA->FirstResolvedWriter().AsTeam();
      ASSERT_TRUE(team.ok()) << team.error().Message();
      base::Result<TeamTLFCryptKeys> keys = a_->VEVUV()->GetTeamTLFCryptKeys(kCtx, *team, 0);
      ASSERT_TRUE(keys.ok()) << keys.error().Message();
      ASSERT_EQ(keys->latest, c.keyGen);
    }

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
    if (c.keyGen >= 1) {
      // The writing device keeps the folder's key.
      EXPECT_TRUE(a_->KeyCache()->GetTLFCryptKey(first->id, c.keyGen).ok());
    }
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
  ASSERT_FALSE(fboTestPeer::isMasterBranch(*engineA, &l));
  const ImmutableRootMetadataPtr branchHead = fboTestPeer::getHead(*engineA, &l).first;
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
  EXPECT_TRUE(fboTestPeer::isMasterBranch(*engineA, &l));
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
  const ImmutableRootMetadataPtr resolution = fboTestPeer::getHead(*engineA, &l).first;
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
  const ImmutableRootMetadataPtr headA = fboTestPeer::getHead(*engineA, &l).first;
  ASSERT_FALSE(Pull(*engineB));
  const ImmutableRootMetadataPtr headB = fboTestPeer::getHead(*engineB, &l).first;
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

// Writes of both devices through their facades. Each device's engines get
// a recording conflict resolver, and device A's update task can be held so
// that A misses device B's revisions until A writes.
class WritingDevicesTest : public TwoDevicesTest {
 protected:
  void SetUp() override {
    TwoDevicesTest::SetUp();
    if (HasFatalFailure()) return;
    for (auto [config, cr] : {std::pair{a_, crA_}, std::pair{b_, crB_}}) {
      ASSERT_FALSE(config->TARNOps()->Shutdown(kCtx));
      (void)NewTARNOpsStandard(*config, [cr = cr](const base::Context& ctx, Config& c, const FolderBranch& fb) {
        fboComponents parts = standardEngineParts();
        parts.newConflictResolver = [cr = cr](Config&, folderBranchOps&) { return cr; };
        return std::make_shared<folderBranchOps>(ctx, c, fb, std::move(parts));
      });
    }
    handleA_ = Handle(*a_, tlf::Type::Private);
    handleB_ = Handle(*b_, tlf::Type::Private);
    ASSERT_TRUE(handleA_ && handleB_);
    // Device A makes the folder with an empty file "f"; device B opens it
    // at A's head.
    base::Result<NodeAndEntry> root = a_->TARNOps()->GetOrCreateRootNode(kCtx, handleA_, "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    rootA_ = root->node;
    fb_ = rootA_->GetFolderBranch();
    base::Result<NodeAndEntry> made = a_->TARNOps()->CreateFile(wctx_, rootA_, "f", false, Excl::Unset);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    fileA_ = made->node;
    base::Error synced = a_->TARNOps()->SyncAll(wctx_, fb_);
    ASSERT_FALSE(synced) << synced.Message();
    root = b_->TARNOps()->GetRootNode(kCtx, handleB_, "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    rootB_ = root->node;
    ASSERT_NE(rootB_, nullptr);
    base::Result<NodeAndEntry> found = b_->TARNOps()->Lookup(kCtx, rootB_, "f");
    ASSERT_TRUE(found.ok()) << found.error().Message();
    fileB_ = found->node;
    engineA_ = EngineOf(*a_, *handleA_);
    ASSERT_NE(engineA_, nullptr);
    ASSERT_EQ(HeadA()->md().Revision(), tarnmd::Revision(2));
  }
  void TearDown() override {
    resumeA_.Set();
    TwoDevicesTest::TearDown();
  }

  // Device A's update task waits until the test ends.
  void HoldUpdatesOfA() { ASSERT_FALSE(fboTestPeer::updatePauseChan(*engineA_).Send(kCtx, resumeA_)); }
  ImmutableRootMetadataPtr HeadA() {
    lockState l = makeFboLockState();
    return fboTestPeer::getHead(*engineA_, &l).first;
  }
  // The newest revision of device A's folder the server holds on `bid`.
  RootMetadataSignedPtr ServerHead(const BranchID& bid) {
    base::Result<RootMetadataSignedPtr> got = a_->MDServer()->GetForTLF(
        kCtx, fb_.Tlf, bid, bid == NullBranchID ? MergeStatus::Merged : MergeStatus::Unmerged);
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.value_or(nullptr);
  }
  static std::vector<uint8_t> ReadAll(TARNOps& ops, const NodePtr& file) {
    std::vector<uint8_t> buf(4 << 20);
    base::Result<int64_t> n = ops.Read(kCtx, file, buf, 0);
    EXPECT_TRUE(n.ok()) << n.error().Message();
    buf.resize(static_cast<size_t>(n.value_or(0)));
    return buf;
  }
  static std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(seed + i * 13 + i / 509);
    return out;
  }

  std::shared_ptr<testing::FakeConflictResolver> crA_ = std::make_shared<testing::FakeConflictResolver>();
  std::shared_ptr<testing::FakeConflictResolver> crB_ = std::make_shared<testing::FakeConflictResolver>();
  TlfHandlePtr handleA_, handleB_;
  NodePtr rootA_, rootB_, fileA_, fileB_;
  FolderBranch fb_;
  std::shared_ptr<folderBranchOps> engineA_;
  base::Event resumeA_;
  // Writes may outlast their caller, as the drive's do.
  const base::Context wctx_ = BackgroundContextWithCancellationDelayer();
};

// Both signatures of `rmds` checked over its own bytes with `key`, not the
// key the record names.
base::Error VerifyWith(const tarncodec::Codec& codec, const RootMetadataSigned& rmds,
                       const tarncrypto::VerifyingKey& key) {
  tarncrypto::SignatureInfo sig = rmds.SigInfo, writerSig = rmds.WriterSigInfo;
  sig.VerifyingKey = key;
  writerSig.VerifyingKey = key;
  TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec.Encode(rmds.bare()));
  TARN_RETURN_IF_ERROR(tarncrypto::Verify(encoded.span(), sig));
  TARN_ASSIGN_OR_RETURN(base::Bytes writerPart, rmds.bare().GetSerializedWriterMetadata(codec));
  return tarncrypto::Verify(writerPart.span(), writerSig);
}

TEST_F(WritingDevicesTest, ASyncedMebibyteIsSignedByItsDeviceAndReadsBackOnTheOther) {
  const std::vector<uint8_t> data = Bytes(1 << 20, 5);
  ASSERT_FALSE(a_->TARNOps()->Write(wctx_, fileA_, data, 0));
  ASSERT_FALSE(a_->TARNOps()->SyncAll(wctx_, fb_));

  RootMetadataSignedPtr head = ServerHead(NullBranchID);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->bare().RevisionNumber(), tarnmd::Revision(3));
  base::Result<SessionInfo> session = a_->VEVUV()->GetCurrentSession(kCtx);
  ASSERT_TRUE(session.ok()) << session.error().Message();
  EXPECT_FALSE(head->IsLastModifiedBy(session->UID, session->VerifyingKey));
  const base::Error verified = VerifyWith(*a_->Codec(), *head, session->VerifyingKey);
  EXPECT_FALSE(verified) << verified.Message();
  // The check is not blind: a changed signature fails it.
  RootMetadataSigned forged = *head;
  forged.SigInfo.Signature.data()[0] ^= 1;
  EXPECT_TRUE(VerifyWith(*a_->Codec(), forged, session->VerifyingKey));

  ASSERT_FALSE(Pull(*EngineOf(*b_, *handleB_)));
  EXPECT_EQ(ReadAll(*b_->TARNOps(), fileB_), data);
}

// Device B writes first; device A, behind, writes on top of the head it
// knows.
TEST_F(WritingDevicesTest, AWriteBehindAnotherDevicesRevisionGoesToABranchOrIsRetriedWhenExclusive) {
  HoldUpdatesOfA();
  const std::vector<uint8_t> fromB = Bytes(70000, 1);
  ASSERT_FALSE(b_->TARNOps()->Write(wctx_, fileB_, fromB, 0));
  ASSERT_FALSE(b_->TARNOps()->SyncAll(wctx_, fb_));
  ASSERT_EQ(ServerHead(NullBranchID)->bare().RevisionNumber(), tarnmd::Revision(3));

  // An exclusive create: its revision is refused, A applies B's revision,
  // stays on the master branch and creates again on top of it.
  base::Result<NodeAndEntry> excl = a_->TARNOps()->CreateFile(wctx_, rootA_, "x", false, Excl::Set);
  ASSERT_TRUE(excl.ok()) << excl.error().Message();
  EXPECT_EQ(crA_->calls.Count("Wait"), 2u) << "the create's own wait and the one after ExclOnUnmergedError";
  EXPECT_EQ(crA_->calls.Count("Resolve"), 0u);
  ImmutableRootMetadataPtr head = HeadA();
  EXPECT_EQ(head->md().Revision(), tarnmd::Revision(4));
  EXPECT_EQ(head->md().MergedStatus(), MergeStatus::Merged);
  EXPECT_EQ(head->md().BID(), NullBranchID);
  EXPECT_EQ(ServerHead(NullBranchID)->bare().RevisionNumber(), tarnmd::Revision(4));
  EXPECT_EQ(ReadAll(*a_->TARNOps(), fileA_), fromB);

  // A plain write: B writes again first, and A's revision goes to a branch
  // of its own, which becomes A's head and is handed to the resolver.
  const std::vector<uint8_t> fromA = Bytes(90000, 2), fromB2 = Bytes(80000, 3);
  ASSERT_FALSE(a_->TARNOps()->Write(wctx_, fileA_, fromA, 0));
  ASSERT_FALSE(Pull(*EngineOf(*b_, *handleB_)));
  ASSERT_FALSE(b_->TARNOps()->Write(wctx_, fileB_, fromB2, 0));
  ASSERT_FALSE(b_->TARNOps()->SyncAll(wctx_, fb_));
  ASSERT_EQ(ServerHead(NullBranchID)->bare().RevisionNumber(), tarnmd::Revision(5));

  ASSERT_FALSE(a_->TARNOps()->SyncAll(wctx_, fb_));
  head = HeadA();
  EXPECT_EQ(head->md().Revision(), tarnmd::Revision(5));
  EXPECT_EQ(head->md().MergedStatus(), MergeStatus::Unmerged);
  ASSERT_NE(head->md().BID(), NullBranchID);
  EXPECT_EQ(crA_->calls.Count("Resolve(5 5)"), 1u);
  EXPECT_EQ(crA_->calls.Count("Resolve"), 1u);
  RootMetadataSignedPtr branch = ServerHead(head->md().BID());
  ASSERT_NE(branch, nullptr);
  EXPECT_EQ(branch->bare().RevisionNumber(), tarnmd::Revision(5));
  EXPECT_EQ(ServerHead(NullBranchID)->bare().RevisionNumber(), tarnmd::Revision(5)) << "the master is B's";
  base::Result<FolderStatusAndSignal> status = a_->TARNOps()->FolderStatus(kCtx, fb_);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_TRUE(status->status.DirtyPaths.empty());
  EXPECT_EQ(ReadAll(*a_->TARNOps(), fileA_), fromA);
  EXPECT_EQ(ReadAll(*b_->TARNOps(), fileB_), fromB2);
}

TEST_F(TwoDevicesTest, ANonWriterPutsNothing) {
  const struct {
    const char* name;
    tlf::Type type;
    const char* folder;
  } cases[] = {
      {"another user's public folder", tlf::Type::Public, "u2"},
      // The user only reads this team's folders.
      {"a team the user reads", tlf::Type::SingleTeam, "core"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TlfHandlePtr handle = Handle(*a_, c.type, c.folder);
    ASSERT_NE(handle, nullptr);
    const int64_t putsBefore = BlockPuts(*a_);
    base::Result<NodeAndEntry> made = a_->TARNOps()->GetOrCreateRootNode(kCtx, handle, "");
    ASSERT_FALSE(made.ok());
    EXPECT_TRUE(base::isType<WriteAccessError>(made.error())) << made.error().Message();
    EXPECT_EQ(BlockPuts(*a_), putsBefore);
    // Neither device finds a revision.
    for (const std::shared_ptr<Config>& device : {a_, b_}) {
      base::Result<MDForHandle> got = device->MDOps()->GetForHandle(kCtx, *Handle(*device, c.type, c.folder),
                                                                    MergeStatus::Merged);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->md, nullptr);
    }
  }
}

TEST_F(TwoDevicesTest, ConcurrentFirstWritesPutOneRevision) {
  auto held = std::make_shared<HeldPuts>(a_->MDOps());
  a_->SetMDOps(held);
  const TlfHandlePtr handle = Handle(*a_, tlf::Type::Private);
  ASSERT_NE(handle, nullptr);
  TARNOps& ops = *a_->TARNOps();
  base::Result<NodeAndEntry> first = base::NewError("not run"), second = base::NewError("not run");

  std::thread one, two;
  // Whatever fails, the callers end before the test does.
  struct Finish {
    HeldPuts& held;
    std::thread &one, &two;
    ~Finish() {
      held.Release();
      for (std::thread* t : {&one, &two}) {
        if (t->joinable()) t->join();
      }
    }
  } finish{*held, one, two};

  // The first caller writes the folder's first revision and is held at its
  // put, under the engine's writer lock.
  one = std::thread([&] { first = ops.GetOrCreateRootNode(kCtx, handle, ""); });
  ASSERT_TRUE(held->WaitForPuts(1));
  std::shared_ptr<folderBranchOps> engine = EngineOf(*a_, *handle);
  ASSERT_NE(engine, nullptr);
  // The engine's debug lines, for this test only.
  auto* engineLog = dynamic_cast<logger::Standard*>(engine->log().get());
  ASSERT_NE(engineLog, nullptr);
  const logging::Level level = logging::GetLevel(engineLog->module());
  logging::SetLevel(logging::DEBUG, engineLog->module());
  auto lines = std::make_shared<logger::testing::RecordingSink>();
  engineLog->SetExternalHandler(std::make_shared<LinesTo>(lines));

  // The second finds no revision either and sets out to write one.
  two = std::thread([&] { second = ops.GetOrCreateRootNode(kCtx, handle, ""); });
  ASSERT_TRUE(held->WaitForNotFound(2));
  held->Release();
  one.join();
  two.join();
  engineLog->SetExternalHandler(nullptr);
  logging::SetLevel(level, engineLog->module());

  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  ASSERT_TRUE(first->node && second->node);
  EXPECT_EQ(first->node->GetID(), second->node->GetID());
  EXPECT_EQ(lines->Count("Head was already set, aborting"), 1);
  EXPECT_EQ(held->Puts(), 1);

  // One revision and one block, its root.
  EXPECT_EQ(BlockPuts(*a_), 1);
  base::Result<std::vector<ImmutableRootMetadataPtr>> revisions = a_->MDOps()->GetRange(
      kCtx, first->node->GetFolderBranch().Tlf, tarnmd::Revision(1), tarnmd::Revision(10));
  ASSERT_TRUE(revisions.ok()) << revisions.error().Message();
  EXPECT_EQ(revisions->size(), 1u);
}

// A batch whose changes are too big to embed in its revision: they go in
// blocks, and the other device reads the same operations back from them.
TEST_F(TwoDevicesTest, ChangesMovedIntoBlocksReachTheOtherDevice) {
  // One sync, when the test asks for it.
  a_->SetDoBackgroundFlushes(false);
  const TlfHandlePtr handleA = Handle(*a_, tlf::Type::Private), handleB = Handle(*b_, tlf::Type::Private);
  ASSERT_TRUE(handleA && handleB);
  base::Result<NodeAndEntry> rootA = a_->TARNOps()->GetOrCreateRootNode(kCtx, handleA, "");
  ASSERT_TRUE(rootA.ok()) << rootA.error().Message();
  base::Result<NodeAndEntry> rootB = b_->TARNOps()->GetRootNode(kCtx, handleB, "");
  ASSERT_TRUE(rootB.ok()) << rootB.error().Message();
  const FolderBranch fb = rootA->node->GetFolderBranch();

  // 60 creates with 200-character names: well over the 8 KiB a revision
  // holds itself.
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    std::string name = "f" + std::to_string(i);
    name.resize(200, 'x');
    names.push_back(name);
    base::Result<NodeAndEntry> made = a_->TARNOps()->CreateFile(kCtx, rootA->node, name, false, Excl::Unset);
    ASSERT_TRUE(made.ok()) << made.error().Message();
  }
  // As a call from the mount: the sync may outlast its caller.
  base::Error synced = a_->TARNOps()->SyncAll(BackgroundContextWithCancellationDelayer(), fb);
  ASSERT_FALSE(synced) << synced.Message();
  std::shared_ptr<folderBranchOps> engineA = EngineOf(*a_, *handleA), engineB = EngineOf(*b_, *handleB);
  ASSERT_TRUE(engineA && engineB);
  lockState l = makeFboLockState();
  const ImmutableRootMetadataPtr written = fboTestPeer::getHead(*engineA, &l).first;
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(written->md().Revision(), tarnmd::Revision(2));

  // Device B decrypts the revision afresh: its changes come from blocks.
  base::Result<ImmutableRootMetadataPtr> read = b_->MDOps()->GetForTLF(kCtx, fb.Tlf);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  ASSERT_NE(*read, nullptr);
  ASSERT_EQ((*read)->md().Revision(), tarnmd::Revision(2));
  EXPECT_FALSE((*read)->md().Data().ChangesBlockInfo().IsZero()) << "the changes stayed in the revision";
  const std::vector<OpPtr>& sent = written->md().Data().Changes.Ops;
  const std::vector<OpPtr>& got = (*read)->md().Data().Changes.Ops;
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i]->String(), sent[i]->String()) << i;

  // And lists every file once it applies the revision.
  base::Error pulled = Pull(*engineB);
  ASSERT_FALSE(pulled) << pulled.Message();
  base::Result<std::map<std::string, EntryInfo>> listed = b_->TARNOps()->GetDirChildren(kCtx, rootB->node);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ(listed->size(), names.size());
  for (const std::string& name : names) EXPECT_TRUE(listed->contains(name)) << name;
}

// ---- Resolving a conflicting branch with the standard resolver ----

// Both devices write the folder while device A misses device B's revision:
// A's sync goes to a branch, which A's resolver merges into B's revision.
class ResolvingDevicesTest : public TwoDevicesTest {
 protected:
  void SetUp() override {
    TwoDevicesTest::SetUp();
    if (HasFatalFailure()) return;
    const TlfHandlePtr handleA = Handle(*a_, tlf::Type::Private), handleB = Handle(*b_, tlf::Type::Private);
    ASSERT_TRUE(handleA && handleB);
    base::Result<NodeAndEntry> root = a_->TARNOps()->GetOrCreateRootNode(kCtx, handleA, "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    rootA_ = root->node;
    fb_ = rootA_->GetFolderBranch();
    ASSERT_FALSE(WriteFiles(*a_, rootA_, {{"f", "first"}}));
    root = b_->TARNOps()->GetRootNode(kCtx, handleB, "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    rootB_ = root->node;
    engineA_ = EngineOf(*a_, *handleA);
    ASSERT_NE(engineA_, nullptr);
  }
  void TearDown() override {
    resumeA_.Set();
    TwoDevicesTest::TearDown();
  }

  // Writes each file, made first where it is missing, and syncs.
  base::Error WriteFiles(Config& device, const NodePtr& root, const std::map<std::string, std::string>& files) {
    TARNOps& ops = *device.TARNOps();
    for (const auto& [name, content] : files) {
      base::Result<NodeAndEntry> file = ops.Lookup(wctx_, root, name);
      if (!file.ok()) file = ops.CreateFile(wctx_, root, name, false, Excl::Unset);
      if (!file.ok()) return file.error();
      TARN_RETURN_IF_ERROR(ops.Truncate(wctx_, file->node, 0));
      TARN_RETURN_IF_ERROR(
          ops.Write(wctx_, file->node, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()), 0));
    }
    return ops.SyncAll(wctx_, fb_);
  }
  // Every file of the root with its content.
  static std::map<std::string, std::string> Contents(Config& device, const NodePtr& root) {
    TARNOps& ops = *device.TARNOps();
    std::map<std::string, std::string> out;
    base::Result<std::map<std::string, EntryInfo>> listed = ops.GetDirChildren(kCtx, root);
    EXPECT_TRUE(listed.ok()) << listed.error().Message();
    if (!listed.ok()) return out;
    for (const auto& [name, info] : *listed) {
      base::Result<NodeAndEntry> file = ops.Lookup(kCtx, root, name);
      EXPECT_TRUE(file.ok()) << file.error().Message();
      if (file.ok()) out[name] = ReadAll(ops, file->node);
    }
    return out;
  }

  NodePtr rootA_, rootB_;
  FolderBranch fb_;
  std::shared_ptr<folderBranchOps> engineA_;
  base::Event resumeA_;
  const base::Context wctx_ = BackgroundContextWithCancellationDelayer();
};

// A conflict copy of `name` written by the built-in user, as the listing shows it.
bool IsConflictCopyOf(const std::string& copy, const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  return copy.starts_with(base + ".conflicted (u1's ") && copy.ends_with(")" + ext);
}

TEST_F(ResolvingDevicesTest, BothDevicesSeeBothSidesAndTheConflictingFileUnderItsConflictName) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> fromB, fromA;
    // The file both wrote: B's stays under its name, A's gets a conflict name.
    std::string conflicting;
  };
  const Case cases[] = {
      {"new files, one name on both", {{"b.txt", "from B"}, {"same.txt", "B's"}},
       {{"a.txt", "from A"}, {"same.txt", "A's"}}, "same.txt"},
      {"an edit of the same file", {{"f", "B's edit"}}, {{"f", "A's edit"}, {"a.txt", "from A"}}, "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resumeA_ = base::Event();
    ASSERT_FALSE(fboTestPeer::updatePauseChan(*engineA_).Send(kCtx, resumeA_));
    ASSERT_FALSE(WriteFiles(*b_, rootB_, c.fromB));
    ASSERT_FALSE(WriteFiles(*a_, rootA_, c.fromA));
    lockState l = makeFboLockState();
    // A's write went to a branch, or already came back from the resolution.
    const ImmutableRootMetadataPtr written = fboTestPeer::getHead(*engineA_, &l).first;
    EXPECT_TRUE(written->md().BID() != NullBranchID || written->md().Data().Changes.Ops.back()->kind() ==
                                                             OpKind::Resolution);

    base::Error synced = a_->TARNOps()->SyncFromServerForTesting(wctx_, fb_);
    ASSERT_FALSE(synced) << synced.Message();
    EXPECT_TRUE(fboTestPeer::isMasterBranch(*engineA_, &l));
    resumeA_.Set();
    synced = b_->TARNOps()->SyncFromServerForTesting(wctx_, fb_);
    ASSERT_FALSE(synced) << synced.Message();
    synced = a_->TARNOps()->SyncFromServerForTesting(wctx_, fb_);
    ASSERT_FALSE(synced) << synced.Message();

    for (auto [device, root] : {std::pair{a_.get(), rootA_}, std::pair{b_.get(), rootB_}}) {
      SCOPED_TRACE(device == a_.get() ? "device A" : "device B");
      const std::map<std::string, std::string> seen = Contents(*device, root);
      for (const auto& [name, content] : c.fromB) {
        EXPECT_EQ(seen.contains(name) ? seen.at(name) : "<missing>", content) << name;
      }
      int copies = 0;
      for (const auto& [name, content] : seen) {
        if (!IsConflictCopyOf(name, c.conflicting)) continue;
        ++copies;
        EXPECT_EQ(content, c.fromA.at(c.conflicting)) << name;
      }
      EXPECT_EQ(copies, 1);
      for (const auto& [name, content] : c.fromA) {
        if (name == c.conflicting) continue;
        EXPECT_EQ(seen.contains(name) ? seen.at(name) : "<missing>", content) << name;
      }
    }
    const ImmutableRootMetadataPtr headA = fboTestPeer::getHead(*engineA_, &l).first;
    const ImmutableRootMetadataPtr headB =
        fboTestPeer::getHead(*EngineOf(*b_, *Handle(*b_, tlf::Type::Private)), &l).first;
    EXPECT_EQ(headA->md().Revision(), headB->md().Revision());
    EXPECT_EQ(headA->md().Data().Dir, headB->md().Data().Dir) << "one tree";
  }
}

}  // namespace
}  // namespace libtarn
