// A seeded random walk of directory and file operations through the facade
// of a registry on the in-memory servers, against a reference model of the
// tree: paths to type, bytes, executable bit and modification time. After
// every operation the registry's own view equals the model; after every
// successful SyncAll a fresh registry reading the same servers sees exactly
// the model. Flush periods pass on the registry's fake clock, so the
// background flusher syncs between operations too. Blocks are small, so files
// of a few KiB have indirect blocks and holes. Faults fail syncs part way,
// the session drops, and the user logs out and in. With two devices they
// either take turns, or both write and meet at quiet points.
//
// Each mode runs a few chosen seeds; TARN_MODEL_SEED picks a first seed and
// TARN_MODEL_SEQUENCES a number of sequences instead. A failure names its
// seed. TARN_MODEL_FLUSH=1 adds flush periods.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/bserver/testing/faulty_block_server.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/replay.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/state_checker_ops.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/observer_list.h"
#include "libtarn/folder/state_checker.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/identify/identify.h"
#include "libtarn/init/init.h"
#include "libtarn/init/registry_views.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_range.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/mdserver/testing/faulty_md_server.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/op.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "libtarn/vevuv/vevuv_client.h"
#include "logger/single_context.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

struct ModelEntry {
  EntryType type = EntryType::Dir;
  std::string target;
  std::optional<int64_t> mtime;
  std::string bytes;

  bool IsFile() const { return type == EntryType::File || type == EntryType::Exec; }
};
// Slash-joined paths below the root.
using Model = std::map<std::string, ModelEntry>;

std::string Join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }
bool Within(const std::string& p, const std::string& dir) { return p == dir || p.rfind(dir + "/", 0) == 0; }

// A registry started on the in-memory servers as the built-in user u1.
std::shared_ptr<Config> StartRegistry(const std::shared_ptr<testing::NoServiceEnvironment>& env,
                                      const std::string& storage) {
  InitParams params = DefaultInitParams(*env);
  params.BServerAddr = "memory";
  params.MDServerAddr = "memory";
  params.LocalUser = "u1";
  params.LocalFavoriteStorage = "memory";
  params.StorageRoot = storage;
  params.Debug = std::getenv("TARN_MODEL_DEBUG") != nullptr;
  // The model swaps the registry's servers for faulty ones and shares them
  // between devices, which the write journal's wrappers would stand between.
  params.EnableJournal = false;
  base::Result<std::shared_ptr<Config>> c =
      Init(base::Context::Background(), env, params, nullptr, nullptr, logger::NewNull());
  EXPECT_TRUE(c.ok()) << c.error().Message();
  return c.ok() ? *c : nullptr;
}

// What one device's observers heard: the names and ranges of each node.
class ChangeLog : public Observer {
 public:
  void BatchChanges(const base::Context&, const std::vector<NodeChange>& changes) override {
    std::lock_guard lock(mu_);
    for (const NodeChange& c : changes) {
      Heard& h = heard_[c.Node->GetID()->String()];
      h.names.insert(c.DirUpdated.begin(), c.DirUpdated.end());
      for (const WriteRange& w : c.FileUpdated) h.ranges.push_back(w);
    }
  }
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange&) override {}
  void TlfHandleChange(const base::Context&, const std::shared_ptr<const TlfHandle>&) override {}

  struct Heard {
    std::set<std::string> names;
    std::vector<WriteRange> ranges;
  };
  Heard Of(const Node& n) {
    std::lock_guard lock(mu_);
    auto it = heard_.find(n.GetID()->String());
    return it == heard_.end() ? Heard{} : it->second;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    heard_.clear();
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return heard_.size();
  }

 private:
  std::mutex mu_;
  std::map<std::string, Heard> heard_;  // by node ID, under mu_
};

// Whether `ranges` together cover [off, off+len).
bool Covers(std::vector<WriteRange> ranges, uint64_t off, uint64_t len) {
  std::sort(ranges.begin(), ranges.end(), [](const WriteRange& a, const WriteRange& b) { return a.Off < b.Off; });
  uint64_t reached = off;
  for (const WriteRange& r : ranges) {
    if (r.Off > reached) break;
    reached = std::max(reached, r.Off + r.Len);
  }
  return reached >= off + len;
}

// The registry's VEVUV, whose session the fault injector takes away: from
// the n-th session look-up on, the user is logged out, as when the service
// loses its session mid-sync, until the session comes back.
class DroppableSession : public VEVUVClient {
  class Owner : public oxbeamServiceOwner {
   public:
    explicit Owner(Config& config) : config_(config) {}
    std::shared_ptr<::libtarn::OxbeamService> OxbeamService() const override { return config_.OxbeamService(); }

   private:
    Config& config_;
  };

 public:
  explicit DroppableSession(Config& config) : VEVUVClient(std::make_shared<Owner>(config), config.MakeLogger("")) {}

  base::Result<SessionInfo> GetCurrentSession(const base::Context& ctx) override {
    if (dropAt_.load() > 0 && ++lookUps_ >= dropAt_.load()) return NoCurrentSessionError();
    return VEVUVClient::GetCurrentSession(ctx);
  }
  // 0 brings the session back; 1 drops it at once.
  void DropAt(int lookUp) {
    lookUps_ = 0;
    dropAt_ = lookUp;
  }
  int LookUps() const { return lookUps_.load(); }

 private:
  std::atomic<int> dropAt_{0};
  std::atomic<int> lookUps_{0};
};

// How many registries share the servers, and how they write.
enum class Devices {
  kOne,
  // The second writes only when the first has synced and it has caught up.
  kTakingTurns,
  // Both write between quiet points, where each syncs in turn; a device
  // whose sync went onto a branch unstages it and takes the other's tree.
  kBothWriting,
};

class DirOpsModel {
  struct Device {
    std::shared_ptr<Config> config;
    NodePtr root;
    std::shared_ptr<ChangeLog> heard = std::make_shared<ChangeLog>();
    std::map<std::string, NodePtr> held;
  };
  struct Servers {
    std::shared_ptr<MDServer> md;
    std::shared_ptr<BlockServer> blocks;
    std::shared_ptr<KeyServer> keys;
  };
 public:
  DirOpsModel(uint64_t seed, const std::string& root, Devices devices)
      : rng_(seed),
        seed_(seed),
        root_(root),
        twoDevices_(devices != Devices::kOne),
        bothWrite_(devices == Devices::kBothWriting) {
    config_ = StartRegistry(env_, root_ + "/a");
    if (!config_) return;
    // The flusher waits for flush periods on this clock, which only the
    // sequence moves.
    first_ = config_;
    // Without flush periods, syncs happen when the sequence asks for them.
    config_->SetDoBackgroundFlushes(Racing());
    Equip(*config_);
    config_->SetBlockServer(blocks_);
    auto local = std::dynamic_pointer_cast<mdServerLocal>(config_->MDServer());
    EXPECT_NE(local, nullptr);
    if (local) {
      md_ = std::make_shared<testing::FaultyMDServer>(local);
      config_->SetMDServer(md_);
    }
    VEVUV& vevuv = *config_->VEVUV();
    vevuvHandleIdentifier handles(vevuv);
    base::Result<TlfHandle> h = ParseTlfHandle(ctx_, {vevuv, vevuv, vevuv, handles}, "u1", tlf::Type::Private);
    EXPECT_TRUE(h.ok()) << h.error().Message();
    if (h.ok()) handle_ = std::make_shared<const TlfHandle>(*h);
  }
  ~DirOpsModel() {
    // The second device runs on the first one's servers, so it goes first.
    std::shared_ptr<Config> first = config_, second = other_.config;
    if (second && !ownServers_.contains(second.get())) std::swap(first, second);
    if (second) {
      UseOwnServers(*second);
      EXPECT_FALSE(Shutdown(ctx_, *second));
    }
    if (first) {
      // The shutdown checks the folder's state once more, where it can agree.
      base::Error err = Shutdown(ctx_, *first);
      if (!cleanUpQueued_) {
        EXPECT_FALSE(err) << err.Message();
      }
    }
  }

  void Run(int steps) {
    ASSERT_NE(config_, nullptr);
    ASSERT_NE(handle_, nullptr);
    base::Result<NodeAndEntry> root = ops().GetOrCreateRootNode(ctx_, handle_, "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    rootNode_ = root->node;
    if (twoDevices_) StartSecondDevice();
    if (bothWrite_) {
      std::shared_ptr<folderBranchOps> engine = Engine();
      ASSERT_NE(engine, nullptr);
      lockState l = makeFboLockState();
      quietRevision_ = fboTestPeer::getCurrMDRevision(*engine, &l);
    }
    for (int i = 0; i < steps; ++i) {
      SCOPED_TRACE(base::Format("step %d", i));
      if (twoDevices_ && i > 0 && i % kTurn == 0) {
        bothWrite_ ? QuietPoint() : TakeTurns();
        if (::testing::Test::HasFailure()) return;
      }
      // Both devices write: either takes the next step.
      if (bothWrite_ && Pick(2) == 0) SwapDevices();
      Step(/*syncs=*/!bothWrite_);
      if (::testing::Test::HasFatalFailure()) return;
      ExpectView(ops(), rootNode_, "the writer's own view");
      if (::testing::Test::HasFailure()) return;
    }
    if (bothWrite_) return QuietPoint();
    SyncAndCheck();
    if (twoDevices_) TakeTurns();
    if (twoDevices_ && !Racing()) return;
    ExpectNoNodesLeft();
    if (twoDevices_) {
      std::swap(config_, other_.config);
      std::swap(rootNode_, other_.root);
      ExpectNoNodesLeft();
    }
  }

 private:
  TARNOps& ops() { return *config_->TARNOps(); }

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string Name() { return std::string(1, static_cast<char>('a' + Pick(3))); }
  // Bytes that differ from write to write.
  std::string Bytes(size_t n) {
    std::string b(n, '\0');
    for (char& c : b) c = static_cast<char>('A' + Pick(26));
    return b;
  }
  std::optional<std::string> ExistingFile() {
    std::vector<std::string> files;
    for (const auto& [p, e] : model_) {
      if (e.IsFile()) files.push_back(p);
    }
    if (files.empty()) return std::nullopt;
    return files[Pick(files.size())];
  }
  // A directory of the model, the root ("") included.
  std::string Dir() {
    std::vector<std::string> dirs{""};
    for (const auto& [p, e] : model_) {
      if (e.type == EntryType::Dir) dirs.push_back(p);
    }
    return dirs[Pick(dirs.size())];
  }
  std::optional<std::string> Existing() {
    if (model_.empty()) return std::nullopt;
    auto it = model_.begin();
    std::advance(it, static_cast<long>(Pick(model_.size())));
    return it->first;
  }
  bool HasChildren(const std::string& dir) {
    for (const auto& [p, e] : model_) {
      if (p != dir && Within(p, dir)) return true;
    }
    return false;
  }
  NodePtr NodeOf(const std::string& dir) {
    NodePtr n = rootNode_;
    size_t start = 0;
    while (n != nullptr && !dir.empty() && start <= dir.size()) {
      size_t end = dir.find('/', start);
      if (end == std::string::npos) end = dir.size();
      base::Result<NodeAndEntry> r = ops().Lookup(ctx_, n, dir.substr(start, end - start));
      EXPECT_TRUE(r.ok()) << dir << ": " << r.error().Message();
      n = r.ok() ? r->node : nullptr;
      start = end + 1;
    }
    return n;
  }
  static std::string Parent(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
  }
  static std::string Base(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  }
  // The error type a call must give, "" for success.
  static std::string TypeOf(const base::Error& err) {
    if (!err) return "";
    if (base::isType<NameExistsError>(err)) return "NameExistsError";
    if (base::isType<NoSuchNameError>(err)) return "NoSuchNameError";
    if (base::isType<DirNotEmptyError>(err)) return "DirNotEmptyError";
    if (base::isType<NotDirError>(err)) return "NotDirError";
    if (base::isType<NotFileError>(err)) return "NotFileError";
    if (base::isType<MoveIntoOwnSubdirError>(err)) return "MoveIntoOwnSubdirError";
    return err.Message();
  }

  // With `syncs`, syncs, flush periods, logouts and faults are steps too.
  void Step(bool syncs) {
    switch (Pick(syncs ? 15 : 12)) {
      case 0:
      case 1: {
        const std::string dir = Dir(), name = Name(), p = Join(dir, name);
        SCOPED_TRACE(Did("mkdir " + p));
        const std::string want = model_.contains(p) ? "NameExistsError" : "";
        EXPECT_EQ(TypeOf(ops().CreateDir(ctx_, NodeOf(dir), name).error()), want);
        if (want.empty()) Created(p, ModelEntry{});
        return;
      }
      case 2: {
        const std::string dir = Dir(), name = Name(), p = Join(dir, name);
        const std::string target = base::Format("target-%d", Pick(100));
        SCOPED_TRACE(Did("symlink " + p + " -> " + target));
        const std::string want = model_.contains(p) ? "NameExistsError" : "";
        EXPECT_EQ(TypeOf(ops().CreateLink(ctx_, NodeOf(dir), name, target).error()), want);
        if (want.empty()) Created(p, ModelEntry{EntryType::Sym, target, std::nullopt, ""});
        return;
      }
      case 3:
      case 4: {
        const std::string dir = Dir(), name = Name(), p = Join(dir, name);
        const bool ex = Pick(4) == 0;
        SCOPED_TRACE(Did(std::string(ex ? "create executable " : "create ") + p));
        const std::string want = model_.contains(p) ? "NameExistsError" : "";
        EXPECT_EQ(TypeOf(ops().CreateFile(ctx_, NodeOf(dir), name, ex, Excl::Unset).error()), want);
        if (want.empty()) Created(p, ModelEntry{ex ? EntryType::Exec : EntryType::File, "", std::nullopt, ""});
        return;
      }
      case 5:
      case 6:
        return Write();
      case 7: {
        std::optional<std::string> p = ExistingFile();
        if (!p) return;
        ModelEntry& e = model_[*p];
        const size_t size = Pick(e.bytes.size() + 3 * kBlockSize);
        SCOPED_TRACE(Did(base::Format("truncate %s to %d", *p, size)));
        EXPECT_FALSE(ops().Truncate(ctx_, NodeOf(*p), size));
        // Bytes written past the new end this turn are gone again.
        if (auto w = turnWrites_.find(*p); w != turnWrites_.end()) {
          std::erase_if(w->second, [&](const WriteRange& r) { return r.Off >= size; });
          for (WriteRange& r : w->second) r.Len = std::min<uint64_t>(r.Len, size - r.Off);
        }
        if (size != e.bytes.size()) {
          e.bytes.resize(size, '\0');
          e.mtime.reset();
        }
        return;
      }
      case 8: {
        std::optional<std::string> p = ExistingFile();
        if (!p) return;
        const bool ex = Pick(2) == 0;
        SCOPED_TRACE(Did(base::Format("setex %s %v", *p, ex)));
        EXPECT_FALSE(ops().SetEx(ctx_, NodeOf(*p), ex));
        model_[*p].type = ex ? EntryType::Exec : EntryType::File;
        return;
      }
      case 9:
        return Rename();
      case 10: {
        std::optional<std::string> p = Existing();
        if (!p) return;
        // Directories go as the drive removes them, one empty one at a time.
        const bool dirOnly = model_[*p].type == EntryType::Dir;
        SCOPED_TRACE(Did((dirOnly ? "rmdir " : "remove ") + *p));
        const std::string want = dirOnly && HasChildren(*p) ? "DirNotEmptyError" : "";
        base::Error err = dirOnly ? ops().RemoveDir(ctx_, NodeOf(Parent(*p)), Base(*p))
                                  : ops().RemoveEntry(ctx_, NodeOf(Parent(*p)), Base(*p));
        EXPECT_EQ(TypeOf(err), want);
        if (want.empty()) {
          Moved(*p);
          NamesChanged(Parent(*p), Base(*p));
          std::erase_if(model_, [&](const auto& kv) { return Within(kv.first, *p); });
          Touched(Parent(*p));
        }
        return;
      }
      case 11: {
        std::optional<std::string> p = Existing();
        if (!p || model_[*p].type == EntryType::Sym) return;
        const int64_t mtime = static_cast<int64_t>(1'000'000'000) * static_cast<int64_t>(1 + Pick(1000));
        SCOPED_TRACE(Did("setmtime " + *p));
        EXPECT_FALSE(ops().SetMtime(ctx_, NodeOf(*p), base::Time::FromUnixNano(mtime)));
        model_[*p].mtime = mtime;
        return;
      }
      case 12:
        FlushPeriod();
        // A logout over whatever is still unsynced.
        if (OneIn(logoutRng_, 3)) LogoutAndLogin();
        return;
      case 13:
        return FaultySync();
      default:
        SyncAndCheck();
        if (FaultRoll(3)) LogoutAndLogin();
        return;
    }
  }
  // The session faults draw from a generator of their own, so that a seed's
  // sequence of operations is the same with them and without.
  static bool OneIn(std::mt19937_64& rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng) == 0; }
  bool FaultRoll(size_t n) { return OneIn(faultRng_, n); }

  void Write() {
    std::optional<std::string> p = ExistingFile();
    if (!p) return;
    ModelEntry& e = model_[*p];
    // Up to two blocks past the end, so some writes leave a hole.
    const size_t off = Pick(e.bytes.size() + 2 * kBlockSize);
    const std::string data = Bytes(1 + Pick(3 * kBlockSize));
    SCOPED_TRACE(Did(base::Format("write %s at %d, %d bytes", *p, off, data.size())));
    EXPECT_FALSE(ops().Write(ctx_, NodeOf(*p), std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                             static_cast<int64_t>(off)));
    if (e.bytes.size() < off + data.size()) e.bytes.resize(off + data.size(), '\0');
    e.bytes.replace(off, data.size(), data);
    e.mtime.reset();
    if (twoDevices_) turnWrites_[*p].push_back(WriteRange{off, data.size(), {}});
  }

  // A sync under one fault: its n-th block put or new reference fails
  // recoverably, with another error or by the sync's context ending; or its
  // metadata put fails with a network error, or is cancelled and goes on
  // within the grace period, or is held past it; or the session is gone
  // from its n-th look-up on. A failed sync loses nothing: the writer's view
  // stays the model, and the next successful sync brings all of it to the
  // servers.
  void FaultySync() {
    static constexpr const char* kKinds[] = {
        "a recoverable block error",        "a block server failure",          "a cancellation during block puts",
        "a metadata put network failure",   "a cancellation during the metadata put", "a metadata put past the grace period",
        "the session gone"};
    const size_t drawn = Pick(std::size(kKinds) - 1);
    const int drawnAt = drawn < 3 ? static_cast<int>(1 + Pick(6)) : 1;
    const bool sessionGone = FaultRoll(3);
    const size_t kind = sessionGone ? std::size(kKinds) - 1 : drawn;
    const int at = sessionGone ? static_cast<int>(1 + faultRng_() % 6) : drawnAt;
    SCOPED_TRACE(Did(base::Format("a sync with %s at put %d", kKinds[kind], at)));
    // The sync's own delayer, so that its cancellation waits for the grace
    // period once the metadata put has begun.
    auto [cancellable, cancel] = base::Context::Background().WithCancel();
    base::Result<base::Context> delayed = NewContextWithCancellationDelayer(
        NewContextReplayable(cancellable, [](const base::Context& c) { return c; }), *clock_);
    ASSERT_TRUE(delayed.ok()) << delayed.error().Message();
    const base::Context ctx = *delayed;
    auto puts = std::make_shared<std::atomic<int>>(0);
    auto fault = [this, at, kind, puts, ctx, cancel = cancel](const base::Context& putCtx) -> base::Error {
      if (++*puts != at) return {};
      switch (kind) {
        case 0: return tarnblock::BServerErrorBlockArchived("injected");
        case 1: return base::NewError("injected block put failure");
        case 3: return base::NewError("write tcp: connection reset by peer");
        case 4: cancel(); return {};
        case 5:
          cancel();
          clock_->Advance(config_->DelayedCancellationGracePeriod() + base::kMillisecond);
          return putCtx.Err() ? putCtx.Err() : base::NewError("held past the grace period");
        default: cancel(); return ctx.Err();
      }
    };
    auto blockPuts = std::make_shared<std::atomic<int>>(0);
    if (sessionGone) {
      blocks_->SetFault([blockPuts](const base::Context&) {
        ++*blockPuts;
        return base::Error();
      });
      session().DropAt(at);
    } else if (kind < 3) {
      blocks_->SetFault(fault);
    } else {
      md_->SetFault(fault);
    }
    base::Error err = ops().SyncAll(ctx, rootNode_->GetFolderBranch());
    blocks_->SetFault(nullptr);
    md_->SetFault(nullptr);
    session().DropAt(0);
    cancel();
    // The blocks an attempt put before its fault wait for the block
    // manager's clean-up, which the registry does not run yet.
    if (sessionGone ? err && blockPuts->load() > 0 : puts->load() >= at && (kind != 4 || err)) cleanUpQueued_ = true;
    // Too few puts for the fault, a recoverable one, or a metadata put the
    // grace period let through may still succeed.
    if (!err) ExpectSynced();
  }

  // The background flusher races the steps, and two devices' node caches
  // are checked at the end (their update tasks race the last turn): a
  // sequence then depends on the threads' timing, so only
  // TARN_MODEL_FLUSH=1 runs them.
  static bool Racing() { return std::getenv("TARN_MODEL_FLUSH") != nullptr; }

  // One flush period passes; the flusher syncs whatever is dirty by then, on
  // its own thread, alongside the steps that follow.
  void FlushPeriod() {
    if (!Racing()) return;
    Did("a flush period");
    clock_->Advance(config_->BGFlushPeriod());
  }

  // The user logs out and back in: the facade clears the folder's head, and
  // the login brings it back by a forced fast-forward. A folder with
  // unsynced writes keeps its head, which they build on.
  void LogoutAndLogin() {
    if (::testing::Test::HasFailure()) return;
    Did("a logout and a login");
    std::shared_ptr<folderBranchOps> engine = Engine();
    ASSERT_NE(engine, nullptr);
    session().DropAt(1);
    ops().ClearPrivateFolderMD(ctx_);
    session().DropAt(0);
    ops().ForceFastForward(ctx_);
    ASSERT_FALSE(fboTestPeer::waitForForcedFastForwardsForTest(*engine, ctx_));
  }

  void Rename() {
    std::optional<std::string> from = Existing();
    if (!from) return;
    const std::string toDir = Dir(), toName = Name(), to = Join(toDir, toName);
    SCOPED_TRACE(Did("rename " + *from + " -> " + to));
    const ModelEntry moved = model_[*from];
    std::string want;
    if (to != *from) {
      if (moved.type == EntryType::Dir && Within(toDir, *from)) {
        want = "MoveIntoOwnSubdirError";
      } else if (auto it = model_.find(to); it != model_.end()) {
        const bool movedDir = moved.type == EntryType::Dir, replacedDir = it->second.type == EntryType::Dir;
        if (replacedDir && !movedDir) want = "NotDirError";
        if (!replacedDir && movedDir) want = "NotFileError";
        if (replacedDir && movedDir && HasChildren(to)) want = "DirNotEmptyError";
      }
    }
    EXPECT_EQ(TypeOf(ops().Rename(ctx_, NodeOf(Parent(*from)), Base(*from), NodeOf(toDir), toName)), want);
    if (!want.empty() || to == *from) return;
    Model moved_;
    Moved(*from);
    Moved(to);
    NamesChanged(Parent(*from), Base(*from));
    NamesChanged(toDir, toName);
    std::erase_if(model_, [&](const auto& kv) { return Within(kv.first, to); });
    for (auto it = model_.begin(); it != model_.end();) {
      if (!Within(it->first, *from)) {
        ++it;
        continue;
      }
      moved_[to + it->first.substr(from->size())] = it->second;
      it = model_.erase(it);
    }
    model_.merge(moved_);
    Touched(Parent(*from));
    Touched(toDir);
  }
  std::string Recent() const {
    std::string recent;
    for (size_t i = history_.size() > 80 ? history_.size() - 80 : 0; i < history_.size(); ++i) {
      recent += history_[i] + "\n";
    }
    return recent;
  }
  // Notes an operation for the failure messages.
  // With both writing, each line names the device that did it.
  std::string Did(std::string what) {
    history_.push_back(bothWrite_ ? base::Format("%d: %s", devices_, what) : what);
    return what;
  }
  void Created(const std::string& p, ModelEntry e) {
    NamesChanged(Parent(p), Base(p));
    model_[p] = std::move(e);
    Touched(Parent(p));
  }
  // A directory whose entries changed has a new modification time.
  void Touched(const std::string& dir) {
    if (auto it = model_.find(dir); it != model_.end()) it->second.mtime.reset();
  }

  void SyncAndCheck() {
    SCOPED_TRACE(Did("a sync"));
    base::Error err = ops().SyncAll(ctx_, rootNode_->GetFolderBranch());
    ASSERT_FALSE(err) << err.Message() << "\nafter:\n" << Recent();
    ExpectSynced();
  }

  void ExpectSynced() {
    ExpectFreshReader();
    // A quiet point: history, tree and the block server's references agree.
    if (cleanUpQueued_) return;
    ArchiveUnreferencedBlocks();
    StateChecker checker(*config_, standardFacadeOps());
    base::Error check = checker.CheckMergedState(ctx_, rootNode_->GetFolderBranch().Tlf);
    EXPECT_FALSE(check) << check.Message() << "\nafter:\n" << Recent();
  }

  // Gives a registry the model's clock and small blocks.
  void Equip(Config& config) {
    config.SetClock(clock_);
    // The metadata operations stamp what they put on the clock they are made
    // with.
    config.SetMDOps(newRegistryMDOps(config));
    base::Result<std::shared_ptr<BlockSplitterSimple>> splitter =
        BlockSplitterSimple::New(kBlockSize, 8 * 1024, *config.Codec());
    EXPECT_TRUE(splitter.ok()) << splitter.error().Message();
    if (splitter.ok()) config.SetBlockSplitter(*splitter);
    auto session = std::make_shared<DroppableSession>(config);
    config.SetVEVUV(session);
    sessions_[&config] = session;
  }
  DroppableSession& session() { return *sessions_.at(config_.get()); }
  std::shared_ptr<folderBranchOps> Engine() {
    auto* facade = dynamic_cast<TARNOpsStandard*>(&ops());
    return facade ? facade->getOpsNoAdd(ctx_, rootNode_->GetFolderBranch()).value() : nullptr;
  }
  // Points `reader` at the writer's servers, its own kept to be put back.
  void UseSharedServers(Config& reader) {
    ownServers_[&reader] = {reader.MDServer(), reader.BlockServer(), reader.KeyServer()};
    // A client of its own of the writer's server, as another device's is.
    auto shared = std::dynamic_pointer_cast<mdServerLocal>(config_->MDServer());
    ASSERT_NE(shared, nullptr);
    reader.SetMDServer(shared->copy(std::make_shared<mdServerLocalConfigAdapter>(reader)));
    reader.SetBlockServer(blocks_);
    reader.SetKeyServer(config_->KeyServer());
  }
  // The servers stay the writer's to shut down.
  void UseOwnServers(Config& reader) {
    auto it = ownServers_.find(&reader);
    if (it == ownServers_.end()) return;
    reader.SetMDServer(it->second.md);
    reader.SetBlockServer(it->second.blocks);
    reader.SetKeyServer(it->second.keys);
    ownServers_.erase(it);
  }

  void StartSecondDevice() {
    other_.config = StartRegistry(env_, root_ + "/b");
    ASSERT_NE(other_.config, nullptr);
    other_.config->SetDoBackgroundFlushes(Racing());
    Equip(*other_.config);
    UseSharedServers(*other_.config);
    base::Result<NodeAndEntry> root = other_.config->TARNOps()->GetRootNode(ctx_, handle_, "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    ASSERT_NE(root->node, nullptr);
    other_.root = root->node;
    for (Device* d : {&other_, &self_}) {
      Config& c = d == &other_ ? *other_.config : *config_;
      auto* notifier = dynamic_cast<Notifier*>(c.TARNOps().get());
      ASSERT_NE(notifier, nullptr);
      ASSERT_FALSE(notifier->RegisterForChanges({rootNode_->GetFolderBranch()}, d->heard));
    }
    ExpectView(*other_.config->TARNOps(), other_.root, "the second device's view", &other_);
  }

  // The device that wrote syncs; the other learns of its revisions through
  // its own update task alone, its observers hearing each changed name and
  // written range, and then it writes.
  void TakeTurns() {
    SyncAndCheck();
    if (::testing::Test::HasFailure()) return;
    // Waiting, this device holds its nodes, as an open drive would.
    ExpectView(ops(), rootNode_, "the writer's view at the end of its turn", &self_);
    Did(base::Format("device %d takes over", 1 - devices_));
    base::Result<FolderStatusAndSignal> written = ops().FolderStatus(ctx_, rootNode_->GetFolderBranch());
    ASSERT_TRUE(written.ok()) << written.error().Message();
    TARNOps& next = *other_.config->TARNOps();
    for (;;) {
      base::Result<FolderStatusAndSignal> st = next.FolderStatus(ctx_, other_.root->GetFolderBranch());
      ASSERT_TRUE(st.ok()) << st.error().Message();
      if (st->status.Revision >= written->status.Revision) break;
      ASSERT_EQ(base::WaitAny({&st->changed}, base::kSecond * 60), 0)
          << "revision " << written->status.Revision << " never reached the other device";
    }
    // Nodes the other device held all turn heard what happened to them.
    for (const auto& [p, names] : turnNames_) {
      auto held = other_.held.find(p);
      if (held == other_.held.end()) continue;
      const std::set<std::string> heard = other_.heard->Of(*held->second).names;
      for (const std::string& name : names) {
        EXPECT_TRUE(heard.contains(name)) << Join(p, name) << " heard: " << base::Format("%v", std::vector<std::string>(heard.begin(), heard.end())) << " nodes heard: " << other_.heard->Count() << "\n" << Recent();
      }
    }
    for (const auto& [p, ranges] : turnWrites_) {
      auto held = other_.held.find(p);
      if (held == other_.held.end()) continue;
      const std::vector<WriteRange> heard = other_.heard->Of(*held->second).ranges;
      for (const WriteRange& w : ranges) {
        EXPECT_TRUE(Covers(heard, w.Off, w.Len)) << p << base::Format(" [%d, +%d)\n", w.Off, w.Len) << Recent();
      }
    }
    ExpectView(next, other_.root, "the other device's view after its update task");
    turnNames_.clear();
    turnWrites_.clear();
    other_.heard->Clear();
    self_.heard->Clear();
    SwapDevices();
  }

  // The other device becomes the active one.
  void SwapDevices() {
    std::swap(config_, other_.config);
    std::swap(rootNode_, other_.root);
    std::swap(self_.held, other_.held);
    std::swap(self_.heard, other_.heard);
    // Taking turns, both devices have the one tree.
    if (bothWrite_) std::swap(model_, otherModel_);
    devices_ = 1 - devices_;
  }

  struct Synced {
    tarnmd::Revision revision;
    bool onBranch = false;
  };
  // The active device syncs, with nothing in the way.
  Synced SyncActive() {
    SCOPED_TRACE(Did(base::Format("device %d syncs", devices_)));
    base::Error err = ops().SyncAll(ctx_, rootNode_->GetFolderBranch());
    EXPECT_FALSE(err) << err.Message() << "\nafter:\n" << Recent();
    std::shared_ptr<folderBranchOps> engine = Engine();
    if (!engine) return {};
    lockState l = makeFboLockState();
    return {fboTestPeer::getCurrMDRevision(*engine, &l), !fboTestPeer::isMasterBranch(*engine, &l)};
  }
  // The active device takes what the server has, without waiting for its
  // update task (whose retries wait on the fake clock), and so reaches
  // `revision`.
  void CatchUp(tarnmd::Revision revision) {
    base::Error err = ops().SyncFromServerForTesting(ctx_, rootNode_->GetFolderBranch());
    ASSERT_FALSE(err) << err.Message() << "\nafter:\n" << Recent();
    std::shared_ptr<folderBranchOps> engine = Engine();
    ASSERT_NE(engine, nullptr);
    lockState l = makeFboLockState();
    EXPECT_GE(tarnmd::Number(fboTestPeer::getCurrMDRevision(*engine, &l)), tarnmd::Number(revision))
        << "device " << devices_;
  }

  // Both devices wrote since the last quiet point. The active one syncs
  // first; the other's sync then goes onto a branch when it has writes of
  // its own, and unstaging that branch brings it the first one's tree. A
  // device that wrote nothing takes the other's revisions through its
  // update task. Both end with the tree of the one whose writes landed, and
  // the checker passes.
  void QuietPoint() {
    const Synced first = SyncActive();
    if (::testing::Test::HasFailure()) return;
    EXPECT_FALSE(first.onBranch) << "the first sync lands on the merged head";
    const bool firstWrote = tarnmd::Number(first.revision) > tarnmd::Number(quietRevision_);
    SwapDevices();
    std::shared_ptr<folderBranchOps> engine = Engine();
    ASSERT_NE(engine, nullptr);
    // A resolution of the branch would keep the writes that unstaging is
    // to discard, and it could win the race for the branch.
    engine->pauseCRForTesting();
    Synced second = SyncActive();
    if (::testing::Test::HasFailure()) return;
    if (second.onBranch) {
      EXPECT_TRUE(firstWrote) << "only a revision of the other device sends a sync onto a branch";
      SCOPED_TRACE(Did(base::Format("device %d unstages", devices_)));
      base::Error err = ops().UnstageForTesting(ctx_, rootNode_->GetFolderBranch());
      ASSERT_FALSE(err) << err.Message() << "\nafter:\n" << Recent();
      lockState l = makeFboLockState();
      EXPECT_TRUE(fboTestPeer::isMasterBranch(*engine, &l));
      second.revision = fboTestPeer::getCurrMDRevision(*engine, &l);
    }
    ASSERT_FALSE(engine->restartCRForTesting(ctx_));
    // The writes that landed are the first device's, unless it had none.
    if (firstWrote) model_ = otherModel_;
    otherModel_ = model_;
    quietRevision_ = tarnmd::Number(second.revision) > tarnmd::Number(first.revision) ? second.revision
                                                                                      : first.revision;
    for (int i = 0; i < 2; ++i) {
      CatchUp(quietRevision_);
      if (::testing::Test::HasFailure()) return;
      ExpectView(ops(), rootNode_, "a device after the quiet point");
      SwapDevices();
    }
    ExpectSynced();
  }

  // A change of names in `dir` (turn bookkeeping for the other device).
  void NamesChanged(const std::string& dir, const std::string& name) {
    if (twoDevices_) turnNames_[dir].insert(name);
  }
  // Moving or removing `p` ends what the other device can be asked to have
  // heard below it under that path.
  void Moved(const std::string& p) {
    std::erase_if(other_.held, [&](const auto& kv) { return Within(kv.first, p); });
    std::erase_if(turnWrites_, [&](const auto& kv) { return Within(kv.first, p); });
    std::erase_if(turnNames_, [&](const auto& kv) { return Within(kv.first, p); });
  }

  // The registry's block manager does not archive yet: this stands in for
  // it, archiving what each merged revision's operations unreferenced.
  void ArchiveUnreferencedBlocks() {
    const tlf::ID id = rootNode_->GetFolderBranch().Tlf;
    base::Result<std::vector<ImmutableRootMetadataPtr>> mds = getMergedMDUpdates(ctx_, *config_, id, tarnmd::Revision{1});
    ASSERT_TRUE(mds.ok()) << mds.error().Message();
    tarnblock::ContextMap unrefs;
    for (const ImmutableRootMetadataPtr& md : *mds) {
      if (md->md().IsWriterMetadataCopiedSet()) continue;
      for (const OpPtr& o : md->md().Data().Changes.Ops) {
        std::vector<BlockPointer> gone = o->Unrefs();
        for (const blockUpdate& u : o->allUpdates()) {
          if (u.Unref != u.Ref) gone.push_back(u.Unref);
        }
        const std::vector<BlockPointer>& refs = o->Refs();
        for (const BlockPointer& ptr : gone) {
          if (ptr.IsZero() || std::find(refs.begin(), refs.end(), ptr) != refs.end()) continue;
          unrefs[ptr.ID].push_back(ptr.Context);
        }
      }
    }
    if (unrefs.empty()) return;
    base::Error err = blocks_->ArchiveBlockReferences(ctx_, id, unrefs);
    ASSERT_FALSE(err) << err.Message();
  }

  // With every handle dropped, the engine's node cache holds no node but
  // the root, which the engine keeps for its head.
  void ExpectNoNodesLeft() {
    std::shared_ptr<folderBranchOps> engine = Engine();
    ASSERT_NE(engine, nullptr);
    rootNode_ = nullptr;
    self_.held.clear();
    other_.held.clear();
    std::vector<std::string> left;
    for (const NodePtr& n : engine->nodeCache()->AllNodes()) {
      const path p = engine->nodeCache()->PathFromNode(*n);
      if (p.nodes.size() > 1) left.push_back(p.String());
    }
    EXPECT_TRUE(left.empty()) << "device " << (config_ == first_ ? 0 : 1) << ": " << base::Format("%v", left)
                              << "\nafter:\n" << Recent();
  }

  // A second registry on the same servers reads the folder anew.
  void ExpectFreshReader() {
    std::shared_ptr<Config> reader = StartRegistry(env_, root_ + base::Format("/r%d", readers_++));
    ASSERT_NE(reader, nullptr);
    UseSharedServers(*reader);
    base::Result<NodeAndEntry> root = reader->TARNOps()->GetRootNode(ctx_, handle_, "");
    EXPECT_TRUE(root.ok()) << root.error().Message();
    if (root.ok()) ExpectView(*reader->TARNOps(), root->node, "a fresh registry's view");
    UseOwnServers(*reader);
    EXPECT_FALSE(Shutdown(ctx_, *reader));
  }

  // With `holder`, the nodes of the walk stay held by that device.
  void ExpectView(TARNOps& view, const NodePtr& root, const char* whose, Device* holder = nullptr) {
    SCOPED_TRACE(whose);
    if (holder) holder->held.clear();
    Model seen;
    std::function<void(const NodePtr&, const std::string&)> walk = [&](const NodePtr& dir, const std::string& at) {
      base::Result<std::map<std::string, EntryInfo>> children = view.GetDirChildren(ctx_, dir);
      ASSERT_TRUE(children.ok()) << at << ": " << children.error().Message();
      for (const auto& [name, info] : *children) {
        const std::string p = Join(at, name);
        ModelEntry e{info.Type, info.SymPath, std::nullopt, ""};
        if (auto want = model_.find(p); want != model_.end() && want->second.mtime) e.mtime = info.Mtime;
        if (info.Type == EntryType::Sym) {
          EXPECT_EQ(info.Size, info.SymPath.size()) << p;
        }
        if (info.Type == EntryType::Sym) {
          seen[p] = e;
          continue;
        }
        base::Result<NodeAndEntry> child = view.Lookup(ctx_, dir, name);
        ASSERT_TRUE(child.ok()) << p << ": " << child.error().Message();
        if (holder) holder->held[p] = child->node;
        if (e.IsFile()) {
          e.bytes = Contents(view, child->node, info.Size, p);
        } else {
          walk(child->node, p);
        }
        seen[p] = std::move(e);
      }
    };
    if (holder) holder->held[""] = root;
    walk(root, "");
    EXPECT_EQ(Describe(seen), Describe(model_)) << "after:\n" << Recent();
  }
  // A file's bytes as `view` reads them; a short read shows as a short file.
  std::string Contents(TARNOps& view, const NodePtr& file, uint64_t size, const std::string& p) {
    std::string bytes(size, '\0');
    base::Result<int64_t> n = view.Read(ctx_, file, std::span(reinterpret_cast<uint8_t*>(bytes.data()), size), 0);
    EXPECT_TRUE(n.ok()) << p << ": " << n.error().Message();
    bytes.resize(n.ok() ? static_cast<size_t>(*n) : 0);
    return bytes;
  }
  static std::string Describe(const Model& m) {
    std::string out;
    for (const auto& [p, e] : m) {
      if (e.IsFile()) {
        out += p + (e.type == EntryType::Exec ? " (exec)" : "") + base::Format(" %d bytes %s", e.bytes.size(),
                                                                              Digest(e.bytes));
      } else {
        out += p + (e.type == EntryType::Dir ? "/" : " -> " + e.target);
      }
      if (e.mtime) out += base::Format(" mtime=%d", *e.mtime);
      out += "\n";
    }
    return out;
  }

  // A short fingerprint of a file's bytes, where holes show as dots.
  static std::string Digest(const std::string& bytes) {
    std::string d;
    for (size_t i = 0; i < bytes.size(); i += 256) {
      d += bytes[i] == '\0' ? '.' : bytes[i];
    }
    return d + base::Format(":%d", std::hash<std::string>{}(bytes) % 100000);
  }

  static constexpr size_t kBlockSize = 1024;
  // Steps per turn in the two-device mode.
  static constexpr int kTurn = 12;
  std::mt19937_64 rng_;
  const uint64_t seed_;
  std::mt19937_64 faultRng_{seed_ ^ 0x5e55'10a5ULL};
  // Logouts over unsynced writes draw from one of their own too.
  std::mt19937_64 logoutRng_{seed_ ^ 0x1060'0075ULL};
  const std::string root_;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  // A cancelled sync keeps its metadata put for the grace period, on the
  // model's clock.
  const base::Context ctx_ = BackgroundContextWithCancellationDelayer(*clock_);
  std::shared_ptr<testing::NoServiceEnvironment> env_ = std::make_shared<testing::NoServiceEnvironment>();
  std::shared_ptr<testing::FaultyMDServer> md_;
  std::shared_ptr<testing::FaultyBlockServer> blocks_ =
      std::make_shared<testing::FaultyBlockServer>(NewBlockServerMemory(logger::NewNull()));
  std::shared_ptr<Config> config_;
  TlfHandlePtr handle_;
  NodePtr rootNode_;
  Model model_;
  int readers_ = 0;
  const bool twoDevices_;
  const bool bothWrite_;
  // With both writing, the inactive device's own tree, and the merged
  // revision both reached at the last quiet point.
  Model otherModel_;
  tarnmd::Revision quietRevision_{};
  // The active device is config_ and rootNode_, with self_'s observer;
  // other_ waits for its turn. devices_ numbers the active one.
  Device self_;
  Device other_;
  int devices_ = 0;
  std::map<std::string, std::set<std::string>> turnNames_;
  std::map<std::string, std::vector<WriteRange>> turnWrites_;
  std::map<Config*, Servers> ownServers_;
  std::map<Config*, std::shared_ptr<DroppableSession>> sessions_;
  std::shared_ptr<Config> first_;
  bool cleanUpQueued_ = false;
  std::vector<std::string> history_;
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v == nullptr ? fallback : std::strtoull(v, nullptr, 10);
}

// Runs the given seeds, or the sequences the environment asks for:
// TARN_MODEL_SEQUENCES from TARN_MODEL_SEED (1 when unset).
void RunSequences(Devices devices, std::vector<uint64_t> seeds) {
  if (std::getenv("TARN_MODEL_SEED") != nullptr || std::getenv("TARN_MODEL_SEQUENCES") != nullptr) {
    const uint64_t first = EnvNumber("TARN_MODEL_SEED", 1);
    seeds.clear();
    for (uint64_t n = EnvNumber("TARN_MODEL_SEQUENCES", 1), i = 0; i < n; ++i) seeds.push_back(first + i);
  }
  for (uint64_t seed : seeds) {
    SCOPED_TRACE(base::Format("seed %d (rerun with TARN_MODEL_SEED=%d TARN_MODEL_SEQUENCES=1)", seed, seed));
    char tmpl[] = "/tmp/tarn-model-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    {
      DirOpsModel model(seed, tmpl, devices);
      model.Run(60);
    }
    std::filesystem::remove_all(tmpl);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(DirOpsModelTest, RandomSequencesMatchTheModel) { RunSequences(Devices::kOne, {1, 2, 3, 4}); }

// Seed 7 replaces a file with unsynced writes into a hole by a rename.
TEST(DirOpsModelTest, TwoDevicesTakeTurns) { RunSequences(Devices::kTakingTurns, {1, 2, 7}); }

TEST(DirOpsModelTest, TwoDevicesWriteAtOnceAndConvergeAtQuietPoints) {
  RunSequences(Devices::kBothWriting, {1, 2, 3});
}

}  // namespace
}  // namespace libtarn
