/*
 * Stores blocks in one in-memory table keyed by block ID, where an entry holds its folder, bytes,
 * server half and references. The put variants validate without the lock and meet in doPut; the
 * other block calls find the entry, check its folder and then work on its references. Whatever
 * touches the table holds lock_ and tests m_ first, because Shutdown empties m_ for good. A batch
 * of removals or archives keeps one write hold from start to end, so no other call sees it half
 * done, but an error leaves the steps before it in place.
 */
#include "libtarn/bserver/bserver_memory.h"

#include "base/format.h"
#include "libtarn/bserver/bserver_error.h"
#include "libtarn/context/run_unless_canceled.h"
#include "libtarn/errors/block_errors.h"
#include "libtarn/storage/block_disk_store.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {

namespace {

// One error object serves every call, built on first use. The conformance suite compares this text
// with the factory's name followed by " is shutdown", so the two must change together.
const base::Error& errBlockServerMemoryShutdown() {
  static const base::Error err = base::NewError("BlockServerMemory is shutdown");
  return err;
}

// An entry belongs to the folder of its first put, and a call that names another folder is refused
// before it reads or changes the entry. An empty Error means success.
base::Error checkFolder(const tlf::ID& stored, const tlf::ID& given) {
  if (stored == given) return {};
  return base::Errorf("TLF ID mismatch: expected %s, got %s", stored.String(), given.String());
}

}  // namespace

// The table must start engaged but empty: a default-constructed optional would read as a server
// already shut down.
BlockServerMemory::BlockServerMemory(std::shared_ptr<logger::Logger> log)
    : log_(std::move(log)), m_(blockTable()) {}

std::shared_ptr<BlockServerMemory> NewBlockServerMemory(std::shared_ptr<logger::Logger> log) {
  return std::make_shared<BlockServerMemory>(std::move(log));
}

base::Result<StoredBlock> BlockServerMemory::Get(const base::Context& ctx, const tlf::ID& tlf,
                                                 const tarnblock::ID& id, const tarnblock::Context& context) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerMemory.Get id=%s tlfID=%s context=%s", id.String(), tlf.String(),
                context.String());
  // Readers share the lock. It is held until the result has been built from the entry, as a
  // removal could otherwise erase the entry in between.
  base::ReadGuard guard(lock_);
  if (!m_) return errBlockServerMemoryShutdown();
  auto it = m_->find(id);
  if (it == m_->end()) {
    return tarnblock::BServerErrorBlockNonExistent(base::Format("Block ID %s does not exist.", id.String()));
  }
  const blockMemEntry& entry = it->second;
  TARN_RETURN_IF_ERROR(checkFolder(entry.tlfID, tlf));
  // Three outcomes: an error when the nonce is known but the rest of the context differs, false
  // when the block has no such reference, true when it may be read. The reference's status is not
  // looked at, so archived references still read.
  base::Result<bool> held = entry.refs.lookupRef(context);
  if (!held.ok()) return held.error();
  if (!*held) return translateToBlockServerError(blockNonExistentError(id));
  return StoredBlock{entry.blockData.bytes(), entry.keyServerHalf};
}

base::Error BlockServerMemory::Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                   const tarnblock::Context& context, const base::Bytes& buf,
                                   const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerMemory.Put id=%s tlfID=%s context=%s size=%d", id.String(), tlf.String(),
                context.String(), buf.size());
  // The flag true asks for the rules of a regular put, which include a zero nonce for the block's
  // first reference. An Error tests true on failure, so doPut runs only for a valid put and a
  // refused one never takes the lock.
  base::Error invalid = validateBlockPut(true, id, context, buf);
  return translateToBlockServerError(invalid ? invalid : doPut(ctx, true, tlf, id, context, buf, serverHalf));
}

base::Error BlockServerMemory::PutHashed(const base::Context& ctx, const tlf::ID& tlf,
                                         const tarnblock::HashedBytes& block, const tarnblock::Context& context,
                                         const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerMemory.Put id=%s tlfID=%s context=%s size=%d", block.id().String(), tlf.String(),
                context.String(), block.size());
  // The ID travels with the bytes it was hashed from, so only the context is validated and the
  // buffer is handed on as shared bytes.
  base::Error invalid = validateBlockPutContext(true, block.id(), context);
  return translateToBlockServerError(invalid ? invalid
                                             : doPut(ctx, true, tlf, block.id(), context, block.shared(), serverHalf));
}

base::Error BlockServerMemory::PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                        const tarnblock::Context& context, const base::Bytes& buf,
                                        const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerMemory.PutAgain id=%s tlfID=%s context=%s size=%d", id.String(), tlf.String(),
                context.String(), buf.size());
  // With false the nonce may be anything, and doPut skips the comparison of server halves.
  base::Error invalid = validateBlockPut(false, id, context, buf);
  return translateToBlockServerError(invalid ? invalid : doPut(ctx, false, tlf, id, context, buf, serverHalf));
}

// Common end of the three puts. A new ID gets an entry without references; a known ID keeps its
// stored bytes and server half, and buf goes unused. Either way the given reference is then stored
// as live, which also revives an archived one.
base::Error BlockServerMemory::doPut(const base::Context&, bool isRegularPut, const tlf::ID& tlf,
                                     const tarnblock::ID& id, const tarnblock::Context& context,
                                     base::SharedBytes buf, const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  base::WriteGuard guard(lock_);
  if (!m_) return errBlockServerMemoryShutdown();
  auto it = m_->find(id);
  if (it != m_->end()) {
    TARN_RETURN_IF_ERROR(checkFolder(it->second.tlfID, tlf));
    // Other references read with the stored half, so a put never replaces it. If half 1 is stored,
    // a regular put with half 2 fails, while PutAgain with half 2 succeeds and the entry still
    // holds half 1.
    if (isRegularPut && !(it->second.keyServerHalf == serverHalf)) {
      return base::Errorf("key server half mismatch: expected %s, got %s", it->second.keyServerHalf.String(),
                          serverHalf.String());
    }
  } else {
    it = m_->emplace(id, blockMemEntry{tlf, std::move(buf), serverHalf, {}}).first;
  }
  return it->second.refs.storeRef(context, blockRefStatus::liveBlockRef, "");
}

base::Error BlockServerMemory::AddBlockReference(const base::Context& ctx, const tlf::ID& tlf,
                                                 const tarnblock::ID& id, const tarnblock::Context& context) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerMemory.AddBlockReference id=%s tlfID=%s context=%s", id.String(), tlf.String(),
                context.String());
  base::WriteGuard guard(lock_);
  if (!m_) return errBlockServerMemoryShutdown();
  auto it = m_->find(id);
  if (it == m_->end()) {
    return tarnblock::BServerErrorBlockNonExistent(
        base::Format("Block ID %s doesn't exist and cannot be referenced.", id.String()));
  }
  TARN_RETURN_IF_ERROR(checkFolder(it->second.tlfID, tlf));
  // A block whose references are all archived takes no new one. With nonces 0 and 3 both archived,
  // adding nonce 4 fails; after a new put makes nonce 0 live, adding it works.
  if (!it->second.refs.hasNonArchivedRef()) {
    return tarnblock::BServerErrorBlockArchived(
        base::Format("Block ID %s has been archived and cannot be referenced.", id.String()));
  }
  return translateToBlockServerError(it->second.refs.storeRef(context, blockRefStatus::liveBlockRef, ""));
}

base::Result<std::map<tarnblock::ID, int>> BlockServerMemory::RemoveBlockReferences(
    const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ContextMap& contexts) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerMemory.RemoveBlockReference tlfID=%s contexts=%v", tlf.String(), contexts);
  std::map<tarnblock::ID, int> liveCounts;
  // One hold for the whole batch: a hold per block kept every reader and
  // writer queueing behind a revision's worth of removals.
  base::WriteGuard guard(lock_);
  for (const auto& [id, idContexts] : contexts) {
    base::Result<int> count = removeBlockReferenceLocked(tlf, id, idContexts);
    // The first error ends the batch. Blocks handled before it stay changed, and their counts are
    // not returned.
    if (!count.ok()) return translateToBlockServerError(count.error());
    liveCounts[id] = *count;
  }
  return liveCounts;
}

// Drops the given references of one block and returns how many remain, archived ones included. The
// caller must hold the write lock, since this may erase the entry.
base::Result<int> BlockServerMemory::removeBlockReferenceLocked(const tlf::ID& tlf, const tarnblock::ID& id,
                                                                const std::vector<tarnblock::Context>& contexts) {
  if (!m_) return errBlockServerMemoryShutdown();
  auto it = m_->find(id);
  // A block that is not there counts as having no references left, so removing it twice is no
  // error, unlike adding to it or archiving it.
  if (it == m_->end()) return 0;
  TARN_RETURN_IF_ERROR(checkFolder(it->second.tlfID, tlf));
  for (const tarnblock::Context& context : contexts) {
    TARN_RETURN_IF_ERROR(it->second.refs.dropRef(context, ""));
  }
  const int count = static_cast<int>(it->second.refs.size());
  // Without references a block is forgotten, half included, and a later put may bring a new half.
  // The count is taken first because erase invalidates the iterator.
  if (count == 0) m_->erase(it);
  return count;
}

base::Error BlockServerMemory::ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                      const tarnblock::ContextMap& contexts) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerMemory.ArchiveBlockReferences tlfID=%s contexts=%v", tlf.String(), contexts);
  base::WriteGuard guard(lock_);  // one hold for the batch, as for removals
  for (const auto& [id, idContexts] : contexts) {
    for (const tarnblock::Context& context : idContexts) {
      // Stops at the first failure without undoing anything: for nonces 0 and 6, where 6 is
      // unknown, nonce 0 stays archived and the call returns the error for 6.
      TARN_RETURN_IF_ERROR(translateToBlockServerError(archiveBlockReferenceLocked(tlf, id, context)));
    }
  }
  return {};
}

base::Error BlockServerMemory::archiveBlockReferenceLocked(const tlf::ID& tlf, const tarnblock::ID& id,
                                                           const tarnblock::Context& context) {
  if (!m_) return errBlockServerMemoryShutdown();
  auto it = m_->find(id);
  if (it == m_->end()) {
    return tarnblock::BServerErrorBlockNonExistent(
        base::Format("Block ID %s doesn't exist and cannot be archived.", id.String()));
  }
  TARN_RETURN_IF_ERROR(checkFolder(it->second.tlfID, tlf));
  // storeRef would add a missing reference, so its presence is checked first; an archive must not
  // create one.
  TARN_ASSIGN_OR_RETURN(bool held, it->second.refs.lookupRef(context));
  if (!held) {
    return tarnblock::BServerErrorBlockNonExistent(base::Format(
        "Block ID %s (ref %s) doesn't exist and cannot be archived.", id.String(), context.GetRefNonce().String()));
  }
  return it->second.refs.storeRef(context, blockRefStatus::archivedBlockRef, "");
}

base::Result<bool> BlockServerMemory::IsUnflushed(const base::Context&, const tlf::ID&, const tarnblock::ID&) {
  base::ReadGuard guard(lock_);
  if (!m_) return errBlockServerMemoryShutdown();
  // Blocks live in memory only and nothing waits to be flushed, so the answer is false even for an
  // unknown ID.
  return false;
}

base::Result<std::map<tarnblock::ID, blockRefMap>> BlockServerMemory::getAllRefsForTest(const base::Context&,
                                                                                        const tlf::ID& tlf) {
  base::ReadGuard guard(lock_);
  if (!m_) return errBlockServerMemoryShutdown();
  std::map<tarnblock::ID, blockRefMap> refs;
  for (const auto& [id, entry] : *m_) {
    // The copy lets the caller inspect the references after the lock is released, without seeing
    // later changes.
    if (entry.tlfID == tlf) refs.emplace(id, entry.refs.deepCopy());
  }
  return refs;
}

base::Result<tarnblock::QuotaInfo> BlockServerMemory::GetUserQuotaInfo(const base::Context& ctx) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  // Reads neither m_ nor lock_, which is why quota queries still work after Shutdown.
  return localQuotaInfo();
}

base::Result<tarnblock::QuotaInfo> BlockServerMemory::GetTeamQuotaInfo(const base::Context& ctx,
                                                                       const oxbeam1::TeamID&) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  return localQuotaInfo();
}

void BlockServerMemory::Shutdown(const base::Context&) {
  base::WriteGuard guard(lock_);
  // Waits for running calls and then frees the table. The context is not checked, so a cancelled
  // one cannot prevent this, and a second call changes nothing.
  m_.reset();
}

}  // namespace libtarn
