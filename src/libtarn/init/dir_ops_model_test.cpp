// A seeded random walk of directory operations through the facade of a
// registry on the in-memory servers, against a reference model of the tree.
// After every operation the registry's own view equals the model; after
// every successful SyncAll a fresh registry reading the same servers sees
// exactly the model.
//
// TARN_MODEL_SEED picks the first seed and TARN_MODEL_SEQUENCES the number of
// sequences; a failure names its seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/identify/identify.h"
#include "libtarn/journal/server/journal_server_standard.h"
#include "libtarn/init/init.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

struct ModelEntry {
  EntryType type = EntryType::Dir;
  std::string target;
  std::optional<int64_t> mtime;
};
// Slash-joined paths below the root.
using Model = std::map<std::string, ModelEntry>;

std::string Join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }
bool Within(const std::string& p, const std::string& dir) { return p == dir || p.rfind(dir + "/", 0) == 0; }

// A registry started on the in-memory servers as the built-in user u1.
std::shared_ptr<Config> StartRegistry(const std::shared_ptr<testing::NoServiceEnvironment>& env,
                                      const std::string& storage, bool journal = true) {
  InitParams params = DefaultInitParams(*env);
  params.BServerAddr = "memory";
  params.MDServerAddr = "memory";
  params.LocalUser = "u1";
  params.LocalFavoriteStorage = "memory";
  params.StorageRoot = storage;
  params.Debug = std::getenv("TARN_MODEL_DEBUG") != nullptr;
  params.EnableJournal = journal;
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
    // Syncs happen when the sequence asks for them.
    config_->SetDoBackgroundFlushes(false);
    VEVUV& vevuv = *config_->VEVUV();
    vevuvHandleIdentifier handles(vevuv);
    base::Result<TlfHandle> h = ParseTlfHandle(ctx_, {vevuv, vevuv, vevuv, handles}, "u1", tlf::Type::Private);
    EXPECT_TRUE(h.ok()) << h.error().Message();
    if (h.ok()) handle_ = std::make_shared<const TlfHandle>(*h);
  }
  ~DirOpsModel() {
    if (config_) {
      EXPECT_FALSE(Shutdown(ctx_, *config_));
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
  }

 private:
  TARNOps& ops() { return *config_->TARNOps(); }

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string Name() { return std::string(1, static_cast<char>('a' + Pick(3))); }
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
    switch (Pick(8)) {
      case 0:
      case 1: {
        const std::string dir = Dir(), name = Name(), p = Join(dir, name);
        SCOPED_TRACE(Did("mkdir " + p));
        const std::string want = model_.contains(p) ? "NameExistsError" : "";
        EXPECT_EQ(TypeOf(ops().CreateDir(ctx_, NodeOf(dir), name).error()), want);
        if (want.empty()) {
          model_[p] = ModelEntry{};
          Touched(dir);
        }
        return;
      }
      case 2: {
        const std::string dir = Dir(), name = Name(), p = Join(dir, name);
        const std::string target = base::Format("target-%d", Pick(100));
        SCOPED_TRACE(Did("symlink " + p + " -> " + target));
        const std::string want = model_.contains(p) ? "NameExistsError" : "";
        EXPECT_EQ(TypeOf(ops().CreateLink(ctx_, NodeOf(dir), name, target).error()), want);
        if (want.empty()) {
          model_[p] = ModelEntry{EntryType::Sym, target, std::nullopt};
          Touched(dir);
        }
        return;
      }
      case 3:
        return Rename();
      case 4: {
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
          std::erase_if(model_, [&](const auto& kv) { return Within(kv.first, *p); });
          Touched(Parent(*p));
        }
        return;
      }
      case 5: {
        const std::string dir = Dir();
        if (dir.empty()) return;
        const int64_t mtime = static_cast<int64_t>(1'000'000'000) * static_cast<int64_t>(1 + Pick(1000));
        SCOPED_TRACE(Did("setmtime " + dir));
        EXPECT_FALSE(ops().SetMtime(ctx_, NodeOf(dir), base::Time::FromUnixNano(mtime)));
        model_[dir].mtime = mtime;
        // The change of an entry's attributes is a change of its directory.
        Touched(Parent(dir));
        return;
      }
      default:
        return SyncAndCheck();
    }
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
    for (size_t i = history_.size() > 12 ? history_.size() - 12 : 0; i < history_.size(); ++i) {
      recent += history_[i] + "\n";
    }
    return recent;
  }
  // Notes an operation for the failure messages.
  std::string Did(std::string what) {
    history_.push_back(what);
    return what;
  }
  // A directory whose entries changed has a new modification time.
  void Touched(const std::string& dir) {
    if (auto it = model_.find(dir); it != model_.end()) it->second.mtime.reset();
  }

  void SyncAndCheck() {
    SCOPED_TRACE(Did("a sync"));
    base::Error err = ops().SyncAll(ctx_, rootNode_->GetFolderBranch());
    ASSERT_FALSE(err) << err.Message() << "\nafter:\n" << Recent();
    ExpectFreshReader();
  }

  // A second registry on the same servers reads the folder anew.
  void ExpectFreshReader() {
    // The writer's journal flushes first; the reader reads the servers.
    base::Error flushed = WaitForTLFJournal(ctx_, *config_, rootNode_->GetFolderBranch().Tlf, *logger::NewNull());
    ASSERT_FALSE(flushed) << flushed.Message();
    std::shared_ptr<BlockServer> blocks = config_->BlockServer();
    if (base::Result<std::shared_ptr<JournalServer>> j = GetJournalServer(*config_); j.ok()) {
      blocks = std::dynamic_pointer_cast<JournalServerStandard>(*j)->delegateBlockServer();
    }
    std::shared_ptr<Config> reader = StartRegistry(env_, root_ + base::Format("/r%d", readers_++), false);
    ASSERT_NE(reader, nullptr);
    std::shared_ptr<MDServer> ownMD = reader->MDServer();
    std::shared_ptr<BlockServer> ownBlocks = reader->BlockServer();
    std::shared_ptr<KeyServer> ownKeys = reader->KeyServer();
    // A client of its own of the writer's server, as another device's is.
    auto shared = std::dynamic_pointer_cast<mdServerLocal>(config_->MDServer());
    ASSERT_NE(shared, nullptr);
    reader->SetMDServer(shared->copy(std::make_shared<mdServerLocalConfigAdapter>(*reader)));
    reader->SetBlockServer(blocks);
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
        ModelEntry e{info.Type, info.SymPath, std::nullopt};
        if (auto want = model_.find(p); want != model_.end() && want->second.mtime) e.mtime = info.Mtime;
        if (info.Type == EntryType::Sym) {
          EXPECT_EQ(info.Size, info.SymPath.size()) << p;
        }
        seen[p] = e;
        if (info.Type != EntryType::Dir) continue;
        base::Result<NodeAndEntry> child = view.Lookup(ctx_, dir, name);
        ASSERT_TRUE(child.ok()) << p << ": " << child.error().Message();
        walk(child->node, p);
      }
    };
    walk(root, "");
    EXPECT_EQ(Describe(seen), Describe(model_)) << "after:\n" << Recent();
  }
  static std::string Describe(const Model& m) {
    std::string out;
    for (const auto& [p, e] : m) {
      out += p + (e.type == EntryType::Dir ? "/" : " -> " + e.target);
      if (e.mtime) out += base::Format(" mtime=%d", *e.mtime);
      out += "\n";
    }
    return out;
  }

  std::mt19937_64 rng_;
  const uint64_t seed_;
  const std::string root_;
  const base::Context ctx_ = BackgroundContextWithCancellationDelayer();
  std::shared_ptr<testing::NoServiceEnvironment> env_ = std::make_shared<testing::NoServiceEnvironment>();
  std::shared_ptr<Config> config_;
  TlfHandlePtr handle_;
  NodePtr rootNode_;
  Model model_;
  int readers_ = 0;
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
