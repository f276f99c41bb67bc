// One file of the private folder changed for long through the journal, as a
// program on the drive changes it: writes with holes and past the end,
// truncates down and up, reads, times set, and lookups again as a reopen
// makes them, while another thread syncs the folder after every change and
// the journal flushes to the servers behind; in one mix a neighbouring file
// comes and goes meanwhile, so that the syncs carry directory operations
// too. After every change the file's size, by stat and by its folder's
// lookup, and on reads its bytes, are what the changes so far make of it,
// never what an earlier sync or flush saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/journal/server/testing/journal_registry.h"

namespace libtarn {
namespace {

using testing::JournalRegistryTest;

constexpr uint64_t kMaxSize = 256 * 1024;
constexpr uint64_t kMaxIoBytes = 64 * 1024;

// Syncs the folder on a thread of its own after each change it is told of,
// so that syncs overlap the changes that follow.
class Syncer {
 public:
  Syncer(TARNOps& ops, const base::Context& ctx, FolderBranch fb)
      : ops_(ops), ctx_(ctx), fb_(std::move(fb)), thread_([this] { Loop(); }) {}
  ~Syncer() { Stop(); }
  Syncer(const Syncer&) = delete;
  Syncer& operator=(const Syncer&) = delete;

  void Changed() {
    std::lock_guard lock(mu_);
    changed_ = true;
    cv_.notify_one();
  }
  // The first failed sync's message, empty when every sync held.
  std::string Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      cv_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    return failure_;
  }

 private:
  void Loop() {
    for (;;) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return changed_ || stop_; });
        if (stop_) return;
        changed_ = false;
      }
      if (base::Error err = ops_.SyncAll(ctx_, fb_)) {
        failure_ = err.Message();
        return;
      }
    }
  }

  TARNOps& ops_;
  const base::Context& ctx_;
  const FolderBranch fb_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool changed_ = false;
  bool stop_ = false;
  std::string failure_;
  std::thread thread_;
};

// A file "g" made, written, renamed to "h" and every other time removed, over
// and over on a thread of its own until the end.
class Neighbour {
 public:
  Neighbour(TARNOps& ops, const base::Context& ctx, NodePtr root)
      : ops_(ops), ctx_(ctx), root_(std::move(root)), thread_([this] { Loop(); }) {}
  ~Neighbour() { Stop(); }
  Neighbour(const Neighbour&) = delete;
  Neighbour& operator=(const Neighbour&) = delete;

  // The first failure's message, empty when every step held.
  std::string Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return failure_;
  }

 private:
  void Loop() {
    for (int i = 0; !stop_.load() && failure_.empty(); ++i) failure_ = Step(i);
  }
  std::string Step(int i) {
    base::Result<NodeAndEntry> g = ops_.CreateFile(ctx_, root_, "g", false, Excl::Unset);
    if (!g.ok()) return "create: " + g.error().Message();
    const std::vector<uint8_t> data(100 + i % 5000, static_cast<uint8_t>(i));
    if (base::Error err = ops_.Write(ctx_, g->node, data, 0)) return "write: " + err.Message();
    if (base::Error err = ops_.Rename(ctx_, root_, "g", root_, "h")) return "rename: " + err.Message();
    if (i % 2 == 1) return {};
    if (base::Error err = ops_.RemoveEntry(ctx_, root_, "h")) return "remove: " + err.Message();
    return {};
  }

  TARNOps& ops_;
  const base::Context& ctx_;
  const NodePtr root_;
  std::atomic<bool> stop_ = false;
  std::string failure_;
  std::thread thread_;
};

// The file "f" of the folder whose root is `root`, and what it must hold.
class ModelFile {
 public:
  ModelFile(TARNOps& ops, const base::Context& ctx, NodePtr root, NodePtr file, uint64_t seed)
      : ops_(ops), ctx_(ctx), root_(std::move(root)), file_(std::move(file)), rng_(seed) {}

  // One random change or read; what went wrong, empty when it all held.
  // Every 20th looks the file up again first, as a program's reopen does.
  std::string Step(int n) {
    if (n % 20 == 19) {
      base::Result<NodeAndEntry> again = ops_.Lookup(ctx_, root_, "f");
      if (!again.ok()) return "operation " + std::to_string(n) + ", a lookup: " + again.error().Message();
      file_ = again->node;
    }
    const uint64_t kind = Uniform(0, 9);
    std::string what;
    std::string wrong;
    if (kind < 4) {
      wrong = Write(n, what);
    } else if (kind == 9 && Uniform(0, 3) == 0) {
      what = "set the modification time";
      if (base::Error err = ops_.SetMtime(ctx_, file_, std::nullopt)) wrong = err.Message();
    } else if (kind < 7) {
      wrong = Truncate(kind < 6 ? Uniform(0, model_.size()) : Uniform(0, kMaxSize), what);
    } else {
      wrong = Read(what);
    }
    if (wrong.empty()) wrong = CheckSize();
    return wrong.empty() ? wrong : "operation " + std::to_string(n) + ", " + what + ": " + wrong;
  }

 private:
  std::string Write(int n, std::string& what) {
    const uint64_t off = Uniform(0, kMaxSize - 1);
    std::vector<uint8_t> data(std::min(Uniform(1, kMaxIoBytes), kMaxSize - off));
    // Bytes of their own per write, so that a write lost or replayed twice shows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((n * 7 + i) % 251 + 1);
    what = "write at " + std::to_string(off) + " of " + std::to_string(data.size());
    if (base::Error err = ops_.Write(ctx_, file_, data, static_cast<int64_t>(off))) return err.Message();
    if (model_.size() < off + data.size()) model_.resize(off + data.size());
    std::copy(data.begin(), data.end(), model_.begin() + static_cast<int64_t>(off));
    return {};
  }

  std::string Truncate(uint64_t to, std::string& what) {
    what = "truncate from " + std::to_string(model_.size()) + " to " + std::to_string(to);
    if (base::Error err = ops_.Truncate(ctx_, file_, to)) return err.Message();
    model_.resize(to);
    return {};
  }

  std::string Read(std::string& what) {
    const uint64_t off = Uniform(0, kMaxSize - 1);
    const uint64_t len = Uniform(1, kMaxIoBytes);
    std::vector<uint8_t> got(len);
    what = "read at " + std::to_string(off) + " of " + std::to_string(len);
    base::Result<int64_t> n = ops_.Read(ctx_, file_, got, static_cast<int64_t>(off));
    if (!n.ok()) return n.error().Message();
    got.resize(static_cast<size_t>(*n));
    const auto from = model_.begin() + static_cast<int64_t>(std::min<uint64_t>(off, model_.size()));
    const auto to = model_.begin() + static_cast<int64_t>(std::min<uint64_t>(off + len, model_.size()));
    if (got != std::vector<uint8_t>(from, to)) return "the bytes read differ";
    return {};
  }

  std::string CheckSize() {
    const std::string want = std::to_string(model_.size());
    base::Result<EntryInfo> stat = ops_.Stat(ctx_, file_);
    if (!stat.ok()) return "stat: " + stat.error().Message();
    if (stat->Size != model_.size()) return "stat says " + std::to_string(stat->Size) + ", want " + want;
    base::Result<NodeAndEntry> found = ops_.Lookup(ctx_, root_, "f");
    if (!found.ok()) return "lookup: " + found.error().Message();
    if (found->entry.Size != model_.size()) {
      return "the lookup says " + std::to_string(found->entry.Size) + ", want " + want;
    }
    return {};
  }

  uint64_t Uniform(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }

  TARNOps& ops_;
  const base::Context& ctx_;
  const NodePtr root_;
  NodePtr file_;
  std::mt19937_64 rng_;
  std::vector<uint8_t> model_;
};

class JournalFileSizeTest : public JournalRegistryTest {};

TEST_F(JournalFileSizeTest, TheSizeAndBytesAreTheLastChangesAcrossSyncsAndFlushes) {
  const struct Mix {
    const char* name;
    bool neighbour;
  } mixes[] = {{"the file alone", false}, {"with a neighbour coming and going", true}};
  // TARN_JOURNAL_SIZE_SEED adds a seed of its own to the fixed one, for a
  // search beyond it, and TARN_JOURNAL_SIZE_OPS lengthens the runs.
  std::vector<uint64_t> seeds = {1};
  if (const char* seed = std::getenv("TARN_JOURNAL_SIZE_SEED")) seeds.push_back(std::strtoull(seed, nullptr, 10));
  const char* opsText = std::getenv("TARN_JOURNAL_SIZE_OPS");
  const int ops = opsText != nullptr ? std::atoi(opsText) : 1000;
  int started = 0;
  for (const Mix& mix : mixes) {
    for (uint64_t seed : seeds) {
      SCOPED_TRACE(std::string(mix.name) + ", seed " + std::to_string(seed));
      std::shared_ptr<Config> a = Start("a" + std::to_string(started++), TLFJournalBackgroundWorkEnabled);
      ASSERT_NE(a, nullptr);
      TARNOps& tops = *a->TARNOps();
      // As the drive's calls: a change may outlast its caller's cancellation.
      const base::Context ctx = BackgroundContextWithCancellationDelayer();
      base::Result<NodeAndEntry> root = tops.GetOrCreateRootNode(ctx, Handle(*a), "");
      ASSERT_TRUE(root.ok()) << root.error().Message();
      base::Result<NodeAndEntry> file = tops.CreateFile(ctx, root->node, "f", false, Excl::Unset);
      ASSERT_TRUE(file.ok()) << file.error().Message();

      ModelFile model(tops, ctx, root->node, file->node, seed);
      Syncer syncer(tops, ctx, root->node->GetFolderBranch());
      std::optional<Neighbour> neighbour;
      if (mix.neighbour) neighbour.emplace(tops, ctx, root->node);
      std::string wrong;
      for (int n = 0; n < ops && wrong.empty(); ++n) {
        wrong = model.Step(n);
        syncer.Changed();
      }
      EXPECT_EQ(wrong, "");
      if (neighbour) {
        EXPECT_EQ(neighbour->Stop(), "");
      }
      EXPECT_EQ(syncer.Stop(), "");
    }
  }
}

}  // namespace
}  // namespace libtarn
