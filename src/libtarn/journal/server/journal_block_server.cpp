// The journal's block server, clean block cache and dirty block cache.
#include "base/format.h"
#include "libtarn/bserver/bserver_error.h"
#include "libtarn/errors/block_errors.h"
#include "libtarn/errors/errors.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "libtarn/journal/server/journal_server_standard.h"
#include "libtarn/journal/server/journal_wrappers.h"
#include "tarnblock/bserver_errors.h"
#include "tlf/id.h"

namespace libtarn {

namespace {

// A block missing from the journal, or a disabled journal: the delegate
// answers.
bool journalLacks(const base::Error& err) {
  // Either cause counts as absence rather than failure. Any other error from the journal goes back
  // to the caller, so a journal that can't read its own block isn't hidden by a question to the
  // delegate.
  return base::causeIs<blockNonExistentError>(err) || base::causeIs<errTLFJournalDisabled>(err);
}

}  // namespace

// Like the other factories below, this calls shared_from_this, so the journal server must already
// be owned by a shared_ptr; otherwise std::bad_weak_ptr is thrown.
std::shared_ptr<BlockServer> JournalServerStandard::newJournalBlockServer() {
  return std::make_shared<journalBlockServerStandard>(shared_from_this(), delegateBlockServer_, false);
}

std::shared_ptr<BlockCache> JournalServerStandard::newJournalBlockCache(std::shared_ptr<BlockCache> delegate) {
  // This comes before the move on the next line; the other way round it would be given a null
  // pointer.
  setDelegateCaches(delegate, nullptr);
  return std::make_shared<journalBlockCache>(shared_from_this(), std::move(delegate));
}

std::shared_ptr<DirtyBlockCache> JournalServerStandard::newJournalDirtyBlockCache(
    std::shared_ptr<DirtyBlockCache> syncCache, std::shared_ptr<DirtyBlockCache> journalCache) {
  // Only the sync cache is registered as a delegate. The journal cache is known to the wrapper
  // alone, which picks between the two for each folder.
  setDelegateCaches(nullptr, syncCache);
  return std::make_shared<journalDirtyBlockCache>(shared_from_this(), std::move(syncCache), std::move(journalCache));
}

std::shared_ptr<MDOps> JournalServerStandard::newJournalMDOps() {
  return std::make_shared<journalMDOps>(shared_from_this(), delegateMDOps_);
}

std::shared_ptr<JournalServer> journalBlockServerStandard::journalServer() const { return jServer_; }

// There are three outcomes: a block, an empty optional when the folder has no journal or the
// journal lacks the block, and an error. Get goes on to the delegate only for the empty one.
base::Result<std::optional<StoredBlock>> journalBlockServerStandard::getBlockFromJournal(const tlf::ID& tlf,
                                                                                         const tarnblock::ID& id) {
  std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(tlf, nullptr);
  if (!j) return std::optional<StoredBlock>();
  base::Result<blockData> data = j->getBlockData(id);
  if (!data.ok()) {
    if (journalLacks(data.error())) return std::optional<StoredBlock>();
    return translateToBlockServerError(data.error());
  }
  // The data is moved out of the local result, so the block's bytes aren't copied a second time.
  return std::optional<StoredBlock>(StoredBlock{std::move(data->buf), data->serverHalf});
}

// Has the same three outcomes as getBlockFromJournal. The optional keeps a stored size of 0 apart
// from a block that isn't there.
base::Result<std::optional<uint32_t>> journalBlockServerStandard::getBlockSizeFromJournal(const tlf::ID& tlf,
                                                                                          const tarnblock::ID& id) {
  std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(tlf, nullptr);
  if (!j) return std::optional<uint32_t>();
  base::Result<uint32_t> size = j->getBlockSize(id);
  if (!size.ok()) {
    if (journalLacks(size.error())) return std::optional<uint32_t>();
    return translateToBlockServerError(size.error());
  }
  return std::optional<uint32_t>(*size);
}

base::Result<StoredBlock> journalBlockServerStandard::Get(const base::Context& ctx, const tlf::ID& tlf,
                                                          const tarnblock::ID& id,
                                                          const tarnblock::Context& context) {
  jServer_->log().LazyTrace(ctx, "jBServer: Get %s", id);
  // The lambda gives all the ways out a single end, so that the "done" trace below is written for
  // each of them. The macro's early return leaves the lambda, not Get.
  base::Result<StoredBlock> result = [&]() -> base::Result<StoredBlock> {
    TARN_ASSIGN_OR_RETURN(std::optional<StoredBlock> fromJournal, getBlockFromJournal(tlf, id));
    if (fromJournal) return std::move(*fromJournal);
    return delegate_->Get(ctx, tlf, id, context);
  }();
  jServer_->log().LazyTrace(ctx, "jBServer: Get %s done (err=%v)", id, result.error());
  return result;
}

base::Error journalBlockServerStandard::Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                            const tarnblock::Context& context, const base::Bytes& buf,
                                            const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  // Both lambdas capture by reference. That holds because putWith runs them before it returns and
  // keeps neither.
  return putWith(
      tlf, [&](tlfJournal& j) { return j.putBlockData(ctx, id, context, buf, serverHalf); },
      [&] { return delegate_->Put(ctx, tlf, id, context, buf, serverHalf); });
}

base::Error journalBlockServerStandard::PutHashed(const base::Context& ctx, const tlf::ID& tlf,
                                                  const tarnblock::HashedBytes& block,
                                                  const tarnblock::Context& context,
                                                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  return putWith(
      tlf, [&](tlfJournal& j) { return j.putHashedBlockData(ctx, block, context, serverHalf); },
      [&] { return delegate_->PutHashed(ctx, tlf, block, context, serverHalf); });
}

// Shared path of Put and PutHashed: without a journal the delegate takes the block, otherwise the
// journal is tried first and answerOfJournalPut decides what the caller hears. At most one
// delegate put is made.
base::Error journalBlockServerStandard::putWith(const tlf::ID& tlf,
                                                const std::function<base::Error(tlfJournal&)>& journalPut,
                                                const std::function<base::Error()>& delegatePut) {
  std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(tlf, nullptr);
  if (!j) return delegatePut();
  base::Error err = journalPut(*j);
  // Noted whether or not the put succeeded, and before a possible delegate put.
  jServer_->noteChange();
  return answerOfJournalPut(*j, err, delegatePut);
}

// An empty answer means that the folder has no journal and nothing was put, so the caller still
// has to put the blocks itself. Otherwise entry i of the answer belongs to puts[i].
std::optional<std::vector<base::Error>> journalBlockServerStandard::PutHashedBatch(
    const base::Context& ctx, const tlf::ID& tlf, std::span<const HashedBlockPut> puts) {
  std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(tlf, nullptr);
  if (!j) return std::nullopt;
  std::vector<blockPut> journalPuts;
  journalPuts.reserve(puts.size());
  for (const HashedBlockPut& put : puts) {
    // The entry points into the caller's block instead of copying its bytes, so the blocks behind
    // `puts` must stay alive and unchanged during the call. Both pointers in a put must be set:
    // the block is dereferenced here, the server half if the put falls back to the delegate.
    journalPuts.push_back(blockPut{.id = put.block->id(),
                                   .context = put.context,
                                   .buf = &put.block->bytes(),
                                   .serverHalf = put.serverHalf,
                                   .hashed = put.block});
  }
  // The loop below indexes this vector by position in `puts`, so it must hold one entry for each
  // put, successes included.
  std::vector<base::Error> errs = j->putHashedBlocksData(ctx, journalPuts);
  jServer_->noteChange();
  // A journal disabled on the way turns its puts away: those go to the
  // delegate, one after another.
  for (size_t i = 0; i < puts.size(); ++i) {
    const HashedBlockPut& put = puts[i];
    // With three puts and errors {none, disabled, none}, only the second is sent to the delegate,
    // and its entry becomes the delegate's answer. The first and third go through the quota check.
    errs[i] = answerOfJournalPut(
        *j, errs[i], [&] { return delegate_->PutHashed(ctx, tlf, *put.block, put.context, *put.serverHalf); });
  }
  return errs;
}

// Turns the journal's result into the block server's answer. Only a disabled journal leads to
// delegatePut; other failures are returned, since the delegate isn't a second try for them.
base::Error journalBlockServerStandard::answerOfJournalPut(tlfJournal& j, const base::Error& err,
                                                           const std::function<base::Error()>& delegatePut) {
  if (!err) {
    // The put has succeeded, yet an over-quota error may still be returned. An error from here
    // therefore doesn't mean that the block is missing from the journal.
    const auto [used, quota] = j.getQuotaInfo();
    return translateToBlockServerError(jServer_->maybeReturnOverQuotaError(used, quota));
  }
  // A full disk isn't a reason to go round the journal: the caller gets the error and the delegate
  // isn't tried.
  if (base::causeIs<ErrDiskLimitTimeout>(err)) {
    return translateToBlockServerError(jServer_->maybeMakeDiskLimitErrorReportable(err));
  }
  if (base::causeIs<errTLFJournalDisabled>(err)) return delegatePut();
  return translateToBlockServerError(err);
}

base::Error journalBlockServerStandard::AddBlockReference(const base::Context& ctx, const tlf::ID& tlf,
                                                          const tarnblock::ID& id,
                                                          const tarnblock::Context& context) {
  jServer_->log().LazyTrace(ctx, "jBServer: AddRef %s", id);
  base::Error err = [&]() -> base::Error {
    std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(tlf, nullptr);
    if (!j) return delegate_->AddBlockReference(ctx, tlf, id, context);
    // Adding a reference to a block the journal may not hold yet: the
    // caller puts the block instead.
    if (!enableAddBlockReference_) return tarnblock::BServerErrorBlockNonExistent("");
    base::Error err = j->addBlockReference(ctx, id, context);
    jServer_->noteChange();
    // The journal may be disabled after it was looked up above, so the delegate is asked here as
    // well. A block the journal doesn't hold is not passed on this way; that error is returned.
    if (base::causeIs<errTLFJournalDisabled>(err)) return delegate_->AddBlockReference(ctx, tlf, id, context);
    return translateToBlockServerError(err);
  }();
  jServer_->log().LazyTrace(ctx, "jBServer: AddRef %s done (err=%v)", id, err);
  return err;
}

// Goes straight to the delegate even when the folder has a journal; the journal's own references
// are not touched here. ArchiveBlockReferences does the same.
base::Result<std::map<tarnblock::ID, int>> journalBlockServerStandard::RemoveBlockReferences(
    const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ContextMap& contexts) {
  jServer_->log().LazyTrace(ctx, "jBServer: RemRef %v", contexts);
  base::Result<std::map<tarnblock::ID, int>> result = delegate_->RemoveBlockReferences(ctx, tlf, contexts);
  jServer_->log().LazyTrace(ctx, "jBServer: RemRef %v done (err=%v)", contexts, result.error());
  return result;
}

base::Error journalBlockServerStandard::ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                               const tarnblock::ContextMap& contexts) {
  jServer_->log().LazyTrace(ctx, "jBServer: ArchiveRef %v", contexts);
  base::Error err = delegate_->ArchiveBlockReferences(ctx, tlf, contexts);
  jServer_->log().LazyTrace(ctx, "jBServer: ArchiveRef %v done (err=%v)", contexts, err);
  return err;
}

base::Result<bool> journalBlockServerStandard::IsUnflushed(const base::Context& ctx, const tlf::ID& tlf,
                                                           const tarnblock::ID& id) {
  jServer_->log().LazyTrace(ctx, "jBServer: IsUnflushed %s", id);
  base::Result<bool> result = [&]() -> base::Result<bool> {
    std::shared_ptr<tlfJournal> j = jServer_->getTLFJournal(tlf, nullptr);
    // The delegate answers only for a folder without a journal. Where there is one its answer is
    // final, errors included.
    if (!j) return delegate_->IsUnflushed(ctx, tlf, id);
    base::Result<bool> unflushed = j->isBlockUnflushed(id);
    if (!unflushed.ok()) return translateToBlockServerError(unflushed.error());
    return unflushed;
  }();
  jServer_->log().LazyTrace(ctx, "jBServer: IsUnflushed %s done (err=%v)", id, result.error());
  return result;
}

void journalBlockServerStandard::Shutdown(const base::Context& ctx) {
  // The journal server is stopped first, while the delegate it was built over is still running.
  jServer_->shutdown(ctx);
  delegate_->Shutdown(ctx);
}

base::Result<BlockPointer> journalBlockCache::CheckForKnownPtr(const tlf::ID& tlf, const FileBlock& block) {
  // For a journaled folder the empty pointer says that no known block matches, even if the
  // delegate knows one. The caller is then not led to reference an existing block, which
  // AddBlockReference may refuse for such a folder.
  if (jServer_->getTLFJournal(tlf, nullptr)) return BlockPointer();
  return delegate_->CheckForKnownPtr(tlf, block);
}

// Chosen anew on each call, so once a folder gains or loses its journal, later calls go to the
// other cache.
DirtyBlockCache& journalDirtyBlockCache::cacheFor(const tlf::ID& tlf) {
  return jServer_->hasTLFJournal(tlf) ? *journalCache_ : *syncCache_;
}

bool journalDirtyBlockCache::CloseIfClean() {
  // Put and RequestPermissionToDirty hold the gate shared while they run. If one is under way this
  // gives up at once instead of waiting, so false means "not now" and the caller may ask again.
  std::unique_lock gate(gate_, std::try_to_lock);
  if (!gate.owns_lock() || openDirtyFiles_ != 0 || IsAnyDirty(tlf::NullID)) return false;
  // Set under the exclusive lock: a put has either finished before the dirty check or starts later
  // and is refused. Nothing here opens the cache again.
  closed_ = true;
  return true;
}

base::Error journalDirtyBlockCache::Put(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch,
                                        std::shared_ptr<Block> block) {
  // Shared, so puts don't block one another. It is held until the chosen cache returns; otherwise
  // CloseIfClean could close between the check and the store, and a dirty block would land in a
  // closed cache.
  std::shared_lock gate(gate_);
  if (closed_) return ShutdownHappenedError();
  return cacheFor(tlf).Put(tlf, ptr, branch, std::move(block));
}

base::Result<DirtyPermChan> journalDirtyBlockCache::RequestPermissionToDirty(const base::Context& ctx,
                                                                             const tlf::ID& tlf,
                                                                             int64_t estimatedDirtyBytes) {
  // The gate covers the request itself and is released on return, not when the caller has finished
  // with the permission.
  std::shared_lock gate(gate_);
  if (closed_) return ShutdownHappenedError();
  return cacheFor(tlf).RequestPermissionToDirty(ctx, tlf, estimatedDirtyBytes);
}

// Both caches are shut down even if the first fails. One failure is returned as it is, two are
// joined in one message so that neither is lost.
base::Error journalDirtyBlockCache::Shutdown() {
  base::Error journalErr = journalCache_->Shutdown();
  base::Error syncErr = syncCache_->Shutdown();
  if (journalErr && syncErr) {
    return base::NewError(
        base::Format("Multiple errors on dirty bcache shutdown: %v", std::vector<base::Error>{journalErr, syncErr}));
  }
  // When the journal cache stopped cleanly this is the sync cache's result, which may itself be no
  // error.
  return journalErr ? journalErr : syncErr;
}

}  // namespace libtarn
