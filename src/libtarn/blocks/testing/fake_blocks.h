// Recording fakes of the block components: every call is kept in `calls`,
// and answers are scripted there (testing/call_recorder.h). Unscripted calls
// succeed with empty answers; a request's outcome is handed off at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/blocks/disk_block_cache.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/testing/call_recorder.h"
#include "tlf/id.h"

namespace libtarn::testing {

// Joins the pointers' texts with single spaces and no trailing one: two pointers that print as A
// and B give "A B", and an empty list gives "". The separator depends on whether anything has been
// written yet.
inline std::string PointersText(const std::vector<BlockPointer>& ptrs) {
  std::string out;
  for (const BlockPointer& p : ptrs) out += (out.empty() ? "" : " ") + p.String();
  return out;
}

// Holds no blocks: what is put here is only recorded, so a later Get finds it only if the test
// scripts that answer.
class FakeBlockCache : public BlockCache {
 public:
  // The block argument has no part in the recorded text, so calls for different blocks of one
  // folder look the same in `calls`.
  base::Result<BlockPointer> CheckForKnownPtr(const tlf::ID& tlf, const FileBlock&) override {
    return calls.Answer<BlockPointer>("CheckForKnownPtr", tlf.String());
  }
  base::Error DeleteKnownPtr(const tlf::ID& tlf, const FileBlock&) override {
    return calls.Record("DeleteKnownPtr", tlf.String());
  }
  base::Error DeletePermanent(const tarnblock::ID& id) override { return calls.Record("DeletePermanent", id.String()); }
  base::Error DeleteTransient(const BlockPointer& ptr, const tlf::ID& tlf) override {
    return calls.Record("DeleteTransient", ptr.String() + " " + tlf.String());
  }
  // Unscripted, this is a success holding an empty pointer, not an error. A test of the cache-miss
  // path has to script the error itself.
  base::Result<std::shared_ptr<const Block>> Get(const BlockPointer& ptr) override {
    return calls.Answer<std::shared_ptr<const Block>>("Get", ptr.String());
  }
  // The return type has no room for an error, so the answer is unwrapped here and a script for it
  // must hold a value. The number is independent of what SetCleanBytesCapacity was given.
  uint64_t GetCleanBytesCapacity() override { return *calls.Answer<uint64_t>("GetCleanBytesCapacity"); }
  base::Result<CachedBlock> GetWithPrefetch(const BlockPointer& ptr) override {
    return calls.Answer<CachedBlock>("GetWithPrefetch", ptr.String());
  }
  // The lifetime is recorded as its enum's integer, after the pointer and the folder, so a test's
  // expected text needs the same cast.
  base::Error Put(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block>,
                  BlockCacheLifetime lifetime) override {
    return calls.Record("Put", base::Format("%s %s %d", ptr.String(), tlf.String(), static_cast<int>(lifetime)));
  }
  base::Error PutWithPrefetch(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block>,
                              BlockCacheLifetime lifetime, bool hasPrefetched) override {
    return calls.Record("PutWithPrefetch", base::Format("%s %s %d %t", ptr.String(), tlf.String(),
                                                        static_cast<int>(lifetime), hasPrefetched));
  }
  base::Error PutWritten(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block>) override {
    return calls.Record("PutWritten", ptr.String() + " " + tlf.String());
  }
  // Returns nothing, so the recorder's result is dropped and an error scripted for this call
  // reaches nobody.
  void SetCleanBytesCapacity(uint64_t capacity) override {
    (void)calls.Record("SetCleanBytesCapacity", std::to_string(capacity));
  }

  CallRecorder calls;
};

class FakeBlockRetriever : public BlockRetriever {
 public:
  // Only the pointer and then the priority are recorded; the lifetime and the flag are ignored.
  base::Error CacheAndPrefetch(const base::Context&, const BlockPointer& ptr, std::shared_ptr<const Block>,
                               std::shared_ptr<const KeyMetadata>, int priority, BlockCacheLifetime, bool) override {
    return calls.Record("CacheAndPrefetch", base::Format("%s %d", ptr.String(), priority));
  }
  // The text has the priority first and the pointer second, the reverse of CacheAndPrefetch. The
  // target block is never written, so after a successful request it still holds what the caller
  // put in it.
  base::ErrorHandOff Request(const base::Context&, int priority, std::shared_ptr<const KeyMetadata>, const BlockPointer& ptr,
                             Block*, BlockCacheLifetime) override {
    return Outcome(calls.Record("Request", base::Format("%d %s", priority, ptr.String())));
  }

  CallRecorder calls;
};

// Both calls leave the caller's block untouched and report only the scripted outcome. A test that
// needs contents filled in wants a getter that serves blocks.
class FakeBlockGetter : public blockGetter {
 public:
  base::Error assembleBlock(const base::Context&, const KeyMetadata&, const BlockPointer& ptr, Block&,
                            const base::Bytes&, const tarncrypto::BlockCryptKeyServerHalf&) override {
    return calls.Record("assembleBlock", ptr.String());
  }
  base::Error getBlock(const base::Context&, const KeyMetadata&, const BlockPointer& ptr, Block&) override {
    return calls.Record("getBlock", ptr.String());
  }

  CallRecorder calls;
};

// Its events are set at once: nothing is ever left to prefetch.
class FakePrefetcher : public Prefetcher {
 public:
  // The error from the recorder is dropped, as an event cannot carry one; the caller sees
  // completion whatever is scripted.
  base::Event PrefetchAfterBlockRetrieved(std::shared_ptr<const Block>, const BlockPointer& ptr,
                                          std::shared_ptr<const KeyMetadata>) override {
    (void)calls.Record("PrefetchAfterBlockRetrieved", ptr.String());
    return Done();
  }
  base::Error PrefetchBlock(std::shared_ptr<Block>, const BlockPointer& ptr, std::shared_ptr<const KeyMetadata>,
                            int priority) override {
    return calls.Record("PrefetchBlock", base::Format("%s %d", ptr.String(), priority));
  }
  base::Event Shutdown() override {
    (void)calls.Record("Shutdown");
    return Done();
  }

  CallRecorder calls;

 private:
  // Makes a new event for each call and sets it before handing it out, so a caller that waits on
  // it goes straight on.
  static base::Event Done() {
    base::Event e;
    e.Set();
    return e;
  }
};

// The retriever and the prefetcher are members with recorders of their own. A call made through
// them shows up in `retriever.calls` or `prefetcher.calls`, not in this `calls`, so no one
// recorder gives the order across the three.
class FakeBlockOps : public BlockOps {
 public:
  // An empty list still leaves the space after the folder, so the recorded text then ends in a
  // blank.
  base::Error Archive(const base::Context&, const tlf::ID& tlf, const std::vector<BlockPointer>& ptrs) override {
    return calls.Record("Archive", tlf.String() + " " + PointersText(ptrs));
  }
  // The return type is qualified because inside this class the plain name means this method, not
  // the type. Prefetcher below needs the same.
  libtarn::BlockRetriever& BlockRetriever() override { return retriever; }
  base::Result<std::map<tarnblock::ID, int>> Delete(const base::Context&, const tlf::ID& tlf,
                                                    const std::vector<BlockPointer>& ptrs) override {
    return calls.Answer<std::map<tarnblock::ID, int>>("Delete", tlf.String() + " " + PointersText(ptrs));
  }
  base::Error Get(const base::Context&, std::shared_ptr<const KeyMetadata>, const BlockPointer& ptr, Block&,
                  BlockCacheLifetime) override {
    return calls.Record("Get", ptr.String());
  }
  base::Result<uint32_t> GetEncodedSize(const base::Context&, std::shared_ptr<const KeyMetadata>,
                                        const BlockPointer& ptr) override {
    return calls.Answer<uint32_t>("GetEncodedSize", ptr.String());
  }
  libtarn::Prefetcher& Prefetcher() override { return prefetcher; }
  // Records no argument, so calls can only be counted, not told apart. Unscripted it succeeds with
  // an empty ReadiedBlock; tests that need distinct IDs override this method.
  base::Result<ReadiedBlock> Ready(const base::Context&, const KeyMetadata&, const Block&) override {
    return calls.Answer<ReadiedBlock>("Ready");
  }
  // Does not pass the shutdown on to the prefetcher, whose own recorder stays without a Shutdown
  // entry.
  void Shutdown() override { (void)calls.Record("Shutdown"); }
  base::Error TogglePrefetcher(const base::Context&, bool enable) override {
    return calls.Record("TogglePrefetcher", enable ? "true" : "false");
  }

  CallRecorder calls;
  FakeBlockRetriever retriever;
  FakePrefetcher prefetcher;
};

// Keeps no dirty blocks and no byte counts: Put, Delete and the size updates are recorded and
// change no later answer. IsDirty is virtual, so a derived fake can answer it from real state and
// leave the rest to the recorder.
class FakeDirtyBlockCache : public DirtyBlockCache {
 public:
  void BlockSyncFinished(const tlf::ID& tlf, int64_t size) override {
    (void)calls.Record("BlockSyncFinished", base::Format("%s %d", tlf.String(), size));
  }
  base::Error Delete(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override {
    return calls.Record("Delete", tlf.String() + " " + ptr.String() + " " + branch);
  }
  // Answers as the scripted Get, so that one script serves both.
  std::shared_ptr<Block> Find(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override {
    // The lookup goes through Get and is recorded under that name, so a test that counts Get calls
    // counts these as well. A scripted error and an empty answer both come back as null.
    base::Result<std::shared_ptr<Block>> got = Get(tlf, ptr, branch);
    return got.ok() ? *got : nullptr;
  }
  base::Result<std::shared_ptr<Block>> Get(const tlf::ID& tlf, const BlockPointer& ptr,
                                           const BranchName& branch) override {
    return calls.Answer<std::shared_ptr<Block>>("Get", tlf.String() + " " + ptr.String() + " " + branch);
  }
  // CloseIfClean asks through this method with the null folder ID, so it too is recorded as
  // IsAnyDirty. With nothing scripted the answer is false and CloseIfClean returns true.
  bool IsAnyDirty(const tlf::ID& tlf) override { return *calls.Answer<bool>("IsAnyDirty", tlf.String()); }
  // As clean as the scripted answer for every folder says.
  bool CloseIfClean() override { return !IsAnyDirty(tlf::NullID); }
  // Opening and closing a dirty file leave no entry in `calls` and no count, so they have no
  // influence on CloseIfClean.
  void OpenDirtyFile() override {}
  void CloseDirtyFile() override {}
  bool IsDirty(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override {
    return *calls.Answer<bool>("IsDirty", tlf.String() + " " + ptr.String() + " " + branch);
  }
  base::Error Put(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch,
                  std::shared_ptr<Block>) override {
    return calls.Record("Put", tlf.String() + " " + ptr.String() + " " + branch);
  }
  // Permission is granted at once unless an error is scripted.
  base::Result<DirtyPermChan> RequestPermissionToDirty(const base::Context&, const tlf::ID& tlf,
                                                       int64_t estimatedDirtyBytes) override {
    // An error tests true when it holds a failure, so this branch is the scripted refusal; the
    // caller then gets the error and no channel.
    if (base::Error err =
            calls.Record("RequestPermissionToDirty", base::Format("%s %d", tlf.String(), estimatedDirtyBytes))) {
      return err;
    }
    DirtyPermChan granted;
    // Set before it is returned, so a caller that waits for permission does not block.
    granted.Set();
    return granted;
  }
  bool ShouldForceSync(const tlf::ID& tlf) override { return *calls.Answer<bool>("ShouldForceSync", tlf.String()); }
  base::Error Shutdown() override { return calls.Record("Shutdown"); }
  void SyncFinished(const tlf::ID& tlf, int64_t size) override {
    (void)calls.Record("SyncFinished", base::Format("%s %d", tlf.String(), size));
  }
  void UpdateSyncingBytes(const tlf::ID& tlf, int64_t size) override {
    (void)calls.Record("UpdateSyncingBytes", base::Format("%s %d", tlf.String(), size));
  }
  void UpdateUnsyncedBytes(const tlf::ID& tlf, int64_t newUnsyncedBytes, bool wasSyncing) override {
    (void)calls.Record("UpdateUnsyncedBytes", base::Format("%s %d %t", tlf.String(), newUnsyncedBytes, wasSyncing));
  }

  CallRecorder calls;
};

class FakeDiskBlockCache : public DiskBlockCache {
 public:
  // Only the number of IDs is recorded: deleting three blocks leaves "3", whichever blocks they
  // were.
  base::Result<DiskCacheRemoval> Delete(const base::Context&, const std::vector<tarnblock::ID>& ids) override {
    return calls.Answer<DiskCacheRemoval>("Delete", std::to_string(ids.size()));
  }
  base::Result<DiskCachedBlock> Get(const base::Context&, const tlf::ID& tlf, const tarnblock::ID& id) override {
    return calls.Answer<DiskCachedBlock>("Get", tlf.String() + " " + id.String());
  }
  base::Result<DiskBlockCacheMetadata> GetMetadata(const base::Context&, const tarnblock::ID& id) override {
    return calls.Answer<DiskBlockCacheMetadata>("GetMetadata", id.String());
  }
  // The bytes and the server half are neither kept nor recorded. Size, Status and Get go on
  // answering from the script alone.
  base::Error Put(const base::Context&, const tlf::ID& tlf, const tarnblock::ID& id, const base::Bytes&,
                  const tarncrypto::BlockCryptKeyServerHalf&) override {
    return calls.Record("Put", tlf.String() + " " + id.String());
  }
  void Shutdown(const base::Context&) override { (void)calls.Record("Shutdown"); }
  int64_t Size() override { return *calls.Answer<int64_t>("Size"); }
  std::map<std::string, DiskBlockCacheStatus> Status(const base::Context&) override {
    return *calls.Answer<std::map<std::string, DiskBlockCacheStatus>>("Status");
  }
  // The two flags are recorded in parameter order, triggered before finished.
  base::Error UpdateMetadata(const base::Context&, const tarnblock::ID& id, bool triggered, bool finished) override {
    return calls.Record("UpdateMetadata", base::Format("%s %t %t", id.String(), triggered, finished));
  }

  CallRecorder calls;
};

// Starts no background work: the wait and stop methods return their scripted outcome without
// waiting for anything themselves. Beyond `calls` it keeps only the pointers handed to
// cleanUpBlockState.
class FakeFolderBlockManager : public folderBlockManager {
 public:
  void archiveUnrefBlocks(std::shared_ptr<const ReadOnlyRootMetadata>) override {
    (void)calls.Record("archiveUnrefBlocks");
  }
  base::Error isArchivableMDOrError(const ReadOnlyRootMetadata&) override {
    return calls.Record("isArchivableMDOrError");
  }
  void cleanUpBlockState(std::shared_ptr<const ReadOnlyRootMetadata>, const blockPutState& bps,
                         blockDeleteType bdType) override {
    (void)calls.Record("cleanUpBlockState", std::to_string(static_cast<int>(bdType)));
    // Taken after the call is recorded, so another task can see the call in `calls` a moment
    // before its pointers appear in CleanedUp.
    std::lock_guard lock(mu_);
    // Appends across calls and keeps duplicates: a pointer cleaned up twice is listed twice, in
    // call order.
    for (const blockState& bs : bps.blockStates) cleanedUp.push_back(bs.blockPtr);
  }
  base::Error waitForArchives(const base::Context&) override { return calls.Record("waitForArchives"); }
  base::Error waitForDeletingBlocks(const base::Context&) override { return calls.Record("waitForDeletingBlocks"); }
  base::Error waitForQuotaReclamations(const base::Context&) override {
    return calls.Record("waitForQuotaReclamations");
  }
  base::Error stopQuotaReclamations(const base::Context&) override { return calls.Record("stopQuotaReclamations"); }
  // Comes from the script each time; clearLastQRData is only recorded and does not reset it.
  LastQRData getLastQRData() override { return *calls.Answer<LastQRData>("getLastQRData"); }
  void clearLastQRData() override { (void)calls.Record("clearLastQRData"); }
  void shutdown() override { (void)calls.Record("shutdown"); }
  base::Error waitForShutdown(const base::Context&) override { return calls.Record("waitForShutdown"); }
  // Returns a copy made under the lock, so a test can walk it while other tasks still clean up.
  std::vector<BlockPointer> CleanedUp() {
    std::lock_guard lock(mu_);
    return cleanedUp;
  }

  CallRecorder calls;

 private:
  // Guards cleanedUp alone; `calls` is used without it.
  std::mutex mu_;
  // Every pointer handed to cleanUpBlockState.
  std::vector<BlockPointer> cleanedUp;
};

class FakeFbmHelper : public fbmHelper {
 public:
  base::Error finalizeGCOp(const base::Context&, std::shared_ptr<GCOp>) override {
    return calls.Record("finalizeGCOp");
  }
  // Unscripted, this succeeds with a null pointer, so a test whose code reads the metadata must
  // script one.
  base::Result<std::shared_ptr<const ImmutableRootMetadata>> getMostRecentFullyMergedMD(const base::Context&) override {
    return calls.Answer<std::shared_ptr<const ImmutableRootMetadata>>("getMostRecentFullyMergedMD");
  }

  CallRecorder calls;
};

}  // namespace libtarn::testing
