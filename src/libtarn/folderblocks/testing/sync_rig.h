// A folder's real block state over the engine tests' registry: blocks live
// encrypted on the in-memory block server, the root directory holds one file
// "f", and a sync cycle does what the engine does around the block state:
// puts the readied blocks, readies the top block and the root, moves the
// nodes to their new pointers and finishes, or fails and cleans up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/block_puts.h"
#include "libtarn/blocks/dirty_block_cache_standard.h"
#include "libtarn/blocks/ready_block.h"
#include "libtarn/blocks/testing/file_tree.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/node/node_cache_standard.h"
#include "libtarn/ops/sync_op.h"
#include "logger/test_logger.h"

namespace libtarn::testing {

// Records what the block manager is asked to delete.
class RecordingBlockManager : public FakeFolderBlockManager {
 public:
  // One call to cleanUpBlockState, held as plain values so a test can still compare it after the
  // metadata and the put state are gone.
  struct Cleanup {
    int64_t revision;
    std::vector<BlockPointer> ptrs;
    blockDeleteType bdType;
  };
  void cleanUpBlockState(std::shared_ptr<const ReadOnlyRootMetadata> md, const blockPutState& bps,
                         blockDeleteType bdType) override {
    Cleanup c{tarnmd::Number(md->md().Revision()), {}, bdType};
    for (const blockState& bs : bps.blockStates) c.ptrs.push_back(bs.blockPtr);
    cleanups.push_back(std::move(c));
  }
  std::vector<Cleanup> cleanups;
};

struct SyncRig {
  // Leaves of at most `maxLeaf` bytes, indirect blocks of `maxPtrs`.
  explicit SyncRig(int64_t maxLeaf = 4096, int maxPtrs = 3) {
    // The splitter is set before any block is written. With the defaults, three pointers to leaves
    // of 4096 bytes cover 3 * 4096 = 12288 bytes, so a longer file needs another level of indirect
    // blocks.
    env.config->SetBlockSplitter(std::make_shared<SmallSplitter>(maxLeaf, maxPtrs));
    folder.Tlf = head->TlfID();
    folder.Branch = "master";
    nodeCache = newNodeCacheStandard(folder, log);
    folderBlockOpsParams params;
    params.config = env.config.get();
    params.log = log;
    params.folderBranch = folder;
    params.forceSync = std::make_shared<forceSyncChan>();
    params.nodeCache = nodeCache;
    // The lambda reads the `journal` member at each call, so a test may set it after construction;
    // until then the caller gets the error. It captures `this`, so the rig must stay where it is
    // while fbo lives.
    params.journal = [this]() -> base::Result<std::shared_ptr<JournalServer>> {
      if (!journal) return base::NewError("Write journal not enabled");
      return std::shared_ptr<JournalServer>(journal);
    };
    fbo = std::make_unique<folderBlockOps>(std::move(params));

    // Built from the bottom up: the entry needs the stored file block's info, the root block needs
    // the entry, and the file's node needs the root's node as its parent.
    DirEntry f;
    static_cast<BlockInfo&>(f) = Store(FileBlock()).info;
    f.Type = EntryType::File;
    DirBlock root;
    root.Children["f"] = f;
    rootPtr = Store(root).info;
    rootNode = *nodeCache->GetOrCreate(rootPtr, "folder", nullptr);
    file = *nodeCache->GetOrCreate(f, "f", rootNode);
  }

  // Readies a block against head and puts it on the block server, so its info can be placed in a
  // parent block. A failure ends the process through Fatal, which is why callers use the result
  // unchecked.
  ReadyBlockResult Store(const Block& block) {
    const base::Context ctx = base::Context::Background();
    base::Result<ReadyBlockResult> r = ReadyBlock(ctx, *env.config->BlockCache(), *env.config->BlockOps(),
                                                  *env.config->cryptoPure(), *head, block, chargedTo,
                                                  oxbeam1::BlockType::DATA);
    if (!r.ok()) base::Fatal(r.error().Message());
    if (base::Error err = putBlockToServer(ctx, *env.blockServer, folder.Tlf, r->info, r->readyBlockData)) {
      base::Fatal(err.Message());
    }
    return *r;
  }

  // Built from the node at each call, so it follows the pointer moves made by Succeed. Code that
  // needs the earlier path has to save it first, as Start does.
  path FilePath() { return nodeCache->PathFromNode(*file); }
  // A revision to sync into.
  std::shared_ptr<RootMetadata> NewMD() { return std::make_shared<RootMetadata>(*head->md().deepCopy(*env.config->Codec())); }
  static std::shared_ptr<const ReadOnlyRootMetadata> Written(const RootMetadata& md) {
    return std::make_shared<const ReadOnlyRootMetadata>(std::make_shared<const RootMetadata>(md));
  }

  base::Error Write(const std::vector<uint8_t>& data, int64_t off) {
    lockState l = makeFboLockState();
    return fbo->Write(base::Context::Background(), &l, head, file, data, off);
  }
  DirtyBlockCacheStandard::Counters DirtyCounters() {
    // Needs the config's dirty block cache to be a DirtyBlockCacheStandard, since the cast gives
    // null for another kind.
    return std::dynamic_pointer_cast<DirtyBlockCacheStandard>(env.config->DirtyBlockCache())->counters();
  }
  bool IsDirty() {
    lockState l = makeFboLockState();
    return fbo->IsDirty(&l, FilePath());
  }
  base::Error Truncate(uint64_t size) {
    lockState l = makeFboLockState();
    return fbo->Truncate(base::Context::Background(), &l, head, file, size);
  }
  // The size the file's entry gives, as a stat reports it.
  base::Result<uint64_t> EntrySize() {
    lockState l = makeFboLockState();
    base::Result<DirEntry> de =
        fbo->GetDirtyEntryEvenIfDeleted(base::Context::Background(), &l, head, *file);
    if (!de.ok()) return de.error();
    return de->Size;
  }
  base::Result<std::vector<uint8_t>> ReadAll(size_t atMost) {
    lockState l = makeFboLockState();
    // Asks for one byte more than expected, so a file that is too long shows up: with atMost 4 and
    // a file of 6 bytes the result has 5 bytes, not 4.
    std::vector<uint8_t> buf(atMost + 1);
    base::Result<int64_t> n = fbo->Read(base::Context::Background(), &l, head, *file, buf, 0);
    if (!n.ok()) return n.error();
    buf.resize(static_cast<size_t>(*n));
    return buf;
  }

  // One sync between Start and its end in Succeed or Cleanup. When err is set, `started` keeps its
  // default value, so check err before passing the attempt on.
  struct Attempt {
    std::shared_ptr<RootMetadata> md;
    path oldPath;
    startedSync started;
    base::Error err;
  };
  // Into `md` when given, as a revision that holds other files' changes.
  Attempt Start(std::shared_ptr<RootMetadata> md = nullptr) {
    Attempt a;
    a.md = md ? std::move(md) : NewMD();
    // Saved before the sync moves any pointer; Succeed needs its tail pointer as the old side of
    // the file's update.
    a.oldPath = FilePath();
    lockState l = makeFboLockState();
    base::Result<startedSync> s = fbo->StartSync(base::Context::Background(), &l, a.md, a.oldPath);
    a.err = s.error();
    if (s.has_value()) a.started = *s;
    return a;
  }

  // Puts what the engine would and moves the file and root to their new
  // blocks; still-dirty, or the first error.
  base::Result<bool> Succeed(Attempt& a) {
    const base::Context ctx = base::Context::Background();
    // An error return from here on skips the Cleanup call at the end, so after a failure the
    // caller does the cleaning up.
    std::vector<const FileBlock*> toRemove;
    for (const blockState& bs : a.started.bps.blockStates) {
      TARN_RETURN_IF_ERROR(doOneBlockPut(ctx, *env.blockServer, *env.reporter, folder.Tlf,
                                         oxbeam1::CanonicalTlfName("alice#bob"), bs, toRemove));
    }
    // The top block is stored apart from the puts above, because its new info has to go into the
    // root's entry.
    ReadyBlockResult top = Store(*a.started.fblock);
    // The lookup uses the root's pointer from before the move, so it must come before rootPtr is
    // changed below. Without a directory block from the sync, the root is taken from fbo.
    auto dirIt = a.started.lbc.find(rootPtr);
    std::shared_ptr<DirBlock> root;
    if (dirIt != a.started.lbc.end()) {
      root = dirIt->second;
    } else {
      lockState l = makeFboLockState();
      TARN_ASSIGN_OR_RETURN(root, fbo->GetDirtyDir(ctx, &l, head, a.oldPath.parentPath(), blockWrite));
    }
    DirEntry& entry = root->Children["f"];
    // Only the BlockInfo part of the entry is replaced; its other fields, such as the type, stay
    // as they were.
    static_cast<BlockInfo&>(entry) = top.info;
    // The root is stored after its entry is changed, since its bytes contain the file's new
    // pointer.
    BlockPointer newRoot = Store(*root).info;

    auto o = *newSyncOp(a.oldPath.tailPointer());
    o->AddUpdate(a.oldPath.tailPointer(), top.info);
    o->AddUpdate(rootPtr, newRoot);
    // Moved on only after the old value has served as lookup key and as the old side of the
    // update. The next sync starts from the new one.
    rootPtr = newRoot;
    // The file's op, last in the revision, records the new top block.
    a.md->Data().Changes.Ops.back()->AddUpdate(a.oldPath.tailPointer(), top.info);
    // Taken after the op above has its update, because Written makes its own copy of the metadata
    // object.
    std::shared_ptr<const ReadOnlyRootMetadata> written = Written(*a.md);
    base::Result<bool> stillDirty = false;
    lockState l = makeFboLockState();
    // The callback uses the same lock state as UpdatePointers. FilePath() is asked inside it, so
    // it reads the node cache as it is by then, while a.oldPath still gives the path from the
    // start of the sync.
    TARN_RETURN_IF_ERROR(fbo->UpdatePointers(written, &l, *o, false, [&]() -> base::Error {
      stillDirty = fbo->FinishSyncLocked(ctx, &l, a.oldPath, FilePath(), written, *a.started.syncState, fbm);
      return stillDirty.error();
    }));
    Cleanup(a, {}, {});
    return stillDirty;
  }
  // Needs an attempt that Start completed, since it dereferences the sync state. An empty `err`
  // stands for a sync that succeeded.
  void Cleanup(Attempt& a, const std::vector<BlockPointer>& blocksToRemove, const base::Error& err) {
    lockState l = makeFboLockState();
    fbo->CleanupSyncState(base::Context::Background(), &l, Written(*a.md), a.oldPath, blocksToRemove,
                          *a.started.syncState, err);
  }

  // Declared first and so destroyed last: fbo is given a raw pointer to the config that env owns,
  // and must go before it.
  EngineEnv env;
  // Stays the first revision: Succeed moves rootPtr and the nodes but does not replace head.
  ImmutableRootMetadataPtr head = MakeRev({});
  oxbeam1::UserOrTeamID chargedTo = Alice().uid.AsUserOrTeam();
  std::shared_ptr<LineSink> lines = std::make_shared<LineSink>();
  std::shared_ptr<logger::Logger> log = std::make_shared<logger::TestLogger>(lines);
  std::shared_ptr<FakeJournalServer> journal;
  RecordingBlockManager fbm;
  FolderBranch folder;
  std::shared_ptr<NodeCache> nodeCache;
  std::unique_ptr<folderBlockOps> fbo;
  BlockPointer rootPtr;
  std::shared_ptr<Node> rootNode;
  std::shared_ptr<Node> file;
};

}  // namespace libtarn::testing
