// A conflict resolution's writes to the journal cut at every file call, as a
// process that died there leaves them. Conflict resolution runs once on a
// registry, and what it hands the folder's journal (the blocks it puts and
// the resolution) is recorded with the journal's folder as it was before;
// every cut then replays that on a copy of the folder.
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ioutil/testing/call_log.h"
#include "ioutil/testing/file_faults.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/facade/testing_hooks.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/journal/server/journal_wrappers.h"
#include "libtarn/journal/server/testing/journal_registry.h"
#include "libtarn/journal/server/testing/test_parts.h"
#include "libtarn/journal/server/tlf_journal_config_adapter.h"
#include "libtarn/journal/server_set.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/journal/tlf/tlf_journal_info.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/md/testing/refusing_resolutions.h"
#include "libtarn/mdserver/testing/fake_md_server.h"

namespace libtarn {
namespace {

using testing::JournalRegistryTest;

// What conflict resolution handed the journal, and a copy of the journal's
// folder made before the first of it.
struct recordedResolution {
  struct blockPut {
    tarnblock::ID id;
    tarnblock::Context context;
    base::Bytes buf;
    tarncrypto::BlockCryptKeyServerHalf serverHalf;
  };

  // Copies `from` to `to` before the first call.
  void Start(const std::string& from, const std::string& to) {
    if (started) return;
    started = true;
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  }

  std::mutex mu;
  bool started = false;
  std::string journalDir;
  std::string templateDir;
  std::vector<blockPut> puts;
  BranchID bid;
  std::vector<tarnblock::ID> blocksToDelete;
  std::shared_ptr<const RootMetadata> md;
  tarncrypto::VerifyingKey key;
};

class recordingBlockServer : public journalBlockServerStandard {
 public:
  recordingBlockServer(std::shared_ptr<JournalServerStandard> jServer, std::shared_ptr<recordedResolution> rec)
      : journalBlockServerStandard(jServer, jServer->delegateBlockServer(), false), rec_(std::move(rec)) {}
  base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                  const tarnblock::Context& context, const base::Bytes& buf,
                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override {
    {
      std::lock_guard guard(rec_->mu);
      rec_->Start(rec_->journalDir, rec_->templateDir);
      rec_->puts.push_back({id, context, buf, serverHalf});
    }
    return journalBlockServerStandard::Put(ctx, tlf, id, context, buf, serverHalf);
  }
  base::Error PutHashed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::HashedBytes& block,
                        const tarnblock::Context& context,
                        const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override {
    {
      std::lock_guard guard(rec_->mu);
      rec_->Start(rec_->journalDir, rec_->templateDir);
      rec_->puts.push_back({block.id(), context, block.bytes(), serverHalf});
    }
    return journalBlockServerStandard::PutHashed(ctx, tlf, block, context, serverHalf);
  }
  std::optional<std::vector<base::Error>> PutHashedBatch(const base::Context& ctx, const tlf::ID& tlf,
                                                         std::span<const HashedBlockPut> puts) override {
    {
      std::lock_guard guard(rec_->mu);
      rec_->Start(rec_->journalDir, rec_->templateDir);
      for (const HashedBlockPut& put : puts) {
        rec_->puts.push_back({put.block->id(), put.context, put.block->bytes(), *put.serverHalf});
      }
    }
    return journalBlockServerStandard::PutHashedBatch(ctx, tlf, puts);
  }

 private:
  std::shared_ptr<recordedResolution> rec_;
};

class recordingMDOps : public journalMDOps {
 public:
  recordingMDOps(std::shared_ptr<JournalServerStandard> jServer, std::shared_ptr<recordedResolution> rec,
                 std::shared_ptr<tarncodec::Codec> codec)
      : journalMDOps(jServer, jServer->delegateMDOps()), rec_(std::move(rec)), codec_(std::move(codec)) {}
  base::Result<ImmutableRootMetadataPtr> ResolveBranch(const base::Context& ctx, const tlf::ID& id,
                                                       const BranchID& bid,
                                                       const std::vector<tarnblock::ID>& blocksToDelete,
                                                       std::shared_ptr<RootMetadata> md,
                                                       const tarncrypto::VerifyingKey& verifyingKey) override {
    {
      std::lock_guard guard(rec_->mu);
      rec_->Start(rec_->journalDir, rec_->templateDir);
      rec_->bid = bid;
      rec_->blocksToDelete = blocksToDelete;
      TARN_ASSIGN_OR_RETURN(RootMetadata copy, md->deepCopy(*codec_));
      rec_->md = std::make_shared<const RootMetadata>(std::move(copy));
      rec_->key = verifyingKey;
    }
    return journalMDOps::ResolveBranch(ctx, id, bid, blocksToDelete, std::move(md), verifyingKey);
  }

 private:
  std::shared_ptr<recordedResolution> rec_;
  std::shared_ptr<tarncodec::Codec> codec_;
};

// The registry's components, with the servers the journal flushes to
// replaced by recording fakes.
class fakeServersConfig : public tlfJournalConfigAdapter {
 public:
  fakeServersConfig(Config& config, std::shared_ptr<::libtarn::MDServer> mdserver)
      : tlfJournalConfigAdapter(config), mdserver_(std::move(mdserver)) {}
  std::shared_ptr<::libtarn::MDServer> MDServer() const override { return mdserver_; }

 private:
  std::shared_ptr<::libtarn::MDServer> mdserver_;
};

// What a flush of the folder's journal sent.
struct flushed {
  std::set<std::string> blocks;
  size_t mds = 0;
};

class ResolutionCutTest : public JournalRegistryTest {
 protected:
  // A journal of the recorded folder over `dir`, flushing to fresh fakes.
  std::unique_ptr<tlfJournal> Open(const std::string& dir) {
    blocks_ = std::make_shared<testing::FakeBlockServer>();
    mds_ = std::make_shared<testing::FakeMDServer>();
    // The servers the journal server's copy was written for.
    base::Result<std::optional<ServerSet>> servers = readTLFJournalServersFile(dir);
    EXPECT_TRUE(servers.ok() && servers->has_value()) << servers.error().Message();
    if (!servers.ok() || !servers->has_value()) return nullptr;
    base::Result<std::unique_ptr<tlfJournal>> j = makeTLFJournal(
        ctx_, uid_, key_, dir, id_, uid_.AsUserOrTeam(), **servers, std::make_shared<fakeServersConfig>(*a_, mds_), blocks_,
        TLFJournalBackgroundWorkPaused, nullptr, nullptr, nullptr, a_->DiskLimiter());
    EXPECT_TRUE(j.ok()) << j.error().Message();
    return j.ok() ? std::move(*j) : nullptr;
  }

  // The recorded calls, in order, until the first that fails; whether all
  // succeeded.
  bool Replay(tlfJournal& j) {
    for (const recordedResolution::blockPut& p : rec_->puts) {
      if (j.putBlockData(ctx_, p.id, p.context, p.buf, p.serverHalf)) return false;
    }
    base::Result<RootMetadata> md = rec_->md->deepCopy(*a_->Codec());
    if (!md.ok()) return false;
    return j.resolveBranch(ctx_, rec_->bid, rec_->blocksToDelete, std::make_shared<RootMetadata>(std::move(*md)),
                           rec_->key)
        .ok();
  }

  // Flushes everything and gives what the fakes got.
  flushed FlushAll(tlfJournal& j) {
    base::Error err = j.flush(ctx_);
    EXPECT_FALSE(err) << err.Message();
    base::Result<TLFJournalStatus> status = j.getJournalStatus();
    EXPECT_TRUE(status.ok()) << status.error().Message();
    if (status.ok()) {
      EXPECT_EQ(status->RevisionEnd, 0) << "revisions left";
      EXPECT_EQ(status->BlockOpCount, 0u) << "block entries left";
    }
    flushed got;
    for (const std::string& call : blocks_->calls.Calls()) {
      if (call.rfind("Put(", 0) == 0) got.blocks.insert(call);
    }
    got.mds = mds_->calls.Count("Put");
    return got;
  }

  std::string CopyOfTemplate(const std::string& name) {
    const std::string dir = root_ + "/cuts/" + name;
    std::filesystem::create_directories(std::filesystem::path(dir).parent_path());
    std::filesystem::copy(rec_->templateDir, dir, std::filesystem::copy_options::recursive);
    return dir;
  }

  // Writer "a" with file "f" held in its journal while another device wrote
  // first: the flush made the journal a branch, which conflict resolution
  // waits to resolve until the test restarts it.
  void MakeBranch() {
    a_ = Start("a", TLFJournalBackgroundWorkPaused);
    ASSERT_NE(a_, nullptr);
    JournalServerStandard* js = Journal(*a_);
    ASSERT_NE(js, nullptr);
    id_ = MakeFolderWithPausedJournal(*a_);
    ASSERT_NE(id_, tlf::NullID);
    fb_ = FolderBranch{id_, BranchName()};
    ASSERT_FALSE(DisableCRForTesting(*a_, fb_));
    WriteFile(*a_, "f", {1, 2, 3, 4});
    other_ = Reader(*a_);
    ASSERT_NE(other_, nullptr);
    WriteFile(*other_, "x", {5});
    ASSERT_FALSE(js->Flush(ctx_, id_)) << "a conflict is not a flush error";
    std::shared_ptr<tlfJournal> journal = js->getTLFJournal(id_, nullptr);
    ASSERT_NE(journal, nullptr);
    ASSERT_NE(*journal->getBranchID(), NullBranchID);
    uid_ = journal->uid();
    key_ = journal->key();
    rec_->journalDir = journal->dir();
    rec_->templateDir = root_ + "/template";
  }

  std::shared_ptr<Config> a_;
  std::shared_ptr<Config> other_;
  tlf::ID id_;
  FolderBranch fb_;
  oxbeam1::UID uid_;
  tarncrypto::VerifyingKey key_;
  std::shared_ptr<recordedResolution> rec_ = std::make_shared<recordedResolution>();
  std::shared_ptr<testing::FakeBlockServer> blocks_;
  std::shared_ptr<testing::FakeMDServer> mds_;
};

// Reopened after a cut at any file call of a resolution, the journal reads
// back, loses no write, and resolves: a resolution it had taken is
// finished, one it had not is left to run again, and either way the
// servers get the same blocks and one revision, as from a resolution never
// cut.
// One part of the cuts each (test_parts.h).
class ResolutionCutPartTest : public ResolutionCutTest, public ::testing::WithParamInterface<int> {};

TEST_P(ResolutionCutPartTest, ACutAtAnyCallOfAResolutionLeavesAJournalThatResolvesAndFlushesWhole) {
  ASSERT_NO_FATAL_FAILURE(MakeBranch());
  std::shared_ptr<JournalServerStandard> shared = Journal(*a_)->shared_from_this();
  a_->SetBlockServer(std::make_shared<recordingBlockServer>(shared, rec_));
  a_->SetMDOps(std::make_shared<recordingMDOps>(shared, rec_, a_->Codec()));
  ASSERT_FALSE(RestartCRForTesting(ctx_, *a_, fb_));
  base::Error synced = a_->TARNOps()->SyncFromServerForTesting(ctx_, fb_);
  ASSERT_FALSE(synced) << synced.Message();
  ASSERT_TRUE(rec_->started);
  ASSERT_NE(rec_->md, nullptr) << "no resolution reached the journal";
  ASSERT_FALSE(rec_->puts.empty());

  // Never cut: what the servers must get.
  flushed want;
  ioutil::testing::CallLog whole;
  {
    std::unique_ptr<tlfJournal> j = Open(CopyOfTemplate("whole"));
    ASSERT_NE(j, nullptr);
    {
      ioutil::testing::ScopedFileCalls calls(whole.calls());
      ASSERT_TRUE(Replay(*j));
    }
    want = FlushAll(*j);
    j->shutdown(ctx_);
  }
  ASSERT_EQ(want.mds, 1u);
  ASSERT_GE(want.blocks.size(), rec_->puts.size() - rec_->blocksToDelete.size());

  const int calls = static_cast<int>(whole.events().size());
  for (int cut = 1; cut <= calls; ++cut) {
    if (!testing::InPart(cut, GetParam())) continue;
    SCOPED_TRACE(cut);
    const std::string dir = CopyOfTemplate(std::to_string(cut));
    {
      std::unique_ptr<tlfJournal> j = Open(dir);
      ASSERT_NE(j, nullptr);
      {
        ioutil::testing::CallLog log;
        ioutil::testing::ScopedFileCalls faults(ioutil::testing::DyingAt(cut, log.calls()));
        (void)Replay(*j);
      }
      j->shutdown(ctx_);
    }
    std::unique_ptr<tlfJournal> j = Open(dir);
    ASSERT_NE(j, nullptr) << "the journal does not open again";
    base::Result<BranchID> branch = j->getBranchID();
    ASSERT_TRUE(branch.ok()) << branch.error().Message();
    if (*branch == rec_->bid) {
      ASSERT_TRUE(Replay(*j)) << "the branch does not resolve again";
    } else {
      EXPECT_EQ(*branch, NullBranchID);
    }
    const flushed got = FlushAll(*j);
    EXPECT_EQ(got.mds, want.mds);
    EXPECT_EQ(got.blocks, want.blocks);
    j->shutdown(ctx_);
  }
}
INSTANTIATE_TEST_SUITE_P(Parts, ResolutionCutPartTest, ::testing::Range(0, testing::kTestParts));

using refusingResolutions = testing::RefusingResolutions<journalMDOps>;

// A resolution that fails after it put its blocks gives them back to the
// journal at once, so that they never reach the servers: once the next run
// resolves the branch and the journal flushes, the servers hold exactly
// what the folder's history names, as the check at shutdown proves.
TEST_F(ResolutionCutTest, AFailedResolutionDropsItsBlocksFromTheJournal) {
  ASSERT_NO_FATAL_FAILURE(MakeBranch());
  JournalServerStandard* js = Journal(*a_);
  const TLFJournalStatus before = *js->JournalStatus(id_);
  auto refusing = std::make_shared<refusingResolutions>(js->shared_from_this(), js->delegateMDOps());
  a_->SetMDOps(refusing);
  ASSERT_FALSE(RestartCRForTesting(ctx_, *a_, fb_));
  base::Error synced = a_->TARNOps()->SyncFromServerForTesting(ctx_, fb_);
  ASSERT_TRUE(synced) << "a failed resolution leaves the folder staged";
  base::Result<TLFJournalStatus> failed = js->JournalStatus(id_);
  ASSERT_TRUE(failed.ok()) << failed.error().Message();
  EXPECT_EQ(failed->StoredBytes, before.StoredBytes) << "the failed resolution's blocks stayed in the journal";
  EXPECT_EQ(failed->UnflushedBytes, before.UnflushedBytes);

  // The other device's next revision starts a run the journal takes, as
  // the engine's update task hands it over.
  refusing->refuse = false;
  WriteFile(*other_, "g", {6});
  auto* ops = dynamic_cast<TARNOpsStandard*>(a_->TARNOps().get());
  ASSERT_NE(ops, nullptr);
  std::shared_ptr<folderBranchOps> engine = ops->getOpsNoAdd(ctx_, fb_).value();
  ASSERT_NE(engine, nullptr);
  lockState l = makeFboLockState();
  (void)fboTestPeer::getAndApplyMDUpdates(
      *engine, ctx_, &l,
      [&](const base::Context& ctx, lockState* ls, const std::vector<ImmutableRootMetadataPtr>& rmds) {
        return fboTestPeer::applyMDUpdates(*engine, ctx, ls, rmds);
      });
  synced = a_->TARNOps()->SyncFromServerForTesting(ctx_, fb_);
  ASSERT_FALSE(synced) << synced.Message();
  ASSERT_FALSE(js->Flush(ctx_, id_));
  EXPECT_EQ(ReadFile(*a_, "f"), (std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_FALSE(Shutdown(ctx_, *other_));
  base::Error stopped = Shutdown(ctx_, *a_);
  EXPECT_FALSE(stopped) << stopped.Message();
  started_.clear();
}

}  // namespace
}  // namespace libtarn
