// A sync that fails while writes and truncates land on the file it writes
// out: what the file holds afterwards, by its size and its bytes, is what
// was written, both after the failed attempt and after the next good one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/testing/background.h"
#include "libtarn/blocks/simple_dirty_block_cache.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/folder/fbo_block_state_adapter.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/flaky_block_server.h"
#include "libtarn/folder/testing/folder_device.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/node/node_cache.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

using base::testing::kCtx;
using testing::FlakyBlockServer;
using testing::FolderDevice;

constexpr uint64_t kMaxSize = 256 * 1024;

// The file as the writer means it, changed through the engine one seeded
// change at a time; the first change the engine answers wrongly is kept.
struct WrittenFile {
  FolderDevice& d;
  std::shared_ptr<Node> node;
  std::mt19937_64 rng;
  std::vector<uint8_t> model = std::vector<uint8_t>(1, 1);
  std::string failure;
  int changes = 0;

  uint64_t Uniform(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng); }

  // A write into the file, at its end or past it, or a truncate down or up.
  void Change() {
    ++changes;
    base::Error err;
    std::string what;
    if (Uniform(0, 2) != 0) {
      const uint64_t off =
          Uniform(0, 1) == 0 ? std::min<uint64_t>(model.size(), kMaxSize - 1) : Uniform(0, kMaxSize - 1);
      const uint64_t len = std::min<uint64_t>(Uniform(1, 64 * 1024), kMaxSize - off);
      std::vector<uint8_t> data(len, static_cast<uint8_t>(changes % 251 + 1));
      what = "write at " + std::to_string(off) + " of " + std::to_string(len);
      err = d.fbo->Write(kCtx, node, data, static_cast<int64_t>(off));
      if (off + len > model.size()) model.resize(off + len, 0);
      std::copy(data.begin(), data.end(), model.begin() + static_cast<ptrdiff_t>(off));
    } else {
      const uint64_t to = Uniform(0, 3) != 0 ? Uniform(0, model.size()) : Uniform(model.size(), kMaxSize);
      what = "truncate from " + std::to_string(model.size()) + " to " + std::to_string(to);
      err = d.fbo->Truncate(kCtx, node, to);
      model.resize(to, 0);
    }
    if (err) {
      Fail(what + ": " + err.Message());
      return;
    }
    CheckSize(what);
  }

  bool CheckSize(const std::string& when) {
    base::Result<EntryInfo> ei = d.fbo->Stat(kCtx, node);
    if (ei.ok() && ei->Size == model.size()) return true;
    Fail(when + ": size " + (ei.ok() ? std::to_string(ei->Size) : ei.error().Message()) + ", want " +
         std::to_string(model.size()));
    return false;
  }

  // The size the engine answers, and its bytes.
  void Check(const std::string& when) {
    if (!CheckSize(when)) return;
    base::Result<std::vector<uint8_t>> got = d.Read("f", kMaxSize + 1);
    if (!got.ok()) {
      Fail(when + ": " + got.error().Message());
    } else if (*got != model) {
      Fail(when + ": the bytes differ");
    }
  }

  void Fail(std::string why) {
    if (failure.empty()) failure = std::move(why);
  }
};

struct Case {
  const char* name;
  // Arms the failure for the coming sync.
  std::function<void(FlakyBlockServer&, FolderDevice&)> arm;
  // Once the file is readied, after the changes that land during the
  // sync, ends the sync's context; or does so at its first block put,
  // with a clean cache too small to keep the blocks the sync put.
  bool cancelDuringSync;
  bool cancelAtFirstPut = false;
  // Once the file is readied: the server's reads fail, and the clean
  // cache keeps nothing, so that replaying a change needs a read.
  bool readsFail = false;
};

// Runs rounds of changes before and during a sync the case makes fail, then
// a good sync, checking the file after each.
void ChangeFileAcrossFailedSyncs(const std::vector<Case>& cases) {
  constexpr int kRounds = 10;
  uint64_t seed = 0;
  for (const Case& c : cases) {
    for (int64_t leafBytes : {int64_t{4096}, int64_t{64 * 1024}}) {
      ++seed;
      SCOPED_TRACE(std::string(c.name) + ", leaves of " + std::to_string(leafBytes) + ", seed " + std::to_string(seed));
      auto server = std::make_shared<FlakyBlockServer>();
      FolderDevice a(server, leafBytes);
      base::Result<std::shared_ptr<Node>> node = a.StartWithSyncedFile("f");
      ASSERT_TRUE(node.ok());
      WrittenFile file{a, *node, std::mt19937_64(seed)};
      folderBlockOps& blocks = static_cast<fboBlockStateAdapter&>(a.fbo->blocks()).blocks();
      for (int round = 0; round < kRounds && file.failure.empty(); ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 4; ++i) file.Change();
        // Not a structured binding: the hooks capture it.
        std::pair<base::Context, base::CancelFunc> scope = BackgroundContextWithCancellationDelayer().WithCancel();
        const base::Context& ctx = scope.first;
        const base::CancelFunc& cancel = scope.second;
        bool ran = false;
        blocks.afterSyncReadyForTest = [&] {
          if (std::exchange(ran, true)) return;
          const int during = static_cast<int>(file.Uniform(1, 8));
          for (int i = 0; i < during; ++i) file.Change();
          if (c.cancelDuringSync) cancel();
          if (c.readsFail) {
            a.env.config->BlockCache()->SetCleanBytesCapacity(1);
            server->FailGets(base::NewError("connection reset"));
          }
          if (c.cancelAtFirstPut) {
            a.env.config->BlockCache()->SetCleanBytesCapacity(1);
            server->beforePut = [&] { cancel(); };
          }
        };
        c.arm(*server, a);
        const base::Error first = a.fbo->SyncAll(ctx, a.fbo->folderBranch());
        server->FailNext(0, base::Error());
        server->FailGets(base::Error());
        a.env.config->BlockCache()->SetCleanBytesCapacity(1 << 24);
        a.mdops->calls.FailWith("Put", base::Error());
        file.Check(std::string("after the first sync (") + (first ? first.Message() : "ok") + ")");
        const base::Error next = a.SyncAll();
        if (next) file.Fail("the next sync: " + next.Message());
        // A cancelled sync goes on detached, and the next waits for it: only
        // then are the hooks no longer running.
        blocks.afterSyncReadyForTest = nullptr;
        server->beforePut = nullptr;
        file.Check("after the next sync");
        base::Result<std::vector<std::string>> dirty = a.DirtyPaths();
        if (!dirty.ok() || !dirty->empty()) file.Fail("the file stays dirty after the next sync");
      }
      ASSERT_EQ(file.failure, "");
      FolderDevice b(server, leafBytes);
      ASSERT_FALSE(b.SetHead(a.Head()));
      base::Result<std::vector<uint8_t>> got = b.Read("f", kMaxSize + 1);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, file.model);
    }
  }
}

TEST(SyncFailureReplayTest, ChangesDuringAFailedSyncKeepTheFileAsWritten) {
  ChangeFileAcrossFailedSyncs({
      {"a block put refused for good",
       [](FlakyBlockServer& s, FolderDevice&) { s.FailNext(1, base::NewError("disk full")); }, false},
      {"a block put refused, retried at once",
       [](FlakyBlockServer& s, FolderDevice&) { s.FailNext(1, tarnblock::BServerErrorBlockNonExistent("gone")); },
       false},
      {"a metadata put failing",
       [](FlakyBlockServer&, FolderDevice& d) { d.mdops->calls.FailWith("Put", base::NewError("connection reset")); },
       false},
      {"the sync's context cancelled while it runs", [](FlakyBlockServer&, FolderDevice&) {}, true},
      {"the sync's context cancelled once its puts started", [](FlakyBlockServer&, FolderDevice&) {}, false, true},
  });
}

TEST(SyncFailureReplayTest, ChangesDuringASyncWhoseReplayCannotReadKeepTheFileAsWritten) {
  ChangeFileAcrossFailedSyncs({
      {"the block server's reads failing once the file is readied", [](FlakyBlockServer&, FolderDevice&) {}, false,
       false, true},
  });
}

// A change made while the file's sync ran, replayed after it.
struct Change {
  bool truncate;
  // The write's offset, or the truncate's size.
  uint64_t at;
  uint64_t len = 0;
};

void Apply(const Change& c, std::vector<uint8_t>& model, uint8_t fill) {
  if (c.truncate) {
    model.resize(c.at, 0);
    return;
  }
  if (c.at + c.len > model.size()) model.resize(c.at + c.len, 0);
  std::fill_n(model.begin() + static_cast<ptrdiff_t>(c.at), c.len, fill);
}

base::Error Make(FolderDevice& d, const std::shared_ptr<Node>& file, const Change& c, uint8_t fill) {
  if (c.truncate) return d.fbo->Truncate(kCtx, file, c.at);
  return d.fbo->Write(kCtx, file, std::vector<uint8_t>(c.len, fill), static_cast<int64_t>(c.at));
}

// The size and bytes the engine answers for the file, by stat, listing and
// read.
::testing::AssertionResult HoldsAsWritten(FolderDevice& d, const std::shared_ptr<Node>& file,
                                          const std::vector<uint8_t>& model) {
  base::Result<EntryInfo> ei = d.fbo->Stat(kCtx, file);
  if (!ei.ok()) return ::testing::AssertionFailure() << "stat: " << ei.error().Message();
  if (ei->Size != model.size()) return ::testing::AssertionFailure() << "stat says " << ei->Size;
  base::Result<folderBranchOps::rootNode> root = d.fbo->getRootNode(kCtx);
  if (!root.ok()) return ::testing::AssertionFailure() << root.error().Message();
  base::Result<std::map<std::string, EntryInfo>> listed = d.fbo->GetDirChildren(kCtx, root->node);
  if (!listed.ok()) return ::testing::AssertionFailure() << "listing: " << listed.error().Message();
  auto entry = listed->find("f");
  if (entry == listed->end()) return ::testing::AssertionFailure() << "not listed";
  if (entry->second.Size != model.size()) return ::testing::AssertionFailure() << "listed as " << entry->second.Size;
  std::vector<uint8_t> got(model.size() + 1);
  base::Result<int64_t> n = d.fbo->Read(kCtx, file, got, 0);
  if (!n.ok()) return ::testing::AssertionFailure() << "read: " << n.error().Message();
  got.resize(static_cast<size_t>(*n));
  if (got != model) return ::testing::AssertionFailure() << "reads " << got.size() << " other bytes";
  return ::testing::AssertionSuccess();
}

// The file's leaves hold 4096 bytes. Leaf 0 is written before the sync, so
// the sync puts it anew and its replays read it well; leaf 5 keeps the block
// it had, which the server cannot read from the sync's first put on, so the
// first replayed change that needs it fails, and the later ones wait too.
// Whatever first uses the file afterwards replays them: while the server's
// reads fail it fails, and once they work it sees the whole file, as does
// everything after it, the next sync included. A resolution's copy of the
// file is such a use too.
TEST(SyncFailureReplayTest, AChangeWhoseReplayFailsIsReplayedWhenTheFileIsNextUsed) {
  constexpr uint64_t kLeaf = 4096;
  enum class Next { read, stat, lookup, list, write, sync, remove, copy };
  struct Case {
    const char* name;
    std::vector<Change> during;
    // The changes the failed replay keeps.
    size_t kept;
    Next next;
  } cases[] = {
      {"the first change fails, then a read",
       {{false, 5 * kLeaf + 10, 50}, {false, 20, 30}, {false, 8 * kLeaf, 5000}},
       3,
       Next::read},
      {"a middle write fails, then a write",
       {{false, 20, 30}, {false, 5 * kLeaf + 10, 50}, {false, 100, 10}},
       2,
       Next::write},
      {"a middle truncate fails, then a stat",
       {{false, 20, 30}, {true, 5 * kLeaf + 100}, {false, 30, 10}},
       2,
       Next::stat},
      {"the last change, a truncate, fails, then a sync",
       {{false, 20, 30}, {false, 200, 100}, {true, 5 * kLeaf + 100}},
       1,
       Next::sync},
      {"the first change, a truncate, fails, then a lookup",
       {{true, 5 * kLeaf + 100}, {false, 20, 30}},
       2,
       Next::lookup},
      {"the last change, a write, fails, then a listing", {{false, 20, 30}, {false, 5 * kLeaf + 7, 40}}, 1, Next::list},
      {"a middle change fails, then the file is removed",
       {{false, 20, 30}, {true, 5 * kLeaf + 100}, {false, 30, 10}},
       2,
       Next::remove},
      {"a middle write fails, then a resolution copies the file",
       {{false, 20, 30}, {false, 5 * kLeaf + 10, 50}, {true, 6 * kLeaf}},
       2,
       Next::copy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_shared<FlakyBlockServer>();
    std::vector<uint8_t> model(8 * kLeaf, 1);
    ImmutableRootMetadataPtr head;
    {
      FolderDevice writer(server, kLeaf);
      ASSERT_FALSE(writer.StartWithEmptyFiles({"f"}));
      ASSERT_FALSE(writer.Write("f", model, 0));
      ASSERT_FALSE(writer.SyncAll());
      head = writer.Head();
    }
    // A device that never read leaf 5, so its clean cache has none of it.
    FolderDevice a(server, kLeaf);
    ASSERT_FALSE(a.SetHead(head));
    base::Result<std::shared_ptr<Node>> file = a.File("f");
    ASSERT_TRUE(file.ok()) << file.error().Message();
    uint8_t fill = 2;
    ASSERT_FALSE(Make(a, *file, {false, 0, 10}, fill));
    Apply({false, 0, 10}, model, fill);

    folderBlockOps& blocks = static_cast<fboBlockStateAdapter&>(a.fbo->blocks()).blocks();
    bool ran = false;
    blocks.afterSyncReadyForTest = [&] {
      if (std::exchange(ran, true)) return;
      // The clean cache takes nothing from here on: neither what the
      // changes read nor what the sync puts.
      a.env.config->BlockCache()->SetCleanBytesCapacity(1);
      for (const Change& change : c.during) {
        ++fill;
        EXPECT_FALSE(Make(a, *file, change, fill));
        Apply(change, model, fill);
      }
    };
    // From the sync's first put: what it reads before, such as the file's
    // parent, it reads well.
    std::once_flag armed;
    server->beforePut = [&] {
      std::call_once(armed, [&] { server->FailGetsOfOlderBlocks(base::NewError("connection reset")); });
    };
    const base::Error first = a.SyncAll();
    blocks.afterSyncReadyForTest = nullptr;
    server->beforePut = nullptr;
    EXPECT_TRUE(first) << "a replay that failed is not a success";
    ASSERT_EQ(blocks.keptReplaysForTest().size(), 1u);
    EXPECT_EQ(blocks.keptReplaysForTest().begin()->second.size(), c.kept);

    const Change more{false, 40, 10};
    auto next = [&]() -> base::Error {
      switch (c.next) {
        case Next::read: {
          std::vector<uint8_t> buf(10);
          return a.fbo->Read(kCtx, *file, buf, 0).error();
        }
        case Next::stat:
          return a.fbo->Stat(kCtx, *file).error();
        case Next::lookup: {
          base::Result<folderBranchOps::rootNode> root = a.fbo->getRootNode(kCtx);
          return root.ok() ? a.fbo->Lookup(kCtx, root->node, "f").error() : root.error();
        }
        case Next::list: {
          base::Result<folderBranchOps::rootNode> root = a.fbo->getRootNode(kCtx);
          return root.ok() ? a.fbo->GetDirChildren(kCtx, root->node).error() : root.error();
        }
        case Next::write:
          return Make(a, *file, more, 100);
        case Next::sync:
          return a.SyncAll();
        case Next::remove: {
          base::Result<folderBranchOps::rootNode> root = a.fbo->getRootNode(kCtx);
          return root.ok() ? a.fbo->RemoveEntry(kCtx, root->node, "f") : root.error();
        }
        case Next::copy: {
          lockState l = makeFboLockState();
          return blocks
              .DeepCopyFile(kCtx, &l, a.Head(), a.fbo->nodeCache()->PathFromNode(**file),
                            std::make_shared<simpleDirtyBlockCache>(), a.env.config->DataVersion())
              .error();
        }
      }
      return base::NewError("no such step");
    };
    // A removal needs none of the changes; everything else needs them all.
    const bool removes = c.next == Next::remove;
    if (removes) {
      ASSERT_FALSE(next());
    } else {
      EXPECT_TRUE(next()) << "the file cannot be used as written while its changes cannot be replayed";
    }
    server->FailGetsOfOlderBlocks(base::Error());
    a.env.config->BlockCache()->SetCleanBytesCapacity(1 << 24);
    if (!removes) {
      ASSERT_FALSE(next());
      if (c.next == Next::write) Apply(more, model, 100);
      EXPECT_TRUE(HoldsAsWritten(a, *file, model));
      ASSERT_FALSE(Make(a, *file, more, 101));
      Apply(more, model, 101);
      EXPECT_TRUE(HoldsAsWritten(a, *file, model));
    }
    base::Error last = a.SyncAll();
    ASSERT_FALSE(last) << last.Message();
    EXPECT_TRUE(blocks.keptReplaysForTest().empty());
    const base::Error left = a.CheckNothingDirty();
    EXPECT_FALSE(left) << left.Message();

    FolderDevice b(server, kLeaf);
    ASSERT_FALSE(b.SetHead(a.Head()));
    base::Result<std::vector<uint8_t>> got = b.Read("f", model.size() + 1);
    if (removes) {
      EXPECT_FALSE(got.ok()) << "the file was removed";
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, model);
  }
}

}  // namespace
}  // namespace libtarn
