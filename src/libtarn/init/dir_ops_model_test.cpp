// A seeded random walk of directory and file operations through the facade
// of a registry on the in-memory servers, against a reference model of the
// tree: paths to type, bytes, executable bit and modification time. After
// every operation the registry's own view equals the model; after every
// successful SyncAll a fresh registry reading the same servers sees exactly
// the model. Flush periods pass on the registry's fake clock, so the
// background flusher syncs between operations too. Blocks are small, so files
// of a few KiB have indirect blocks and holes.
//
// TARN_MODEL_SEED picks the first seed and TARN_MODEL_SEQUENCES the number of
// sequences; a failure names its seed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/bserver/testing/faulty_block_server.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/state_checker_ops.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/state_checker.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_range.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/op.h"
#include "libtarn/identify/identify.h"
#include "libtarn/init/init.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/single_context.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

struct ModelEntry {
  EntryType type = EntryType::Dir;
  std::string target;
  std::optional<int64_t> mtime;
  std::string bytes;
  // Written or truncated since the last acknowledged sync.
  bool unsynced = false;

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
  base::Result<std::shared_ptr<Config>> c =
      Init(base::Context::Background(), env, params, nullptr, nullptr, logger::NewNull());
  EXPECT_TRUE(c.ok()) << c.error().Message();
  return c.ok() ? *c : nullptr;
}

class DirOpsModel {
 public:
  DirOpsModel(uint64_t seed, const std::string& root) : rng_(seed), seed_(seed), root_(root) {
    config_ = StartRegistry(env_, root_ + "/a");
    if (!config_) return;
    // The flusher waits for flush periods on this clock, which only the
    // sequence moves.
    config_->SetClock(clock_);
    base::Result<std::shared_ptr<BlockSplitterSimple>> splitter =
        BlockSplitterSimple::New(kBlockSize, 8 * 1024, *config_->Codec());
    EXPECT_TRUE(splitter.ok()) << splitter.error().Message();
    if (splitter.ok()) config_->SetBlockSplitter(*splitter);
    config_->SetBlockServer(blocks_);
    VEVUV& vevuv = *config_->VEVUV();
    vevuvHandleIdentifier handles(vevuv);
    base::Result<TlfHandle> h = ParseTlfHandle(ctx_, {vevuv, vevuv, vevuv, handles}, "u1", tlf::Type::Private);
    EXPECT_TRUE(h.ok()) << h.error().Message();
    if (h.ok()) handle_ = std::make_shared<const TlfHandle>(*h);
  }
  ~DirOpsModel() {
    if (config_) {
      // The shutdown checks the folder's state once more, where it can agree.
      base::Error err = Shutdown(ctx_, *config_);
      if (!cleanUpQueued_ && !unrefBytesShort_) {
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
    for (int i = 0; i < steps; ++i) {
      SCOPED_TRACE(base::Format("step %d", i));
      Step();
      if (::testing::Test::HasFatalFailure()) return;
      ExpectView(ops(), rootNode_, "the writer's own view");
      if (::testing::Test::HasFailure()) return;
    }
    SyncAndCheck();
    ExpectNoNodesLeft();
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

  void Step() {
    switch (Pick(15)) {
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
        if (size != e.bytes.size()) {
          e.bytes.resize(size, '\0');
          e.mtime.reset();
        }
        e.unsynced = true;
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
          Dropped(*p);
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
        return FlushPeriod();
      case 13:
        return FaultySync();
      default:
        return SyncAndCheck();
    }
  }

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
    e.unsynced = true;
  }

  // A sync whose n-th block put or new reference fails: recoverably, with
  // another error, or by the sync's context ending. A failed sync loses
  // nothing: the writer's view stays the model, and the next successful sync
  // brings all of it to the servers.
  void FaultySync() {
    const int at = static_cast<int>(1 + Pick(6));
    const size_t kind = Pick(3);
    static constexpr const char* kKinds[] = {"a recoverable block error", "a block server failure", "a cancellation"};
    SCOPED_TRACE(Did(base::Format("a sync with %s at put %d", kKinds[kind], at)));
    auto [ctx, cancel] = ctx_.WithCancel();
    auto puts = std::make_shared<std::atomic<int>>(0);
    blocks_->SetFault([=, ctx = ctx, cancel = cancel](const base::Context&) -> base::Error {
      if (++*puts != at) return {};
      if (kind == 0) return tarnblock::BServerErrorBlockArchived("injected");
      if (kind == 1) return base::NewError("injected block put failure");
      cancel();
      return ctx.Err();
    });
    base::Error err = ops().SyncAll(ctx, rootNode_->GetFolderBranch());
    blocks_->SetFault(nullptr);
    cancel();
    // The blocks an attempt put before its fault wait for the block
    // manager's clean-up, which the registry does not run yet.
    if (puts->load() >= at) cleanUpQueued_ = true;
    // Too few puts for the fault, or a recoverable one, may still succeed.
    if (!err) ExpectSynced();
  }

  // One flush period passes; the flusher syncs whatever is dirty by then, on
  // its own thread, alongside the steps that follow.
  void FlushPeriod() {
    Did("a flush period");
    clock_->Advance(config_->BGFlushPeriod());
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
    Dropped(to);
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
    for (size_t i = history_.size() > 30 ? history_.size() - 30 : 0; i < history_.size(); ++i) {
      recent += history_[i] + "\n";
    }
    return recent;
  }
  // Notes an operation for the failure messages.
  std::string Did(std::string what) {
    history_.push_back(what);
    return what;
  }
  // Dropping a file with unsynced writes unreferences the blocks of its
  // synced version without their bytes, so the checker's byte count
  // cannot agree for the rest of the sequence.
  void Dropped(const std::string& p) {
    if (auto it = model_.find(p); it != model_.end() && it->second.unsynced) unrefBytesShort_ = true;
  }
  void Created(const std::string& p, ModelEntry e) {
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
    for (auto& [p, e] : model_) e.unsynced = false;
    ExpectFreshReader();
    // A quiet point: history, tree and the block server's references agree.
    if (cleanUpQueued_ || unrefBytesShort_) return;
    ArchiveUnreferencedBlocks();
    StateChecker checker(*config_, standardFacadeOps());
    base::Error check = checker.CheckMergedState(ctx_, rootNode_->GetFolderBranch().Tlf);
    EXPECT_FALSE(check) << check.Message() << "\nafter:\n" << Recent();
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
    const FolderBranch fb = rootNode_->GetFolderBranch();
    rootNode_ = nullptr;
    auto* facade = dynamic_cast<TARNOpsStandard*>(&ops());
    ASSERT_NE(facade, nullptr);
    std::shared_ptr<folderBranchOps> engine = facade->getOpsNoAdd(ctx_, fb);
    ASSERT_NE(engine, nullptr);
    std::vector<std::string> left;
    for (const NodePtr& n : engine->nodeCache()->AllNodes()) {
      const path p = engine->nodeCache()->PathFromNode(*n);
      if (p.nodes.size() > 1) left.push_back(p.String());
    }
    EXPECT_TRUE(left.empty()) << base::Format("%v", left);
  }

  // A second registry on the same servers reads the folder anew.
  void ExpectFreshReader() {
    std::shared_ptr<Config> reader = StartRegistry(env_, root_ + base::Format("/r%d", readers_++));
    ASSERT_NE(reader, nullptr);
    std::shared_ptr<MDServer> ownMD = reader->MDServer();
    std::shared_ptr<BlockServer> ownBlocks = reader->BlockServer();
    std::shared_ptr<KeyServer> ownKeys = reader->KeyServer();
    // A client of its own of the writer's server, as another device's is.
    auto shared = std::dynamic_pointer_cast<mdServerLocal>(config_->MDServer());
    ASSERT_NE(shared, nullptr);
    reader->SetMDServer(shared->copy(std::make_shared<mdServerLocalConfigAdapter>(*reader)));
    reader->SetBlockServer(config_->BlockServer());
    reader->SetKeyServer(config_->KeyServer());
    base::Result<NodeAndEntry> root = reader->TARNOps()->GetRootNode(ctx_, handle_, "");
    EXPECT_TRUE(root.ok()) << root.error().Message();
    if (root.ok()) ExpectView(*reader->TARNOps(), root->node, "a fresh registry's view");
    // The servers stay the writer's to shut down.
    reader->SetMDServer(ownMD);
    reader->SetBlockServer(ownBlocks);
    reader->SetKeyServer(ownKeys);
    EXPECT_FALSE(Shutdown(ctx_, *reader));
  }

  void ExpectView(TARNOps& view, const NodePtr& root, const char* whose) {
    SCOPED_TRACE(whose);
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
        if (e.IsFile()) {
          e.bytes = Contents(view, child->node, info.Size, p);
        } else {
          walk(child->node, p);
        }
        seen[p] = std::move(e);
      }
    };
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
  std::mt19937_64 rng_;
  const uint64_t seed_;
  const std::string root_;
  const base::Context ctx_ = BackgroundContextWithCancellationDelayer();
  std::shared_ptr<testing::NoServiceEnvironment> env_ = std::make_shared<testing::NoServiceEnvironment>();
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<testing::FaultyBlockServer> blocks_ =
      std::make_shared<testing::FaultyBlockServer>(NewBlockServerMemory(logger::NewNull()));
  std::shared_ptr<Config> config_;
  TlfHandlePtr handle_;
  NodePtr rootNode_;
  Model model_;
  int readers_ = 0;
  bool cleanUpQueued_ = false;
  bool unrefBytesShort_ = false;
  std::vector<std::string> history_;
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v == nullptr ? fallback : std::strtoull(v, nullptr, 10);
}

TEST(DirOpsModelTest, RandomSequencesMatchTheModel) {
  const uint64_t first = EnvNumber("TARN_MODEL_SEED", 1);
  const uint64_t sequences = EnvNumber("TARN_MODEL_SEQUENCES", 4);
  for (uint64_t seed = first; seed < first + sequences; ++seed) {
    SCOPED_TRACE(base::Format("seed %d (rerun with TARN_MODEL_SEED=%d TARN_MODEL_SEQUENCES=1)", seed, seed));
    char tmpl[] = "/tmp/tarn-model-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    {
      DirOpsModel model(seed, tmpl);
      model.Run(60);
    }
    std::filesystem::remove_all(tmpl);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace libtarn
