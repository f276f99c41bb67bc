// A sync that fails part-way, at each point it can fail, while writes,
// truncates down and up and stats go on: the file's size, by stat and by the
// entry its parent's lookup gives, is the size last written after every
// change and after every sync, never one an earlier sync captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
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

// The file's size after each change, as the writer means it, against what
// the engine answers; the first wrong answer is kept.
class SizedFile {
 public:
  SizedFile(FolderDevice& d, std::shared_ptr<Node> node, uint64_t maxSize, uint64_t seed)
      : d_(d), node_(std::move(node)), maxSize_(maxSize), rng_(seed) {}

  // A write at the end, inside or past it; a truncate down, to where an
  // earlier write ended, or up, by a little or past a zero fill; or a stat.
  void Change() {
    ++changes_;
    base::Error err;
    std::string what;
    const uint64_t kind = Uniform(0, 9);
    if (kind < 4) {
      const uint64_t off = kind == 0 ? std::min(size_, maxSize_ - 1) : Uniform(0, maxSize_ - 1);
      const uint64_t len = std::min<uint64_t>(Uniform(1, maxSize_ / 4), maxSize_ - off);
      what = "write at " + std::to_string(off) + " of " + std::to_string(len);
      err = d_.fbo->Write(kCtx, node_, std::vector<uint8_t>(len, static_cast<uint8_t>(changes_ % 251 + 1)),
                          static_cast<int64_t>(off));
      size_ = std::max(size_, off + len);
      ends_.push_back(off + len);
    } else if (kind < 9) {
      uint64_t to = 0;
      if (kind < 6) {
        to = Uniform(0, size_);
      } else if (kind < 8 && !ends_.empty()) {
        to = ends_[Uniform(0, ends_.size() - 1)];
      } else {
        to = Uniform(size_, maxSize_);
      }
      what = "truncate from " + std::to_string(size_) + " to " + std::to_string(to);
      err = d_.fbo->Truncate(kCtx, node_, to);
      size_ = to;
    } else {
      what = "stat";
    }
    if (err) {
      Fail(what + ": " + err.Message());
      return;
    }
    Check("change " + std::to_string(changes_) + ", " + what);
  }

  void Check(const std::string& when) {
    base::Result<EntryInfo> ei = d_.fbo->Stat(kCtx, node_);
    if (!ei.ok() || ei->Size != size_) {
      Fail(when + ": stat says " + (ei.ok() ? std::to_string(ei->Size) : ei.error().Message()) + ", want " +
           std::to_string(size_));
      return;
    }
    base::Result<folderBranchOps::rootNode> root = d_.fbo->getRootNode(kCtx);
    if (!root.ok()) return Fail(when + ": " + root.error().Message());
    base::Result<folderBranchOps::lookupResult> found = d_.fbo->Lookup(kCtx, root->node, "f");
    if (!found.ok() || found->entry.Size != size_) {
      Fail(when + ": the lookup says " + (found.ok() ? std::to_string(found->entry.Size) : found.error().Message()) +
           ", want " + std::to_string(size_));
    }
  }

  void Fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
  }

  uint64_t Uniform(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }
  const std::string& failure() const { return failure_; }
  uint64_t size() const { return size_; }

 private:
  FolderDevice& d_;
  std::shared_ptr<Node> node_;
  uint64_t maxSize_;
  std::mt19937_64 rng_;
  uint64_t size_ = 1;
  // Where recent writes ended: a truncate there may meet a block's end.
  std::vector<uint64_t> ends_;
  int changes_ = 0;
  std::string failure_;
};

// What makes the coming sync fail, given the server, the device and the
// sync's cancel.
using Arm = std::function<void(FlakyBlockServer&, FolderDevice&, const base::CancelFunc&)>;

struct FailurePoint {
  const char* name;
  Arm arm;
  // Ends the sync's context once its file is readied, before any put.
  bool cancelOnceReadied = false;
};

// Fails the put numbered `n` from 1 of the coming sync.
Arm FailPut(int n, base::Error err) {
  return [n, err](FlakyBlockServer& s, FolderDevice&, const base::CancelFunc&) {
    auto puts = std::make_shared<std::atomic<int>>(0);
    s.beforePut = [&s, puts, n, err] {
      if (puts->fetch_add(1) + 1 == n) s.FailNext(1, err);
    };
  };
}

TEST(SyncFailureSizeTest, TheSizeIsTheLastWrittenAcrossSyncsFailingAtEachPoint) {
  const FailurePoint points[] = {
      {"the context ends before the puts", [](FlakyBlockServer&, FolderDevice&, const base::CancelFunc&) {}, true},
      {"the first block put refused", FailPut(1, base::NewError("disk full"))},
      {"a block put refused between puts", FailPut(2, base::NewError("disk full"))},
      {"a block put refused as gone, which is retried", FailPut(2, tarnblock::BServerErrorBlockNonExistent("gone"))},
      {"the context ends between puts",
       [](FlakyBlockServer& s, FolderDevice&, const base::CancelFunc& cancel) {
         auto puts = std::make_shared<std::atomic<int>>(0);
         s.beforePut = [puts, cancel] {
           if (puts->fetch_add(1) == 1) cancel();
         };
       }},
      {"the metadata put refused",
       [](FlakyBlockServer&, FolderDevice& d, const base::CancelFunc&) {
         d.mdops->calls.FailWith("Put", base::NewError("connection timed out"));
       }},
      {"the context ends at the metadata put, which lands",
       [](FlakyBlockServer&, FolderDevice& d, const base::CancelFunc& cancel) {
         d.mdops->beforePutForTest = [cancel] { cancel(); };
       }},
  };
  constexpr int kRounds = 8;
  // TARN_SYNC_FAILURE_SEED moves the runs to other seeds, for a search
  // beyond the fixed ones.
  const char* firstSeed = std::getenv("TARN_SYNC_FAILURE_SEED");
  uint64_t seed = firstSeed != nullptr ? std::strtoull(firstSeed, nullptr, 10) : 0;
  for (const FailurePoint& p : points) {
    // Small leaves, and those of the mount, with files that need several.
    for (int64_t leafBytes : {int64_t{4096}, int64_t{512 * 1024}}) {
      ++seed;
      const uint64_t maxSize = leafBytes == 4096 ? 64 * 1024 : 1536 * 1024;
      SCOPED_TRACE(std::string(p.name) + ", leaves of " + std::to_string(leafBytes) + ", seed " +
                   std::to_string(seed));
      auto server = std::make_shared<FlakyBlockServer>();
      FolderDevice a(server, leafBytes);
      base::Result<std::shared_ptr<Node>> node = a.StartWithSyncedFile("f");
      ASSERT_TRUE(node.ok());
      SizedFile file(a, *node, maxSize, seed);
      folderBlockOps& blocks = static_cast<fboBlockStateAdapter&>(a.fbo->blocks()).blocks();
      for (int round = 0; round < kRounds && file.failure().empty(); ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 6; ++i) file.Change();
        // Not a structured binding: the hooks capture it.
        std::pair<base::Context, base::CancelFunc> scope = BackgroundContextWithCancellationDelayer().WithCancel();
        const base::CancelFunc cancel = scope.second;
        bool ran = false;
        blocks.afterSyncReadyForTest = [&] {
          if (std::exchange(ran, true)) return;
          const int during = static_cast<int>(file.Uniform(1, 8));
          for (int i = 0; i < during; ++i) file.Change();
          if (p.cancelOnceReadied) cancel();
        };
        p.arm(*server, a, cancel);
        const base::Error failed = a.fbo->SyncAll(scope.first, a.fbo->folderBranch());
        server->FailNext(0, base::Error());
        a.mdops->calls.FailWith("Put", base::Error());
        a.mdops->beforePutForTest = nullptr;
        file.Check(std::string("after the failing sync (") + (failed ? failed.Message() : "ok") + ")");
        for (int i = 0; i < 6; ++i) file.Change();
        const base::Error next = a.SyncAll();
        if (next) file.Fail("the next sync: " + next.Message());
        // A cancelled sync goes on detached, and the next waits for it: only
        // then are the hooks no longer running.
        blocks.afterSyncReadyForTest = nullptr;
        server->beforePut = nullptr;
        file.Check("after the next sync");
        for (int i = 0; i < 3; ++i) file.Change();
        if (base::Error again = a.SyncAll()) file.Fail("a later sync: " + again.Message());
        file.Check("after a later sync");
      }
      ASSERT_EQ(file.failure(), "");
      FolderDevice b(server, leafBytes);
      ASSERT_FALSE(b.SetHead(a.Head()));
      base::Result<std::vector<uint8_t>> got = b.Read("f", maxSize + 1);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->size(), file.size());
    }
  }
}

}  // namespace
}  // namespace libtarn
