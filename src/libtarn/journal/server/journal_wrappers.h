// The wrappers that put the write journal between the file system and the
// servers: each holds the journal server and the component it replaced, and
// chooses per call and per folder between the folder's journal and that
// component. A disabled journal counts as none.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/blocks/journal_block_server.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/md/md_ops.h"

namespace libtarn {

// Routes each call on blocks, cached blocks, dirty blocks and folder metadata either to a folder's
// write journal or to the component the wrapper stands in front of. The wrappers share ownership
// of one journal server and their wrapped components through pointers fixed at construction, and
// pick a side on each call. Calls that do not depend on the journal are forwarded inline. A block
// or revision taken by a journal is answered from there until a flush moves it to the delegate,
// after which the delegate answers.
class JournalServerStandard;
class tlfJournal;
struct ImmutableBareRootMetadata;

// Has two faces: a BlockServer to the file system, and through journalBlockServer a way to ask the
// journal alone. Code that holds a plain BlockServer reaches the second by a dynamic cast, so the
// wrapper must stay the outermost block server for that cast to work.
class journalBlockServerStandard : public journalBlockServer, public journalServerOwner {
 public:
  // The delegate must not be null, since the inline forwards below dereference it unchecked. Both
  // pointers are moved into const members, so a wrapper cannot be turned to another server while
  // calls run on it.
  journalBlockServerStandard(std::shared_ptr<JournalServerStandard> jServer, std::shared_ptr<BlockServer> delegate,
                             bool enableAddBlockReference)
      : jServer_(std::move(jServer)),
        delegate_(std::move(delegate)),
        enableAddBlockReference_(enableAddBlockReference) {}

  std::shared_ptr<JournalServer> journalServer() const override;

  // A folder with a journal gets BServerErrorBlockNonExistent in the tests even for a block its
  // journal holds, so callers must be ready to put the block itself instead.
  base::Error AddBlockReference(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override;
  base::Error ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                     const tarnblock::ContextMap& contexts) override;
  // Looks in the journal first and falls back to the delegate for a block the journal lacks, so a
  // reader need not know whether a block was flushed yet.
  base::Result<StoredBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override;
  // The quota calls name no folder of the file system, so there is no journal to choose by and the
  // delegate alone answers.
  base::Result<tarnblock::QuotaInfo> GetTeamQuotaInfo(const base::Context& ctx, const oxbeam1::TeamID& tid) override {
    return delegate_->GetTeamQuotaInfo(ctx, tid);
  }
  base::Result<tarnblock::QuotaInfo> GetUserQuotaInfo(const base::Context& ctx) override {
    return delegate_->GetUserQuotaInfo(ctx);
  }
  // Unlike Get and Put, this does not fall back when the folder's journal is disabled: it fails
  // with the error "tlfJournal is disabled". A caller must keep that apart from a false answer,
  // which means the block is not waiting in the journal.
  base::Result<bool> IsUnflushed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id) override;
  // With a live journal, success means that the journal took the block, not that the delegate has
  // it: a Get on the delegate fails until a flush carries the block over. With a disabled one the
  // block is on the delegate when this returns.
  base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                  const tarnblock::Context& context, const base::Bytes& buf,
                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  // Into the folder's journal without hashing the bytes again.
  base::Error PutHashed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::HashedBytes& block,
                        const tarnblock::Context& context,
                        const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  // Into the folder's journal as one batch; nothing for a folder without a
  // journal.
  std::optional<std::vector<base::Error>> PutHashedBatch(const base::Context& ctx, const tlf::ID& tlf,
                                                         std::span<const HashedBlockPut> puts) override;
  // Passes the journal by even when the folder has a live one, so the journal gains no entry from
  // this call.
  base::Error PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                       const tarnblock::Context& context, const base::Bytes& buf,
                       const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override {
    return delegate_->PutAgain(ctx, tlf, id, context, buf, serverHalf);
  }
  void RefreshAuthToken(const base::Context& ctx) override { delegate_->RefreshAuthToken(ctx); }
  base::Result<std::map<tarnblock::ID, int>> RemoveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                                   const tarnblock::ContextMap& contexts) override;
  void Shutdown(const base::Context& ctx) override;

  // Two layers of answer: an error when the lookup failed, and an empty optional when the journal
  // simply lacks the block. The delegate is not asked, so an empty answer says nothing about the
  // server.
  base::Result<std::optional<StoredBlock>> getBlockFromJournal(const tlf::ID& tlf, const tarnblock::ID& id) override;
  // Same two layers as getBlockFromJournal, but only the length: a journaled block of 50 bytes
  // gives 50.
  base::Result<std::optional<uint32_t>> getBlockSizeFromJournal(const tlf::ID& tlf, const tarnblock::ID& id) override;
  std::shared_ptr<BlockServer> delegateBlockServer() const override { return delegate_; }

 private:
  // A put into the folder's journal, or to the delegate when the folder has
  // none or it is disabled.
  base::Error putWith(const tlf::ID& tlf, const std::function<base::Error(tlfJournal&)>& journalPut,
                      const std::function<base::Error()>& delegatePut);
  // The caller's answer for a put into `j` that returned `err`.
  base::Error answerOfJournalPut(tlfJournal& j, const base::Error& err, const std::function<base::Error()>& delegatePut);

  // The pointer never changes after construction, so concurrent calls may read it without a lock.
  const std::shared_ptr<JournalServerStandard> jServer_;
  const std::shared_ptr<BlockServer> delegate_;
  const bool enableAddBlockReference_;
};

// Clean blocks sit in one cache whichever side their folder is on. Only the lookup of known
// pointers depends on the journal; everything else goes to the delegate unchanged.
class journalBlockCache : public BlockCache {
 public:
  journalBlockCache(std::shared_ptr<JournalServerStandard> jServer, std::shared_ptr<BlockCache> delegate)
      : jServer_(std::move(jServer)), delegate_(std::move(delegate)) {}

  // No known pointer is ever reported for a folder with a journal.
  base::Result<BlockPointer> CheckForKnownPtr(const tlf::ID& tlf, const FileBlock& block) override;
  // Forwarded for folders with a journal too, although their lookups report no known pointer: what
  // the delegate recorded is still dropped there.
  base::Error DeleteKnownPtr(const tlf::ID& tlf, const FileBlock& block) override {
    return delegate_->DeleteKnownPtr(tlf, block);
  }
  base::Error DeletePermanent(const tarnblock::ID& id) override { return delegate_->DeletePermanent(id); }
  base::Error DeleteTransient(const BlockPointer& ptr, const tlf::ID& tlf) override {
    return delegate_->DeleteTransient(ptr, tlf);
  }
  // The pointer alone is the key, with no folder, so a cached block is found the same way before
  // and after its flush.
  base::Result<std::shared_ptr<const Block>> Get(const BlockPointer& ptr) override { return delegate_->Get(ptr); }
  uint64_t GetCleanBytesCapacity() override { return delegate_->GetCleanBytesCapacity(); }
  base::Result<CachedBlock> GetWithPrefetch(const BlockPointer& ptr) override {
    return delegate_->GetWithPrefetch(ptr);
  }
  base::Error Put(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block> block,
                  BlockCacheLifetime lifetime) override {
    return delegate_->Put(ptr, tlf, std::move(block), lifetime);
  }
  base::Error PutWithPrefetch(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block> block,
                              BlockCacheLifetime lifetime, bool hasPrefetched) override {
    return delegate_->PutWithPrefetch(ptr, tlf, std::move(block), lifetime, hasPrefetched);
  }
  base::Error PutWritten(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block> block) override {
    return delegate_->PutWritten(ptr, tlf, std::move(block));
  }
  void SetCleanBytesCapacity(uint64_t capacity) override { delegate_->SetCleanBytesCapacity(capacity); }

 private:
  const std::shared_ptr<JournalServerStandard> jServer_;
  const std::shared_ptr<BlockCache> delegate_;
};

// Splits dirty blocks between two caches by folder. Byte counts and blocks are held per side, so
// calls that belong together, such as Put and Delete, or a growth and its later decrease, must
// land in the same cache. Questions about the whole cache, such as closing, have to take both
// sides into account.
class journalDirtyBlockCache : public DirtyBlockCache {
 public:
  // Both caches have the same type, so the compiler cannot catch them swapped: the one for folders
  // without a journal comes first, the journal's second.
  journalDirtyBlockCache(std::shared_ptr<JournalServerStandard> jServer, std::shared_ptr<DirtyBlockCache> syncCache,
                         std::shared_ptr<DirtyBlockCache> journalCache)
      : jServer_(std::move(jServer)), syncCache_(std::move(syncCache)), journalCache_(std::move(journalCache)) {}

  void BlockSyncFinished(const tlf::ID& tlf, int64_t size) override { cacheFor(tlf).BlockSyncFinished(tlf, size); }
  base::Error Delete(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override {
    return cacheFor(tlf).Delete(tlf, ptr, branch);
  }
  std::shared_ptr<Block> Find(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override {
    return cacheFor(tlf).Find(tlf, ptr, branch);
  }
  base::Result<std::shared_ptr<Block>> Get(const tlf::ID& tlf, const BlockPointer& ptr,
                                           const BranchName& branch) override {
    return cacheFor(tlf).Get(tlf, ptr, branch);
  }
  // Asks both caches rather than cacheFor, so blocks dirtied on one side still count if the
  // folder's journal was made or disabled since. The sync cache is asked only when the journal's
  // side holds nothing dirty.
  bool IsAnyDirty(const tlf::ID& tlf) override { return journalCache_->IsAnyDirty(tlf) || syncCache_->IsAnyDirty(tlf); }
  // A writer on its way in counts as dirty, as in the caches it wraps.
  bool CloseIfClean() override;
  // Counted in the wrapper because the call names no folder, so cacheFor could not choose a side.
  // Neither wrapped cache hears of it.
  void OpenDirtyFile() override { ++openDirtyFiles_; }
  // Must match one earlier OpenDirtyFile. Nothing stops the count at zero, so an extra call would
  // take it below.
  void CloseDirtyFile() override { --openDirtyFiles_; }
  bool IsDirty(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override {
    return cacheFor(tlf).IsDirty(tlf, ptr, branch);
  }
  // Once CloseIfClean has returned true this fails with ShutdownHappenedError, for folders with a
  // journal and without.
  base::Error Put(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch,
                  std::shared_ptr<Block> block) override;
  // Refused after the close just as Put is, so a writer turned away here has not dirtied anything
  // yet.
  base::Result<DirtyPermChan> RequestPermissionToDirty(const base::Context& ctx, const tlf::ID& tlf,
                                                       int64_t estimatedDirtyBytes) override;
  bool ShouldForceSync(const tlf::ID& tlf) override { return cacheFor(tlf).ShouldForceSync(tlf); }
  base::Error Shutdown() override;
  void SyncFinished(const tlf::ID& tlf, int64_t size) override { cacheFor(tlf).SyncFinished(tlf, size); }
  void UpdateSyncingBytes(const tlf::ID& tlf, int64_t size) override { cacheFor(tlf).UpdateSyncingBytes(tlf, size); }
  // The byte argument is a change, not a total: 5 followed by -5 leaves the folder's side clean
  // again.
  void UpdateUnsyncedBytes(const tlf::ID& tlf, int64_t newUnsyncedBytes, bool wasSyncing) override {
    cacheFor(tlf).UpdateUnsyncedBytes(tlf, newUnsyncedBytes, wasSyncing);
  }

 private:
  // Decides anew on each call and keeps no record of earlier choices. The reference stays good as
  // long as this wrapper, since both cache pointers are const.
  DirtyBlockCache& cacheFor(const tlf::ID& tlf);

  const std::shared_ptr<JournalServerStandard> jServer_;
  // Neither cache may be null: IsAnyDirty can dereference both without a check.
  const std::shared_ptr<DirtyBlockCache> syncCache_;
  const std::shared_ptr<DirtyBlockCache> journalCache_;
  // Shared by each put and request to dirty, for the whole call: closing
  // takes it alone, so that no writer is between the check and the close.
  std::shared_mutex gate_;
  // A plain bool, so it must be touched only under gate_: shared to read it, alone to set it.
  bool closed_ = false;
  // Atomic because OpenDirtyFile and CloseDirtyFile change it without taking gate_.
  std::atomic<int64_t> openDirtyFiles_ = 0;
};

// Presents one unbroken history of a folder whose older revisions are on the server and whose
// newest are still in the journal. A revision's putToServer tells the two apart: false while only
// the journal holds it.
class journalMDOps : public MDOps {
 public:
  journalMDOps(std::shared_ptr<JournalServerStandard> jServer, std::shared_ptr<MDOps> delegate)
      : jServer_(std::move(jServer)), delegate_(std::move(delegate)) {}

  // For a folder with unflushed revisions the merged answer carries the journal's last revision,
  // not the older head that the server knows.
  base::Result<MDForHandle> GetForHandle(const base::Context& ctx, const TlfHandle& handle,
                                         MergeStatus mStatus) override;
  // Gives the journal's head while there is one, with putToServer false.
  base::Result<ImmutableRootMetadataPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id) override;
  // Leaves the journal out: unflushed revisions have no say in this answer.
  base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) override {
    return delegate_->GetLatestHandleForTLF(ctx, id);
  }
  // Both bounds are inclusive, and a stop past the head is cut to it. With revisions 1 to 3 on the
  // server and 4 to 5 in the journal, asking for 1 to 5 gives all five, and 4 to 10 gives just 4
  // and 5.
  base::Result<std::vector<ImmutableRootMetadataPtr>> GetRange(const base::Context& ctx, const tlf::ID& id,
                                                               tarnmd::Revision start,
                                                               tarnmd::Revision stop) override;
  // Success can carry a null pointer, which means that there is no unmerged head, as when the
  // journal is on the master branch. Check for both the error and the null.
  base::Result<ImmutableRootMetadataPtr> GetUnmergedForTLF(const base::Context& ctx, const tlf::ID& id,
                                                           const BranchID& bid) override;
  base::Result<std::vector<ImmutableRootMetadataPtr>> GetUnmergedRange(const base::Context& ctx, const tlf::ID& id,
                                                                       const BranchID& bid, tarnmd::Revision start,
                                                                       tarnmd::Revision stop) override;
  base::Error PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) override;
  // A revision put for a folder with a journal stays there, readable through GetForTLF and
  // GetRange, until a flush sends it to the server.
  base::Result<ImmutableRootMetadataPtr> Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                             const tarncrypto::VerifyingKey& verifyingKey) override;
  base::Result<ImmutableRootMetadataPtr> PutUnmerged(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                                     const tarncrypto::VerifyingKey& verifyingKey) override;
  base::Result<ImmutableRootMetadataPtr> ResolveBranch(const base::Context& ctx, const tlf::ID& id,
                                                       const BranchID& bid,
                                                       const std::vector<tarnblock::ID>& blocksToDelete,
                                                       std::shared_ptr<RootMetadata> md,
                                                       const tarncrypto::VerifyingKey& verifyingKey) override;

 private:
  using rangeStep = std::function<base::Result<std::vector<ImmutableRootMetadataPtr>>(tarnmd::Revision start,
                                                                                      tarnmd::Revision stop)>;
  // Bridges two forms of metadata: the bare one, and the one that callers of MDOps receive. The
  // caller supplies the handle, user and key.
  base::Result<ImmutableRootMetadataPtr> convertImmutableBareRMDToIRMD(const base::Context& ctx,
                                                                       const ImmutableBareRootMetadata& ibrmd,
                                                                       std::shared_ptr<const TlfHandle> handle,
                                                                       const oxbeam1::UID& uid,
                                                                       const tarncrypto::VerifyingKey& key);
  // The handle is a plain pointer because it is optional and only borrowed: GetForTLF, for one,
  // knows a folder by its ID alone and has none to give.
  base::Result<ImmutableRootMetadataPtr> getHeadFromJournal(const base::Context& ctx, const tlf::ID& id,
                                                            BranchID bid, MergeStatus mStatus,
                                                            const TlfHandle* handle);
  base::Result<std::vector<ImmutableRootMetadataPtr>> getRangeFromJournal(const base::Context& ctx,
                                                                          const tlf::ID& id, const BranchID& bid,
                                                                          MergeStatus mStatus,
                                                                          tarnmd::Revision start,
                                                                          tarnmd::Revision stop);
  // Joins the two sources for merged and unmerged ranges alike. The step takes nothing but bounds,
  // so the caller binds the context, folder and branch into it. If the journal starts at 4, a
  // request for 1 to 5 needs the step for 1 to 3 and the journal for the rest.
  base::Result<std::vector<ImmutableRootMetadataPtr>> getRange(const base::Context& ctx, const tlf::ID& id,
                                                               const BranchID& bid, MergeStatus mStatus,
                                                               tarnmd::Revision start, tarnmd::Revision stop,
                                                               const rangeStep& delegateStep);

  const std::shared_ptr<JournalServerStandard> jServer_;
  const std::shared_ptr<MDOps> delegate_;
};

}  // namespace libtarn
