/*
 * Sets up an engine over the caller's block server and drives it by file names in the root. The
 * splitter, caches, server and metadata operations go into the config before the engine is made. A
 * start stores the files' blocks, then the root that points at them, and takes a revision over
 * that root as the head; later calls look a name up afresh and act on the node found. Devices on
 * one server share its blocks but not their heads, so a head must be handed over with SetHead.
 */
#include "libtarn/folder/testing/folder_device.h"

#include <algorithm>

#include "base/format.h"
#include "base/testing/background.h"
#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/dirty_block_cache_standard.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/node/node_cache.h"

namespace libtarn::testing {

namespace {
using base::testing::kCtx;
}  // namespace

// The clean cache's size follows `dirtyBytes`: the default 16 MiB gives it 32 MiB, and below 8 MiB
// the floor of 16 MiB applies.
FolderDevice::FolderDevice(std::shared_ptr<BlockServerMemory> server, int64_t leafBytes, int64_t dirtyBytes) {
  base::Result<std::shared_ptr<BlockSplitterSimple>> splitter =
      BlockSplitterSimple::New(leafBytes, 8 * 1024, *env.config->Codec());
  if (!splitter.ok()) base::Fatal("FolderDevice: " + splitter.error().Message());
  env.config->SetBlockSplitter(*splitter);
  // The config's earlier cache is shut down before it is replaced. Its error is dropped, as this
  // device's engine does not exist yet.
  if (std::shared_ptr<DirtyBlockCache> old = env.config->DirtyBlockCache()) (void)old->Shutdown();
  env.config->SetDirtyBlockCache(
      NewDirtyBlockCacheStandard(*env.clock, logger::NewNull(), 1 << 20, dirtyBytes, dirtyBytes));
  // A sync keeps the file blocks it readies in the clean cache until it
  // ends, and the cache refuses other blocks while those fill it.
  env.config->SetBlockCache(std::make_shared<BlockCacheStandard>(1 << 12, std::max<int64_t>(1 << 24, 2 * dirtyBytes)));
  // Copied before the next line moves `server` away; in the other order the env would keep a null
  // pointer.
  env.blockServer = server;
  env.config->SetBlockServer(std::move(server));
  env.mdops = mdops;
  env.config->SetMDOps(mdops);
  // Made last, so that the engine starts on the finished config.
  fbo = env.MakeEngine();
}

FolderDevice::~FolderDevice() {
  // Runs while `env` and `mdops` are still alive, since members are destroyed only after this
  // body. A destructor can't return the error, so it is fatal.
  if (base::Error err = fbo->Shutdown(kCtx)) base::Fatal("FolderDevice: " + err.Message());
}

base::Error FolderDevice::StartWithEmptyFiles(const std::vector<std::string>& names) {
  // Serves only as key metadata for storing the blocks; it never becomes the head.
  ImmutableRootMetadataPtr keys = MakeRev({});
  // Only the growth from here on is charged: if the counter goes from 1000 to 1300, the revision
  // starts with a usage of 300.
  const uint64_t before = env.storedBytes;
  DirBlock root;
  for (const std::string& name : names) {
    DirEntry de = env.StoreEntry(*keys, FileBlock(), EntryType::File, 0);
    // As a create points at the new file's one block.
    de.DirectType = BlockDirectType::Direct;
    root.Children[name] = de;
  }
  // Stored after the files, whose pointers it holds, and before the usage is taken, so that its
  // own bytes count too.
  const BlockPointer rootPtr = env.StoreBlock(*keys, root);
  // Later revisions count from this one's usage: removing what it holds
  // must not take the folder's below zero.
  const uint64_t used = env.storedBytes - before;
  return SetHead(MakeRev({.root = rootPtr, .edit = [used](RootMetadata& md) { md.SetDiskUsage(used); }}));
}

base::Error FolderDevice::SetHead(const ImmutableRootMetadataPtr& head) {
  return UnderHeadLocks(*fbo, [&](lockState* l) {
    return fboTestPeer::setHeadLocked(*fbo, kCtx, l, head, headTrustStatus::headTrusted);
  });
}

ImmutableRootMetadataPtr FolderDevice::Head() {
  lockState l = makeFboLockState();
  return fboTestPeer::getHead(*fbo, &l).first;
}

base::Result<std::shared_ptr<Node>> FolderDevice::StartWithSyncedFile(const std::string& name) {
  TARN_RETURN_IF_ERROR(StartWithEmptyFiles({name}));
  // One byte of value 1; with braces the vector would hold two.
  TARN_RETURN_IF_ERROR(Write(name, std::vector<uint8_t>(1, 1), 0));
  TARN_RETURN_IF_ERROR(SyncAll());
  return File(name);
}

base::Result<std::shared_ptr<Node>> FolderDevice::File(const std::string& name) {
  TARN_ASSIGN_OR_RETURN(folderBranchOps::rootNode root, fbo->getRootNode(kCtx));
  TARN_ASSIGN_OR_RETURN(folderBranchOps::lookupResult found, fbo->Lookup(kCtx, root.node, name));
  // A lookup can succeed without a node. Turning that into an error lets callers dereference the
  // result.
  if (found.node == nullptr) return base::NewError(name + " is not a file");
  return found.node;
}

base::Result<BlockPointer> FolderDevice::Ptr(const std::string& name) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Node> f, File(name));
  // Taken from the node's path at this moment, so ask again after a sync instead of keeping an old
  // answer.
  return fbo->nodeCache()->PathFromNode(*f).tailPointer();
}

base::Result<std::vector<uint8_t>> FolderDevice::Read(const std::string& name, size_t max) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Node> f, File(name));
  std::vector<uint8_t> buf(max);
  TARN_ASSIGN_OR_RETURN(int64_t n, fbo->Read(kCtx, f, buf, 0));
  // Cuts off the unfilled zeros: a 1-byte file read with a `max` of 10 gives one element.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

base::Error FolderDevice::Write(const std::string& name, std::span<const uint8_t> data, int64_t off) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Node> f, File(name));
  return fbo->Write(kCtx, f, data, off);
}

base::Error FolderDevice::SyncAll() {
  return fbo->SyncAll(BackgroundContextWithCancellationDelayer(), fbo->folderBranch());
}

base::Result<std::vector<std::string>> FolderDevice::DirtyPaths() {
  TARN_ASSIGN_OR_RETURN(auto status, fbo->FolderStatus(kCtx, fbo->folderBranch()));
  return status.status.DirtyPaths;
}

base::Error FolderDevice::CheckNothingDirty() {
  TARN_ASSIGN_OR_RETURN(std::vector<std::string> dirty, DirtyPaths());
  if (!dirty.empty())
    return base::NewError(base::Format("%d path(s) stay dirty, %s first", dirty.size(), dirty.front()));
  // Relies on the config still holding the cache type the constructor put there; for another type
  // the cast gives null.
  const DirtyBlockCacheStandard::Counters counters =
      std::dynamic_pointer_cast<DirtyBlockCacheStandard>(env.config->DirtyBlockCache())->counters();
  if (counters.waitBufBytes == 0 && counters.syncBufBytes == 0) return {};
  return base::NewError(base::Format("The dirty cache counts %d bytes waiting and %d syncing", counters.waitBufBytes,
                                     counters.syncBufBytes));
}

}  // namespace libtarn::testing
