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

TEST(SyncReplayTest, AFileChangedDuringItsSyncIsSyncedByTheNext) {
  struct Case {
    const char* name;
    // The directory change cached for the file before the sync, if any;
    // gives the file's name after it.
    std::function<std::string(FolderDevice&)> cachedChange;
  } cases[] = {
      {"no cached change", [](FolderDevice&) { return std::string("t"); }},
      {"mtime set",
       [](FolderDevice& d) {
         base::Result<std::shared_ptr<Node>> t = d.File("t");
         EXPECT_TRUE(t.ok());
         if (t.ok()) {
           EXPECT_FALSE(d.fbo->SetMtime(kCtx, *t, base::Time::FromUnix(1000)));
         }
         return std::string("t");
       }},
      {"renamed",
       [](FolderDevice& d) {
         base::Result<folderBranchOps::rootNode> root = d.fbo->getRootNode(kCtx);
         EXPECT_TRUE(root.ok());
         if (root.ok()) {
           EXPECT_FALSE(d.fbo->Rename(BackgroundContextWithCancellationDelayer(), root->node, "t", root->node, "u"));
         }
         return std::string("u");
       }},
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

// A seeded mix of writes (into the file, at its end, past it) and truncates
// (down and up, past the zero-filled reach) on a file of many leaves, some
// while a sync writes it out and is replayed after it, others between the
// syncs: after every change and every sync the file's size is what was
// written, and its bytes too, here and on a device that takes the head.
TEST(SyncReplayTest, ChangesDuringAndBetweenSyncsKeepTheFileAsWritten) {
  struct Case {
    const char* name;
    int64_t leafBytes;
    uint64_t seed;
    int changesDuringSync;
  } cases[] = {
      {"small leaves, one change per sync", 4096, 1, 1},
      {"small leaves, many changes per sync", 4096, 2, 12},
      {"default leaves, one change per sync", 64 * 1024, 3, 1},
      {"default leaves, many changes per sync", 64 * 1024, 4, 12},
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
    auto change = [&]() {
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
    for (int round = 0; round < kRounds && failure.empty(); ++round) {
      SCOPED_TRACE(round);
      for (int i = 0; i < 3 && failure.empty(); ++i) change();
      bool ran = false;
      blocks.afterSyncReadyForTest = [&] {
        if (std::exchange(ran, true)) return;
        for (int i = 0; i < c.changesDuringSync && failure.empty(); ++i) change();
      };
      base::Error synced = a.SyncAll();
      blocks.afterSyncReadyForTest = nullptr;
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
