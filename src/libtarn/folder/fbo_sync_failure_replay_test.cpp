// A sync that fails while writes and truncates land on the file it writes
// out: what the file holds afterwards, by its size and its bytes, is what
// was written, both after the failed attempt and after the next good one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/testing/background.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/folder/fbo_block_state_adapter.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/flaky_block_server.h"
#include "libtarn/folder/testing/folder_device.h"
#include "libtarn/folderblocks/folder_block_ops.h"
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
      ASSERT_FALSE(a.StartWithEmptyFiles({"f"}));
      ASSERT_FALSE(a.Write("f", std::vector<uint8_t>(1, 1), 0));
      ASSERT_FALSE(a.SyncAll());
      base::Result<std::shared_ptr<Node>> node = a.File("f");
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

// Fails: a change replayed after the sync that needs a block read from the
// server fails there, and that change and every later one made during the
// sync are dropped although each returned success; the file keeps its entry
// from the sync's start, so its size stays stale and it stays dirty.
TEST(SyncFailureReplayTest, DISABLED_ChangesDuringASyncWhoseReplayCannotReadKeepTheFileAsWritten) {
  ChangeFileAcrossFailedSyncs({
      {"the block server's reads failing once the file is readied", [](FlakyBlockServer&, FolderDevice&) {}, false,
       false, true},
  });
}

}  // namespace
}  // namespace libtarn
