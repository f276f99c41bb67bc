// Writes synced end to end: device A writes files on its folder's real
// block state over the in-memory block server and syncs; device B, a second
// engine on the same block server, takes A's written revision as its head
// and reads the files back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/event.h"
#include "libtarn/blocks/dirty_block_cache_standard.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/flaky_block_server.h"
#include "libtarn/folder/testing/folder_device.h"
#include "libtarn/ops/sync_op.h"
#include "metricsutil/request_trace.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

using testing::FlakyBlockServer;
using testing::FolderDevice;

// The standard dirty cache, holding up the change of `bytes` bytes once it
// is told to: the change's call waits, its blocks changed and its lock let
// go, where the write path gives the bytes' permission back.
class PausingDirtyBlockCache : public DirtyBlockCacheStandard {
 public:
  PausingDirtyBlockCache(base::Clock& clock, int64_t bytes)
      : DirtyBlockCacheStandard(clock, logger::NewNull(), 1 << 20, 1 << 24, 1 << 24), bytes_(bytes) {}
  void UpdateUnsyncedBytes(const tlf::ID& tlf, int64_t n, bool wasSyncing) override {
    if (n == -bytes_ && !wasSyncing && armed_.exchange(false)) {
      paused.Set();
      (void)resume.WaitFor(base::kSecond * 30);
    }
    DirtyBlockCacheStandard::UpdateUnsyncedBytes(tlf, n, wasSyncing);
  }
  void Arm() { armed_ = true; }

  base::Event paused, resume;

 private:
  const int64_t bytes_;
  std::atomic<bool> armed_{false};
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return out;
}

// Device A over a synced folder at revision 1 whose root holds empty files;
// device B reads what A syncs.
class SyncRoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(a.StartWithEmptyFiles({"f", "g", "s", "d0", "d1", "d2", "d3"})); }

  // Device B starts from A's head and reads `name` back.
  std::vector<uint8_t> ReadOnB(const std::string& name, size_t max) {
    FolderDevice b(server);
    EXPECT_FALSE(b.SetHead(a.Head()));
    return Read(b, name, max);
  }
  static std::vector<uint8_t> Read(FolderDevice& d, const std::string& name, size_t max) {
    base::Result<std::vector<uint8_t>> got = d.Read(name, max + 1);
    EXPECT_TRUE(got.ok()) << name << ": " << got.error().Message();
    return got.value_or({});
  }
  BlockPointer Ptr(const std::string& name) {
    base::Result<BlockPointer> p = a.Ptr(name);
    EXPECT_TRUE(p.ok()) << p.error().Message();
    return p.value_or({});
  }
  // The blocks the server holds for `d`'s folder.
  std::set<tarnblock::ID> StoredIDs(FolderDevice& d) {
    auto refs = server->getAllRefsForTest(base::Context::Background(), d.Head()->md().TlfID());
    EXPECT_TRUE(refs.ok()) << refs.error().Message();
    std::set<tarnblock::ID> ids;
    for (const auto& [id, refsOfId] : refs.value_or({})) ids.insert(id);
    return ids;
  }
  size_t Dirty() {
    base::Result<std::vector<std::string>> paths = a.DirtyPaths();
    EXPECT_TRUE(paths.ok()) << paths.error().Message();
    return paths.value_or({}).size();
  }

  std::shared_ptr<FlakyBlockServer> server = std::make_shared<FlakyBlockServer>();
  FolderDevice a{server};
};

TEST_F(SyncRoadTest, OneMebibyteWrittenAndSyncedReadsBackOnTheOtherDevice) {
  const std::vector<uint8_t> data = Pattern(1 << 20, 3);
  const BlockPointer oldFile = Ptr("f");
  const BlockPointer oldRoot = a.Head()->md().Data().Dir;
  ASSERT_FALSE(a.Write("f", data, 0));
  EXPECT_EQ(Dirty(), 1u);
  a.env.reporter->calls.Clear();

  ASSERT_FALSE(a.SyncAll());
  ImmutableRootMetadataPtr head = a.Head();
  EXPECT_EQ(tarnmd::Number(head->md().Revision()), 2);
  EXPECT_EQ(a.mdops->calls.Count("Put"), 1u);
  const opsList& ops = head->md().Data().Changes.Ops;
  ASSERT_EQ(ops.size(), 2u);
  ASSERT_EQ(ops[0]->kind(), OpKind::Resolution);
  ASSERT_EQ(ops[1]->kind(), OpKind::Sync);
  const BlockPointer newFile = Ptr("f");
  const BlockPointer newRoot = head->md().Data().Dir;
  EXPECT_NE(newFile, oldFile);
  EXPECT_NE(newRoot, oldRoot);
  std::vector<std::pair<BlockPointer, BlockPointer>> updates;
  for (const blockUpdate& u : ops[0]->allUpdates()) updates.emplace_back(u.Unref, u.Ref);
  EXPECT_EQ(updates.size(), 2u);
  EXPECT_NE(std::find(updates.begin(), updates.end(), std::make_pair(oldFile, newFile)), updates.end());
  EXPECT_NE(std::find(updates.begin(), updates.end(), std::make_pair(oldRoot, newRoot)), updates.end());
  const auto& sync = static_cast<const syncOp&>(*ops[1]);
  EXPECT_EQ(sync.File.Unref, newFile);
  EXPECT_EQ(sync.File.Ref, newFile);
  ASSERT_EQ(sync.Writes.size(), 1u);
  EXPECT_EQ(sync.Writes[0].Off, 0u);
  EXPECT_EQ(sync.Writes[0].Len, 1u << 20);
  EXPECT_EQ(Dirty(), 0u);
  EXPECT_EQ(a.env.reporter->calls.Count("Notify"), 2u) << "the write's start and finish";

  EXPECT_EQ(ReadOnB("f", 2 << 20), data);
}

// Writers on distinct files and on overlapping ranges of one file run while
// another thread keeps syncing; the last sync carries exactly what the
// acknowledged writes left.
TEST_F(SyncRoadTest, ConcurrentWritersAndSyncsLoseNothing) {
  constexpr size_t kShared = 48 * 1024;
  std::vector<uint8_t> model(kShared);
  size_t modelSize = 0;
  std::mutex modelMu;
  std::vector<std::vector<uint8_t>> own(4);
  std::atomic<bool> writing{true};
  std::atomic<int> syncErrors{0};

  std::thread syncer([&] {
    while (writing) {
      if (base::Error err = a.SyncAll()) {
        ADD_FAILURE() << err.Message();
        ++syncErrors;
        return;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; t++) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 12; i++) {
        if (t < 4) {
          // Its own file, growing.
          const std::vector<uint8_t> chunk = Pattern(5000, static_cast<uint8_t>(t * 16 + i));
          EXPECT_FALSE(a.Write("d" + std::to_string(t), chunk, static_cast<int64_t>(i) * 5000));
          own[t].insert(own[t].end(), chunk.begin(), chunk.end());
        } else {
          // Overlapping ranges of the shared file; the model follows each
          // acknowledged write in the order they landed.
          const size_t off = static_cast<size_t>((t * 5 + i * 3) % 16) * 2048;
          const std::vector<uint8_t> chunk = Pattern(8192, static_cast<uint8_t>(t + i * 9));
          std::lock_guard lock(modelMu);
          ASSERT_FALSE(a.Write("s", chunk, static_cast<int64_t>(off)));
          std::copy(chunk.begin(), chunk.end(), model.begin() + static_cast<ptrdiff_t>(off));
          modelSize = std::max(modelSize, off + chunk.size());
        }
      }
    });
  }
  for (std::thread& w : writers) w.join();
  writing = false;
  syncer.join();
  ASSERT_EQ(syncErrors.load(), 0);
  ASSERT_FALSE(a.SyncAll());
  EXPECT_EQ(Dirty(), 0u);

  FolderDevice b(server);
  ASSERT_FALSE(b.SetHead(a.Head()));
  model.resize(modelSize);
  EXPECT_EQ(Read(b, "s", kShared), model);
  for (int t = 0; t < 4; t++) EXPECT_EQ(Read(b, "d" + std::to_string(t), 1 << 20), own[t]) << "d" << t;
}

// A sync that runs after a write or truncate changed the file's blocks but
// before its call returned writes the change; the file is then clean, and
// no later sync leaves it listed as dirty. A change that changes nothing
// leaves nothing dirty.
TEST_F(SyncRoadTest, AChangeSyncedBeforeItsCallReturnsLeavesNothingDirty) {
  constexpr int64_t kBytes = 4321;
  const base::Context ctx = base::Context::Background();
  const std::vector<uint8_t> data = Pattern(kBytes, 5);
  struct Case {
    const char* name;
    const char* file;
    std::function<base::Error(const std::shared_ptr<Node>&)> change;
    std::vector<uint8_t> contents;
    bool pauses;
  };
  const std::vector<Case> cases = {
      {"a write", "f", [&](const std::shared_ptr<Node>& n) { return a.fbo->Write(ctx, n, data, 0); }, data, true},
      {"a truncate that extends", "g",
       [&](const std::shared_ptr<Node>& n) { return a.fbo->Truncate(ctx, n, kBytes); },
       std::vector<uint8_t>(kBytes, 0), true},
      {"a truncate to the size it has", "s", [&](const std::shared_ptr<Node>& n) { return a.fbo->Truncate(ctx, n, 0); },
       {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = std::make_shared<PausingDirtyBlockCache>(*a.env.clock, kBytes);
    cache->Start();
    (void)a.env.config->DirtyBlockCache()->Shutdown();
    a.env.config->SetDirtyBlockCache(cache);
    base::Result<std::shared_ptr<Node>> file = a.File(c.file);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    cache->Arm();
    base::Error changeErr;
    std::thread changer([&] { changeErr = c.change(*file); });
    if (c.pauses) {
      EXPECT_TRUE(cache->paused.WaitFor(base::kSecond * 30));
      EXPECT_FALSE(a.SyncAll());
    }
    cache->resume.Set();
    changer.join();
    ASSERT_FALSE(changeErr) << changeErr.Message();
    ASSERT_FALSE(a.SyncAll());
    EXPECT_EQ(Dirty(), 0u);
    EXPECT_EQ(ReadOnB(c.file, 1 << 20), c.contents);
  }
}

// A sync failing on its way leaves the head and everything dirty as it was;
// the next sync writes it all.
TEST_F(SyncRoadTest, AFailedSyncLeavesTheHeadAndTheNextOneWritesEverything) {
  struct Case {
    const char* name;
    std::function<void()> inject;
    bool retried;  // the write retry loop gets past it
    // Blocks handed back to the block manager: once the sync got past
    // preparing, the ones the preparer readied (the root's and the two
    // files' top blocks), never the leaves the file syncs put; those go
    // only when a later written revision no longer names them (f's and g's
    // two leaves each).
    size_t cleanedUp;
  };
  const std::vector<Case> cases = {
      {"a recoverable block put error",
       [&] { server->FailNext(1, tarnblock::BServerErrorBlockNonExistent("gone")); }, true, 3 + 4},
      {"another block put error", [&] { server->FailNext(1, base::NewError("disk full")); }, false, 3},
      // The successor is the first step that asks for the session.
      {"the session lost, so no successor",
       [&] { a.env.vevuv->calls.FailWith("GetCurrentSession", base::NewError("logged out")); }, false, 0},
      {"a file's sync start, with no key to encrypt its blocks",
       [&] { a.env.keyManager->calls.FailWith("GetTLFCryptKeyForEncryption", base::NewError("no key")); }, false,
       0},
      {"a network error on the metadata put",
       [&] { a.mdops->calls.FailWith("Put", base::NewError("connection reset")); }, false, 3},
  };
  std::vector<uint8_t> f, g;
  int64_t rev = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> more = Pattern(70000, static_cast<uint8_t>(rev));
    ASSERT_FALSE(a.Write("f", more, static_cast<int64_t>(f.size())));
    f.insert(f.end(), more.begin(), more.end());
    ASSERT_FALSE(a.Write("g", more, 0));
    g = more;
    const size_t cleanedBefore = a.env.fbm->CleanedUp().size();
    c.inject();

    base::Error err = a.SyncAll();
    EXPECT_EQ(a.env.fbm->CleanedUp().size() - cleanedBefore, c.cleanedUp);
    if (c.retried) {
      ASSERT_FALSE(err) << err.Message();
      ++rev;
    } else {
      EXPECT_TRUE(err);
      EXPECT_EQ(tarnmd::Number(a.Head()->md().Revision()), rev) << "the head stays";
      EXPECT_EQ(Dirty(), 2u) << "both files stay dirty";
      a.env.vevuv->calls.FailWith("GetCurrentSession", base::Error());
      a.mdops->calls.FailWith("Put", base::Error());
      a.env.keyManager->calls.FailWith("GetTLFCryptKeyForEncryption", base::Error());
      ASSERT_FALSE(a.SyncAll());
      ++rev;
    }
    EXPECT_EQ(tarnmd::Number(a.Head()->md().Revision()), rev);
    EXPECT_EQ(Dirty(), 0u);
    EXPECT_EQ(ReadOnB("f", 1 << 20), f);
    EXPECT_EQ(ReadOnB("g", 1 << 20), g);
  }
}

// The encoded bytes of every block the head's tree reaches: the root, each
// file's top block and its indirect blocks.
uint64_t TreeBytes(FolderDevice& d) {
  const base::Context ctx = base::Context::Background();
  const ImmutableRootMetadataPtr head = d.Head();
  uint64_t total = head->md().Data().Dir.EncodedSize;
  base::Result<folderBranchOps::rootNode> root = d.fbo->getRootNode(ctx);
  EXPECT_TRUE(root.ok()) << root.error().Message();
  if (!root.ok()) return 0;
  const path rootPath = d.fbo->nodeCache()->PathFromNode(*root->node);
  lockState l = makeFboLockState();
  base::Result<std::shared_ptr<DirBlock>> dir =
      d.fbo->blocks().GetDirBlockForReading(ctx, &l, head, rootPath.tailPointer(), rootPath.Branch, rootPath);
  EXPECT_TRUE(dir.ok()) << dir.error().Message();
  if (!dir.ok()) return 0;
  for (const auto& [name, entry] : (*dir)->Children) {
    total += entry.EncodedSize;
    base::Result<std::shared_ptr<Node>> file = d.File(name);
    EXPECT_TRUE(file.ok()) << name;
    if (!file.ok()) continue;
    base::Result<std::vector<BlockInfo>> infos =
        d.fbo->blocks().GetIndirectFileBlockInfos(ctx, &l, head, d.fbo->nodeCache()->PathFromNode(**file));
    EXPECT_TRUE(infos.ok()) << infos.error().Message();
    for (const BlockInfo& info : infos.value_or({})) total += info.EncodedSize;
  }
  return total;
}

// A sync that fails, for several files at once, is written by the next
// one; what changed in between changes what it writes. Each written
// revision charges exactly the bytes by which its tree grew, in its counts
// and in the folder's usage, so that the check at shutdown agrees.
TEST_F(SyncRoadTest, ARetriedSyncChargesWhatItWrites) {
  struct Failure {
    const char* name;
    std::function<void()> inject;
  };
  const std::vector<Failure> failures = {
      {"a metadata put", [&] { a.mdops->calls.FailWith("Put", base::NewError("connection reset")); }},
      {"a block put", [&] { server->FailNext(1, base::NewError("disk full")); }},
      {"a block put refused, retried at once",
       [&] { server->FailNext(1, tarnblock::BServerErrorBlockNonExistent("gone")); }},
  };
  struct Between {
    const char* name;
    std::function<void(std::map<std::string, std::vector<uint8_t>>&)> change;
  };
  const base::Context ctx = base::Context::Background();
  const std::vector<Between> betweens = {
      {"nothing", [](auto&) {}},
      // Into a leaf the failed attempt readied.
      {"a write into the first leaf",
       [&](auto& model) {
         const std::vector<uint8_t> more = Pattern(300, 77);
         ASSERT_FALSE(a.Write("f", more, 10));
         std::copy(more.begin(), more.end(), model["f"].begin() + 10);
       }},
      {"a truncate to nothing and a rewrite",
       [&](auto& model) {
         base::Result<std::shared_ptr<Node>> g = a.File("g");
         ASSERT_TRUE(g.ok());
         ASSERT_FALSE(a.fbo->Truncate(ctx, *g, 0));
         model["g"] = Pattern(150000, 78);
         ASSERT_FALSE(a.Write("g", model["g"], 0));
       }},
  };
  std::map<std::string, std::vector<uint8_t>> model;
  // The first revision charges nothing for its blocks: counting starts
  // from a tree this engine wrote.
  for (const std::string name : {"f", "g", "s"}) ASSERT_FALSE(a.Write(name, Pattern(1000, 0), 0));
  ASSERT_FALSE(a.SyncAll());
  uint64_t tree = TreeBytes(a);
  uint8_t seed = 1;
  for (const Failure& failure : failures) {
    for (const Between& between : betweens) {
      SCOPED_TRACE(std::string(failure.name) + ", then " + between.name);
      for (const std::string name : {"f", "g", "s"}) {
        model[name] = Pattern(200000 + seed * 1000, seed);
        ASSERT_FALSE(a.Write(name, model[name], 0));
        ++seed;
      }
      // The revisions written: by the first sync when it got past the
      // failure, and by the second.
      std::vector<ImmutableRootMetadataPtr> written;
      const ImmutableRootMetadataPtr before = a.Head();
      const auto noteHead = [&] {
        const ImmutableRootMetadataPtr h = a.Head();
        if (h != (written.empty() ? before : written.back())) written.push_back(h);
      };
      failure.inject();
      (void)a.SyncAll();
      noteHead();
      a.mdops->calls.FailWith("Put", base::Error());
      server->FailNext(0, base::Error());
      between.change(model);
      ASSERT_FALSE(a.SyncAll());
      noteHead();
      ASSERT_EQ(Dirty(), 0u);

      const ImmutableRootMetadataPtr head = a.Head();
      const uint64_t now = TreeBytes(a);
      int64_t charged = 0;
      for (const ImmutableRootMetadataPtr& w : written) {
        charged += static_cast<int64_t>(w->md().RefBytes()) - static_cast<int64_t>(w->md().UnrefBytes());
      }
      EXPECT_EQ(charged, static_cast<int64_t>(now) - static_cast<int64_t>(tree)) << "the revisions' counts";
      EXPECT_EQ(static_cast<int64_t>(head->md().DiskUsage()) - static_cast<int64_t>(before->md().DiskUsage()),
                static_cast<int64_t>(now) - static_cast<int64_t>(tree))
          << "the folder's usage";
      tree = now;
      for (const auto& [name, bytes] : model) EXPECT_EQ(ReadOnB(name, 1 << 20), bytes) << name;
    }
  }
}

// A file with unsynced changes is removed: its removal gives up exactly the
// blocks the file had stored, those its changes replaced or cut off
// included, and none of the blocks made since, which were never put, nor
// those a failed sync readied, which no revision references. Those a failed
// sync put go to the block manager instead, to be deleted.
TEST_F(SyncRoadTest, ARemovedDirtyFileGivesUpExactlyItsStoredBlocks) {
  for (bool failedAttempt : {false, true}) {
    SCOPED_TRACE(failedAttempt ? "after a failed sync" : "never synced since");
    FolderDevice d(server, 1024);
    // The first revision charges nothing for its blocks: g's bytes keep the
    // usage above what the removal gives back.
    ASSERT_FALSE(d.StartWithEmptyFiles({"f", "g"}));
    ASSERT_FALSE(d.Write("f", Pattern(5000, 1), 0));
    ASSERT_FALSE(d.Write("g", Pattern(5000, 4), 0));
    ASSERT_FALSE(d.SyncAll());
    const base::Context ctx = base::Context::Background();
    std::unordered_set<BlockPointer> stored{*d.Ptr("f")};
    {
      base::Result<std::shared_ptr<Node>> f = d.File("f");
      ASSERT_TRUE(f.ok());
      lockState l = makeFboLockState();
      base::Result<std::vector<BlockInfo>> infos =
          d.fbo->blocks().GetIndirectFileBlockInfos(ctx, &l, d.Head(), d.fbo->nodeCache()->PathFromNode(**f));
      ASSERT_TRUE(infos.ok()) << infos.error().Message();
      ASSERT_GT(infos->size(), 3u);
      stored.insert(infos->begin(), infos->end());
    }
    base::Result<std::shared_ptr<Node>> f = d.File("f");
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE(d.fbo->Truncate(ctx, *f, 1500));
    ASSERT_FALSE(d.Write("f", Pattern(10, 2), 4000));
    std::set<tarnblock::ID> putByTheFailedSync;
    if (failedAttempt) {
      const std::set<tarnblock::ID> before = StoredIDs(d);
      d.mdops->calls.FailWith("Put", base::NewError("connection reset"));
      ASSERT_TRUE(d.SyncAll());
      d.mdops->calls.FailWith("Put", base::Error());
      std::ranges::set_difference(StoredIDs(d), before,
                                  std::inserter(putByTheFailedSync, putByTheFailedSync.end()));
      ASSERT_FALSE(putByTheFailedSync.empty());
    }
    ASSERT_FALSE(d.Write("f", Pattern(10, 3), 0));
    base::Result<folderBranchOps::rootNode> root = d.fbo->getRootNode(ctx);
    ASSERT_TRUE(root.ok());
    ASSERT_FALSE(d.fbo->RemoveEntry(ctx, root->node, "f"));
    base::Error err = d.SyncAll();
    ASSERT_FALSE(err) << err.Message();

    std::unordered_set<BlockPointer> unrefs;
    for (const OpPtr& o : d.Head()->md().Data().Changes.Ops) {
      if (o->kind() == OpKind::Rm) unrefs.insert(o->Unrefs().begin(), o->Unrefs().end());
    }
    EXPECT_EQ(unrefs, stored);
    std::set<tarnblock::ID> cleanedUp;
    for (const BlockPointer& ptr : d.env.fbm->CleanedUp()) cleanedUp.insert(ptr.ID);
    EXPECT_TRUE(std::ranges::includes(cleanedUp, putByTheFailedSync)) << "no block the failed sync put is left behind";
  }
}

// A sync whose metadata put fails has put its blocks and placed them in the
// clean cache, while the file stays dirty and takes later writes in place:
// another file with the failed attempt's bytes reads back those bytes.
TEST_F(SyncRoadTest, BlocksOfAFailedWriteAreReadBackAsTheyWerePut) {
  const std::vector<uint8_t> first = Pattern(100, 1), second = Pattern(100, 2);
  ASSERT_FALSE(a.Write("f", first, 0));
  a.mdops->calls.FailWith("Put", base::NewError("connection reset"));
  ASSERT_TRUE(a.SyncAll());
  a.mdops->calls.FailWith("Put", base::Error());
  ASSERT_FALSE(a.Write("f", second, 0));
  ASSERT_FALSE(a.Write("g", first, 0));
  ASSERT_FALSE(a.SyncAll());
  EXPECT_EQ(Read(a, "f", 1000), second);
  EXPECT_EQ(Read(a, "g", 1000), first);
  EXPECT_EQ(ReadOnB("f", 1000), second);
  EXPECT_EQ(ReadOnB("g", 1000), first);
}

// Metadata operations whose put waits, once started, until released.
class HeldPutMDOps : public testing::LandingMDOps {
 public:
  base::Result<ImmutableRootMetadataPtr> Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                             const tarncrypto::VerifyingKey& key) override {
    started.Set();
    if (!release.WaitFor(base::kMinute)) return base::NewError("never released");
    return LandingMDOps::Put(ctx, std::move(md), key);
  }
  base::Event started, release;
};

// Once the revision's put started, a canceled caller returns at once while
// the sync goes on and lands; canceled before, nothing is written.
TEST_F(SyncRoadTest, ACanceledSyncLandsOnlyOnceItsPutStarted) {
  const std::vector<uint8_t> data = Pattern(100000, 9);
  ASSERT_FALSE(a.Write("f", data, 0));
  auto [early, cancelEarly] = BackgroundContextWithCancellationDelayer().WithCancel();
  cancelEarly();
  EXPECT_EQ(a.fbo->SyncAll(early, a.fbo->folderBranch()), base::ContextCanceled());
  EXPECT_EQ(a.mdops->calls.Count("Put"), 0u);
  EXPECT_EQ(Dirty(), 1u);

  auto held = std::make_shared<HeldPutMDOps>();
  a.env.config->SetMDOps(held);
  auto [ctx, cancel] = BackgroundContextWithCancellationDelayer().WithCancel();
  base::Error err;
  base::Event returned;
  std::thread caller([&, ctx = ctx] {
    err = a.fbo->SyncAll(ctx, a.fbo->folderBranch());
    returned.Set();
  });
  ASSERT_TRUE(held->started.WaitFor(base::kMinute));
  cancel();
  EXPECT_TRUE(returned.WaitFor(base::kMinute)) << "the caller does not wait for the put";
  caller.join();
  EXPECT_EQ(err, base::ContextCanceled());
  held->release.Set();
  // The next sync waits for the first one's body: nothing is left to write.
  ASSERT_FALSE(a.SyncAll());
  EXPECT_EQ(held->calls.Count("Put"), 1u);
  EXPECT_EQ(tarnmd::Number(a.Head()->md().Revision()), 2);
  EXPECT_EQ(Dirty(), 0u);
  EXPECT_EQ(ReadOnB("f", 1 << 20), data);
}

// Metadata operations that keep the request trace their put was called
// under, and fail the put when told to.
class TracedPutMDOps : public testing::LandingMDOps {
 public:
  base::Result<ImmutableRootMetadataPtr> Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                             const tarncrypto::VerifyingKey& key) override {
    const std::shared_ptr<metricsutil::RequestTrace>* t = metricsutil::TraceFromContext(ctx);
    trace = t != nullptr ? *t : nullptr;
    if (fail) return fail;
    return LandingMDOps::Put(ctx, std::move(md), key);
  }
  std::shared_ptr<metricsutil::RequestTrace> trace;
  base::Error fail;
};

// With traces on, a sync is one span that names what it syncs, marks each
// step and ends with the sync's outcome.
TEST_F(SyncRoadTest, ASyncTracesEachOfItsSteps) {
  const std::vector<std::string> steps = {"Syncing 0 dir(s)", "Processing 0 op(s)", "Syncing 2 file(s)",
                                          "Prepping update", "doBlockPuts with 3 blocks"};  // two files and the root
  a.env.config->SetTraceOptions(true);
  auto traced = std::make_shared<TracedPutMDOps>();
  a.env.config->SetMDOps(traced);
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failed" : "written");
    ASSERT_FALSE(a.Write("f", Pattern(100, 1), 0));
    ASSERT_FALSE(a.Write("g", Pattern(100, 2), 0));
    traced->fail = fails ? base::NewError("connection reset") : base::Error();
    EXPECT_EQ(static_cast<bool>(a.SyncAll()), fails);
    ASSERT_NE(traced->trace, nullptr);
    const metricsutil::RequestTrace& trace = *traced->trace;
    EXPECT_EQ(trace.Family(), "FBO.SyncAll");
    EXPECT_EQ(trace.Title(), "2 files, 0 dirs");
    EXPECT_TRUE(trace.Finished());
    EXPECT_EQ(trace.Failed(), fails);
    // The steps in order, with the block layer's own events among them.
    std::vector<std::string> events = trace.Events();
    std::vector<std::string> seen;
    for (const std::string& e : events) {
      if (std::find(steps.begin(), steps.end(), e) != steps.end()) seen.push_back(e);
    }
    EXPECT_EQ(seen, steps) << ::testing::PrintToString(events);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back() == "err=connection reset", fails) << events.back();
  }
}

}  // namespace
}  // namespace libtarn
