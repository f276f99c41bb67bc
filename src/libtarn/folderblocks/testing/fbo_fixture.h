// A folder block state over in-memory caches and a block store, with a
// recording reporter, for the tests of the folder's block access.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/clock.h"
#include "base/format.h"
#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/testing/block_fixtures.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/folder/observer_list.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/node/node_cache_standard.h"
#include "libtarn/node/testing/node_values.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "logger/test_logger.h"

namespace libtarn::testing {

// Dirty blocks in a map; permission granted at once unless a signal is set.
class MemDirtyBlockCache : public FakeDirtyBlockCache {
 public:
  // The recorder's result is dropped, so a failure set up there does not affect reads. The caller
  // gets the block held in the map, not a copy.
  base::Result<std::shared_ptr<Block>> Get(const tlf::ID& tlf, const BlockPointer& ptr,
                                           const BranchName& branch) override {
    (void)calls.Record("Get", ptr.String());
    std::lock_guard l(mu);
    auto it = blocks.find(ptr);
    if (it == blocks.end()) return base::NewError("not dirty");
    return it->second;
  }
  // Blocks are keyed by pointer alone; folder and branch play no part.
  bool IsDirty(const tlf::ID&, const BlockPointer& ptr, const BranchName&) override {
    std::lock_guard l(mu);
    return blocks.contains(ptr);
  }
  // A failure from the recorder is returned before the map is touched, so a failed put leaves any
  // earlier block in place.
  base::Error Put(const tlf::ID&, const BlockPointer& ptr, const BranchName&, std::shared_ptr<Block> block) override {
    if (base::Error err = calls.Record("Put", ptr.String())) return err;
    std::lock_guard l(mu);
    blocks[ptr] = std::move(block);
    return {};
  }
  // Deleting a pointer that is not present also succeeds.
  base::Error Delete(const tlf::ID&, const BlockPointer& ptr, const BranchName&) override {
    std::lock_guard l(mu);
    blocks.erase(ptr);
    return {};
  }
  base::Result<DirtyPermChan> RequestPermissionToDirty(const base::Context& ctx, const tlf::ID& tlf,
                                                       int64_t bytes) override {
    if (base::Error err = calls.Record("RequestPermissionToDirty", base::Format("%d", bytes))) return err;
    std::lock_guard l(mu);
    // A test that sets permission decides when writers may go on, by signalling the channel
    // itself.
    if (permission) return *permission;
    DirtyPermChan granted;
    // Set before it is returned, so a waiter passes straight through.
    granted.Set();
    return granted;
  }

  // Guards blocks and permission. Calls are recorded before it is taken.
  std::mutex mu;
  std::unordered_map<BlockPointer, std::shared_ptr<Block>> blocks;
  std::optional<DirtyPermChan> permission;
};

// Fetches from a map of stored blocks; sizes and failures by pointer.
class MemBlockOps : public FakeBlockOps {
 public:
  base::Error Get(const base::Context& ctx, std::shared_ptr<const KeyMetadata>, const BlockPointer& ptr,
                  Block& block, BlockCacheLifetime) override {
    (void)calls.Record("Get", ptr.String());
    // Runs before mu is taken, so the hook can block or change the stored blocks and errors under
    // mu; the lookups below then see its changes.
    if (onGet) onGet(ctx, ptr);
    std::lock_guard l(mu);
    // A configured error wins even when the block is also stored.
    if (auto e = errors.find(ptr); e != errors.end()) return e->second;
    auto it = stored.find(ptr);
    if (it == stored.end()) return base::NewError("no such block");
    // Compares the dynamic types, so asking for a file block under a directory's pointer fails
    // here instead of reaching Set with a mismatched block.
    if (typeid(*it->second) != typeid(block)) return base::NewError("stored block of another kind");
    block.Set(*it->second);
    return {};
  }
  base::Result<uint32_t> GetEncodedSize(const base::Context&, std::shared_ptr<const KeyMetadata>,
                                        const BlockPointer& ptr) override {
    std::lock_guard l(mu);
    // Counted before the outcome is known, so failed requests are included.
    ++sizeFetches;
    if (auto e = errors.find(ptr); e != errors.end()) return e->second;
    auto it = stored.find(ptr);
    if (it == stored.end()) return base::NewError("no such block");
    return it->second->GetEncodedSize();
  }

  std::mutex mu;
  std::unordered_map<BlockPointer, std::shared_ptr<Block>> stored;
  std::unordered_map<BlockPointer, base::Error> errors;
  // Read without mu, so it has to be set before fetches can run on another thread.
  std::function<void(const base::Context&, const BlockPointer&)> onGet;
  int sizeFetches = 0;
};

// The folder's keys as one user sees them, with the folder's handle; the
// user may or may not write.
class HandleKeyMetadata : public FakeKeyMetadata {
 public:
  HandleKeyMetadata(TlfHandle handle, bool writer) : handle_(std::move(handle)), writer_(writer) {}
  const TlfHandle& GetTlfHandle() const override { return handle_; }
  // Gives the same answer for whatever user and key it is asked about.
  base::Result<bool> IsWriter(const base::Context&, TeamMembershipChecker&, const oxbeam1::UID&,
                              const tarncrypto::VerifyingKey&) const override {
    return writer_;
  }

 private:
  TlfHandle handle_;
  bool writer_;
};

// Wires one folderBlockOps to in-memory parts that stay reachable as members. Members are
// destroyed in reverse order, so fbo goes before the node cache, observers and config it uses. Its
// callback captures this, so a fixture must stay at one address and not be copied or moved.
struct FboFixture {
  FboFixture() : FboFixture(NewConfigLocal(InitMode::Default, nullptr, "")) {}
  // The given config has its caches, block operations, reporter and clock replaced by the
  // fixture's, and these are set before fbo is built from it.
  explicit FboFixture(std::shared_ptr<ConfigLocal> config, kmdPtr keys = std::make_shared<FakeKeyMetadata>())
      : cfg(std::move(config)), kmd(std::move(keys)) {
    cfg->SetBlockCache(clean);
    cfg->SetDirtyBlockCache(dirty);
    cfg->SetBlockOps(ops);
    cfg->SetReporter(reporter);
    cfg->SetClock(clock);
    // A splitter the config already has is kept, so a test can choose its own block sizes;
    // otherwise the sizes given are 65536 and 8192 bytes.
    if (!cfg->BlockSplitter()) cfg->SetBlockSplitter(*BlockSplitterSimple::New(64 * 1024, 8 * 1024, *cfg->Codec()));
    // The folder must be filled in before the node cache and fbo are built, as both are given it.
    folder.Tlf = kmd->TlfID();
    folder.Branch = "master";
    nodeCache = newNodeCacheStandard(folder, log);
    fbo = std::make_unique<folderBlockOps>(
        folderBlockOpsParams{cfg.get(), log, folder,
                             [this](const base::Context& ctx, const std::shared_ptr<Node>& n, const WriteRange& w) {
                               // Local writes reported by fbo reach whatever observers the test
                               // has registered.
                               observers.localChange(ctx, n, w);
                             },
                             forceSync, nodeCache});
    // The null parent makes this the root of the tree, which FileNode then uses as parent.
    rootNode = *nodeCache->GetOrCreate(root, "folder", nullptr);
  }

  // A cached node for a file in the root directory.
  std::shared_ptr<Node> FileNode(const BlockPointer& ptr, const std::string& name = "f") {
    return *nodeCache->GetOrCreate(ptr, name, rootNode);
  }
  // How many logged lines hold `text`.
  int LinesWith(const std::string& text) const {
    int n = 0;
    // Each matching line adds one, however often the text occurs in it.
    for (const std::string& line : lines->Lines()) n += line.find(text) != std::string::npos;
    return n;
  }

  // A path from a root directory to `name` with `ptr`.
  path PathTo(const BlockPointer& ptr, std::string name = "f") const {
    path p;
    // A path carries its folder and branch as a base, so only that part is assigned here.
    static_cast<FolderBranch&>(p) = folder;
    p.nodes.push_back({root, "folder"});
    // PathTo(ptr, "d") thus has two nodes: the root under "folder", then "d" with ptr.
    return p.ChildPath(std::move(name), ptr);
  }
  // Returns nothing, so setup code, including constructors, can call it without handling an error;
  // a failed put is fatal.
  void PutClean(const BlockPointer& ptr, std::shared_ptr<const Block> block) {
    if (base::Error err = clean->Put(ptr, folder.Tlf, std::move(block), BlockCacheLifetime::Transient)) {
      base::Fatal(err.Message());
    }
  }

  std::shared_ptr<ConfigLocal> cfg;
  std::shared_ptr<BlockCacheStandard> clean = std::make_shared<BlockCacheStandard>(100, 1 << 24);
  std::shared_ptr<MemDirtyBlockCache> dirty = std::make_shared<MemDirtyBlockCache>();
  std::shared_ptr<MemBlockOps> ops = std::make_shared<MemBlockOps>();
  std::shared_ptr<FakeReporter> reporter = std::make_shared<FakeReporter>();
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::shared_ptr<LineSink> lines = std::make_shared<LineSink>();
  std::shared_ptr<logger::Logger> log = std::make_shared<logger::TestLogger>(lines);
  kmdPtr kmd;
  observerList observers;
  std::shared_ptr<forceSyncChan> forceSync = std::make_shared<forceSyncChan>();
  FolderBranch folder;
  BlockPointer root = TestPtr();
  std::shared_ptr<NodeCache> nodeCache;
  // Holds the config as a raw pointer, which cfg above keeps valid.
  std::unique_ptr<folderBlockOps> fbo;
  std::shared_ptr<Node> rootNode;
};

// Waits, yielding, until `cond` holds; false after a generous bound.
inline bool Eventually(const std::function<bool()>& cond) {
  // A steady clock keeps the 30 second bound independent of changes to the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tested first, so one that already holds returns at once. The bound is checked
  // only between calls and cannot interrupt a condition that blocks.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace libtarn::testing
