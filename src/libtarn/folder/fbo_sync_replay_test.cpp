// A change to a file while a sync writes it out is replayed after the sync
// and leaves the file dirty under its new pointer. The sync's clean-up of
// the file's cached attribute change or rename must not take it off the
// dirty list: its node would then be forgotten once nobody holds it, no
// later sync would see the file, and its bytes would stay dirty for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/folder/fbo_block_state_adapter.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/folder_device.h"
#include "libtarn/folderblocks/folder_block_ops.h"

namespace libtarn {
namespace {

using testing::FolderDevice;

using base::testing::kCtx;

// Directory changes cached for the file "t"; each gives the file's name
// after it.
std::string SetTimeOfT(FolderDevice& d) {
  base::Result<std::shared_ptr<Node>> t = d.File("t");
  EXPECT_TRUE(t.ok());
  if (t.ok()) {
    EXPECT_FALSE(d.fbo->SetMtime(kCtx, *t, base::Time::FromUnix(1000)));
  }
  return "t";
}

std::string RenameTToU(FolderDevice& d) {
  base::Result<folderBranchOps::rootNode> root = d.fbo->getRootNode(kCtx);
  EXPECT_TRUE(root.ok());
  if (root.ok()) {
    EXPECT_FALSE(d.fbo->Rename(BackgroundContextWithCancellationDelayer(), root->node, "t", root->node, "u"));
  }
  return "u";
}

TEST(SyncReplayTest, AFileChangedDuringItsSyncIsSyncedByTheNext) {
  struct Case {
    const char* name;
    // The directory change cached for the file before the sync, if any;
    // gives the file's name after it.
    std::function<std::string(FolderDevice&)> cachedChange;
  } cases[] = {
      {"no cached change", [](FolderDevice&) { return std::string("t"); }},
      {"mtime set", SetTimeOfT},
      {"renamed", RenameTToU},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_shared<BlockServerMemory>(logger::NewNull());
    FolderDevice a(server);
    ASSERT_FALSE(a.StartWithEmptyFiles({"t"}));
    // A first revision of the device's own, so that the head has ops.
    ASSERT_FALSE(a.Write("t", std::vector<uint8_t>(5, 1), 0));
    ASSERT_FALSE(a.SyncAll());
    const std::string name = c.cachedChange(a);
    ASSERT_FALSE(a.Write(name, std::vector<uint8_t>(100000, 2), 0));

    // The truncate lands while the sync writes the file out. The test
    // keeps no node of the file, as a closed handle keeps none.
    folderBlockOps& blocks = static_cast<fboBlockStateAdapter&>(a.fbo->blocks()).blocks();
    base::Error during = base::NewError("no truncate");
    bool truncated = false;
    blocks.afterSyncReadyForTest = [&] {
      if (std::exchange(truncated, true)) return;
      base::Result<std::shared_ptr<Node>> file = a.File(name);
      during = file.ok() ? a.fbo->Truncate(kCtx, *file, 10) : file.error();
    };
    ASSERT_FALSE(a.SyncAll());
    blocks.afterSyncReadyForTest = nullptr;
    ASSERT_FALSE(during) << during.Message();
    base::Result<std::vector<std::string>> dirty = a.DirtyPaths();
    ASSERT_TRUE(dirty.ok());
    EXPECT_EQ(dirty->size(), 1u) << "the replayed truncate keeps the file dirty";

    ASSERT_FALSE(a.SyncAll());
    const base::Error left = a.CheckNothingDirty();
    EXPECT_FALSE(left) << left.Message();
    FolderDevice b(server);
    ASSERT_FALSE(b.SetHead(a.Head()));
    base::Result<std::vector<uint8_t>> got = b.Read(name, 200000);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    ASSERT_EQ(got->size(), 10u);
    EXPECT_EQ(*got, std::vector<uint8_t>(10, 2));
  }
}

// A clean file whose attribute change or rename is cached, changed while
// the revision of that change is put: the file's sync is not part of that
// revision, so its change stays dirty under the pointer the file keeps, and
// the clean-up of the cached change must leave the file's new entry alone.
// Otherwise the file reads with the size the synced entry gives, as it was
// before the change.
TEST(SyncReplayTest, AChangeWhileACachedAttributeChangeIsPutStaysInTheFile) {
  struct Change {
    const char* name;
    std::function<base::Error(FolderDevice&, const std::shared_ptr<Node>&)> apply;
    std::vector<uint8_t> after;  // the file's bytes after it
  };
  const Change changes[] = {
      {"truncate down", [](FolderDevice& d, const std::shared_ptr<Node>& f) { return d.fbo->Truncate(kCtx, f, 10); },
       std::vector<uint8_t>(10, 2)},
      {"truncate up",
       [](FolderDevice& d, const std::shared_ptr<Node>& f) { return d.fbo->Truncate(kCtx, f, 100010); },
       [] {
         std::vector<uint8_t> v(100010, 0);
         std::fill(v.begin(), v.begin() + 100000, 2);
         return v;
       }()},
      {"write past the end",
       [](FolderDevice& d, const std::shared_ptr<Node>& f) {
         return d.fbo->Write(kCtx, f, std::vector<uint8_t>(30000, 3), 120000);
       },
       [] {
         std::vector<uint8_t> v(150000, 2);
         std::fill(v.begin() + 100000, v.begin() + 120000, 0);
         std::fill(v.begin() + 120000, v.end(), 3);
         return v;
       }()},
  };
  struct Cached {
    const char* name;
    // Caches the change; gives the file's name after it.
    std::function<std::string(FolderDevice&)> make;
  } cachedChanges[] = {
      {"mtime set", SetTimeOfT},
      {"renamed", RenameTToU},
  };
  for (const Cached& cached : cachedChanges) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(cached.name) + ", " + change.name);
      auto server = std::make_shared<BlockServerMemory>(logger::NewNull());
      FolderDevice a(server);
      ASSERT_FALSE(a.StartWithEmptyFiles({"t"}));
      ASSERT_FALSE(a.Write("t", std::vector<uint8_t>(100000, 2), 0));
      ASSERT_FALSE(a.SyncAll());
      const std::string name = cached.make(a);
      base::Result<std::shared_ptr<Node>> file = a.File(name);
      ASSERT_TRUE(file.ok());

      base::Error during = base::NewError("no change");
      bool changed = false;
      a.mdops->beforePutForTest = [&] {
        if (!std::exchange(changed, true)) during = change.apply(a, *file);
      };
      ASSERT_FALSE(a.SyncAll());
      a.mdops->beforePutForTest = nullptr;
      ASSERT_FALSE(during) << during.Message();
      base::Result<EntryInfo> ei = a.fbo->Stat(kCtx, *file);
      ASSERT_TRUE(ei.ok()) << ei.error().Message();
      EXPECT_EQ(ei->Size, change.after.size()) << "after the sync";
      base::Result<std::vector<uint8_t>> got = a.Read(name, 200000);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, change.after) << "after the sync";

      ASSERT_FALSE(a.SyncAll());
      const base::Error left = a.CheckNothingDirty();
      EXPECT_FALSE(left) << left.Message();
      FolderDevice b(server);
      ASSERT_FALSE(b.SetHead(a.Head()));
      got = b.Read(name, 200000);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, change.after) << "on another device";
    }
  }
}

// A seeded mix of writes (into the file, at its end, past it) and truncates
// (down and up, past the zero-filled reach) on a file of many leaves, some
// while a sync writes it out and is replayed after it, others between the
// syncs: after every change and every sync the file's size is what was
// written, and its bytes too, here and on a device that takes the head.
// The changes made during a sync land either once the file's blocks are
// readied or while the revision is put. In some runs each truncate between
// syncs also sets the file's modification time, as a truncate through the
// mount does, so that the syncs carry attribute changes whose clean-up meets
// the replayed changes.
TEST(SyncReplayTest, ChangesDuringAndBetweenSyncsKeepTheFileAsWritten) {
  enum class During { kBlocksReadied, kRevisionPut };
  struct Case {
    const char* name;
    int64_t leafBytes;
    uint64_t seed;
    int changesDuringSync;
    During during;
    bool mtimeAfterTruncate;
  } cases[] = {
      {"small leaves, one change per sync", 4096, 1, 1, During::kBlocksReadied, false},
      {"small leaves, many changes per sync", 4096, 2, 12, During::kBlocksReadied, false},
      {"default leaves, one change per sync", 64 * 1024, 3, 1, During::kBlocksReadied, false},
      {"default leaves, many changes per sync", 64 * 1024, 4, 12, During::kBlocksReadied, false},
      {"small leaves, changes while the revision is put", 4096, 5, 6, During::kRevisionPut, false},
      {"default leaves, changes while the revision is put", 64 * 1024, 6, 6, During::kRevisionPut, false},
      {"small leaves, truncates set times", 4096, 7, 6, During::kBlocksReadied, true},
      {"default leaves, truncates set times", 64 * 1024, 8, 6, During::kBlocksReadied, true},
      {"default leaves, truncates set times, changes while the revision is put", 64 * 1024, 9, 6,
       During::kRevisionPut, true},
  };
  constexpr uint64_t kMaxSize = 256 * 1024;
  constexpr int kRounds = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_shared<BlockServerMemory>(logger::NewNull());
    FolderDevice a(server, c.leafBytes);
    ASSERT_FALSE(a.StartWithEmptyFiles({"f"}));
    // A revision of the device's own first, which gives the file's pointer
    // its type.
    ASSERT_FALSE(a.Write("f", std::vector<uint8_t>(1, 1), 0));
    ASSERT_FALSE(a.SyncAll());
    base::Result<std::shared_ptr<Node>> file = a.File("f");
    ASSERT_TRUE(file.ok());
    std::vector<uint8_t> model(1, 1);
    std::mt19937_64 rng(c.seed);
    auto uniform = [&](uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng); };
    std::string failure;
    int changes = 0;
    // One change, checked by the size the engine reports right after it.
    // A sync holds the writer lock that an attribute change takes, so the
    // changes during a sync set no times.
    auto change = [&](bool setsTimes) {
      ++changes;
      base::Error err;
      std::string what;
      if (uniform(0, 2) != 0) {
        const uint64_t where = uniform(0, 2);
        const uint64_t off = where == 0   ? std::min<uint64_t>(model.size() + uniform(0, 64 * 1024), kMaxSize - 1)
                             : where == 1 ? std::min<uint64_t>(model.size(), kMaxSize - 1)
                                          : uniform(0, kMaxSize - 1);
        const uint64_t len = std::min<uint64_t>(uniform(1, 64 * 1024), kMaxSize - off);
        std::vector<uint8_t> data(len, static_cast<uint8_t>(changes % 251 + 1));
        what = "write at " + std::to_string(off) + " of " + std::to_string(len);
        err = a.fbo->Write(kCtx, *file, data, static_cast<int64_t>(off));
        if (off + len > model.size()) model.resize(off + len, 0);
        std::copy(data.begin(), data.end(), model.begin() + static_cast<ptrdiff_t>(off));
      } else {
        const uint64_t to = uniform(0, 1) == 0 ? uniform(0, model.size()) : uniform(model.size(), kMaxSize);
        what = "truncate from " + std::to_string(model.size()) + " to " + std::to_string(to);
        err = a.fbo->Truncate(kCtx, *file, to);
        model.resize(to, 0);
        if (!err && setsTimes && c.mtimeAfterTruncate) {
          err = a.fbo->SetMtime(kCtx, *file, base::Time::FromUnix(1000 + changes));
        }
      }
      if (err) {
        failure = what + ": " + err.Message();
        return;
      }
      base::Result<EntryInfo> ei = a.fbo->Stat(kCtx, *file);
      if (!ei.ok() || ei->Size != model.size()) {
        failure = what + ": size " + (ei.ok() ? std::to_string(ei->Size) : ei.error().Message()) + ", want " +
                  std::to_string(model.size());
      }
    };
    folderBlockOps& blocks = static_cast<fboBlockStateAdapter&>(a.fbo->blocks()).blocks();
    std::function<void()>& hook =
        c.during == During::kBlocksReadied ? blocks.afterSyncReadyForTest : a.mdops->beforePutForTest;
    for (int round = 0; round < kRounds && failure.empty(); ++round) {
      SCOPED_TRACE(round);
      for (int i = 0; i < 3 && failure.empty(); ++i) change(true);
      bool ran = false;
      hook = [&] {
        if (std::exchange(ran, true)) return;
        for (int i = 0; i < c.changesDuringSync && failure.empty(); ++i) change(false);
      };
      base::Error synced = a.SyncAll();
      hook = nullptr;
      if (synced) ADD_FAILURE() << "sync: " << synced.Message();
      ASSERT_EQ(failure, "");
      base::Result<EntryInfo> ei = a.fbo->Stat(kCtx, *file);
      ASSERT_TRUE(ei.ok()) << ei.error().Message();
      ASSERT_EQ(ei->Size, model.size()) << "after the sync";
      base::Result<std::vector<uint8_t>> got = a.Read("f", kMaxSize + 1);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      ASSERT_EQ(*got, model) << "after the sync";
    }
    ASSERT_EQ(failure, "");
    ASSERT_FALSE(a.SyncAll());
    FolderDevice b(server, c.leafBytes);
    ASSERT_FALSE(b.SetHead(a.Head()));
    base::Result<std::vector<uint8_t>> got = b.Read("f", kMaxSize + 1);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, model);
  }
}

}  // namespace
}  // namespace libtarn
