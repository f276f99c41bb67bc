/*
 * Serves block operations from a per-folder disk store. A data operation checks its context, logs,
 * and goes through withStore, which finds or makes the folder's record with getStorage and runs
 * the operation's lambda under that folder's lock. Reads take the lock shared; puts and reference
 * changes take it exclusive, so their checks and writes form one step. Shutdown empties the table
 * first and then each record's store, which makes later or waiting operations end with the
 * shutdown error. Quota calls touch neither the table nor a store.
 */
#include "libtarn/bserver/bserver_disk.h"

#include "base/format.h"
#include "libtarn/bserver/bserver_error.h"
#include "libtarn/context/run_unless_canceled.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {

namespace {

// One error object, built on first use and returned from then on, whether the table or a folder's
// own store is found gone.
base::Error errBlockServerDiskShutdown() {
  static const base::Error err = base::NewError("BlockServerDisk is shutdown");
  return err;
}

}  // namespace

// The table starts present but empty through std::in_place. A default-constructed optional would
// read as already shut down, and each store operation would fail.
BlockServerDisk::BlockServerDisk(std::shared_ptr<const tarncodec::Codec> codec, std::shared_ptr<logger::Logger> log,
                                 std::string dirPath, std::function<void(logger::Logger&)> shutdownFunc)
    : codec_(std::move(codec)),
      log_(std::move(log)),
      dirPath_(std::move(dirPath)),
      shutdownFunc_(std::move(shutdownFunc)),
      tlfStorage_(std::in_place) {}

// Finds the record under the shared lock first, so operations on folders already in the table
// don't hold each other up here. Only a miss takes the exclusive lock.
base::Result<std::shared_ptr<BlockServerDisk::blockServerDiskTlfStorage>> BlockServerDisk::getStorage(
    const tlf::ID& tlf) {
  {
    base::ReadGuard guard(tlfStorageLock_);
    if (!tlfStorage_) return errBlockServerDiskShutdown();
    auto it = tlfStorage_->find(tlf);
    if (it != tlfStorage_->end()) return it->second;
  }
  // The shared lock is already released here, so another thread may have added the folder or
  // Shutdown may have taken the table in between. Both are therefore looked at again.
  base::WriteGuard guard(tlfStorageLock_);
  if (!tlfStorage_) return errBlockServerDiskShutdown();
  // operator[] inserts a null pointer for a new folder. A non-null one means another thread made
  // the record first, and replacing it would give one folder two stores under two locks.
  std::shared_ptr<blockServerDiskTlfStorage>& storage = (*tlfStorage_)[tlf];
  if (storage == nullptr) {
    storage = std::make_shared<blockServerDiskTlfStorage>();
    // With dirPath_ "/blocks" and a folder whose text is "ab16", the store gets "/blocks/ab16".
    storage->store.emplace(codec_, dirPath_ + "/" + tlf.String());
  }
  return storage;
}

// The local shared_ptr keeps the record and its lock alive even if Shutdown drops the table
// meanwhile. `fn` must not call withStore for the same folder, as the lock is already held.
template <typename T, typename Fn>
base::Result<T> BlockServerDisk::withStore(const tlf::ID& tlf, bool exclusive, Fn&& fn) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<blockServerDiskTlfStorage> storage, getStorage(tlf));
  auto run = [&]() -> base::Result<T> {
    // Must be tested under the folder's lock: Shutdown may have reset the store after getStorage
    // returned the record.
    if (!storage->store) return errBlockServerDiskShutdown();
    return fn(*storage->store);
  };
  if (exclusive) {
    base::WriteGuard guard(storage->lock);
    return run();
  }
  base::ReadGuard guard(storage->lock);
  return run();
}

base::Result<StoredBlock> BlockServerDisk::Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                               const tarnblock::Context& context) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerDisk.Get id=%s tlfID=%s context=%s", id.String(), tlf.String(), context.String());
  // Data and server half are read in one hold of the shared lock, so no put or removal in this
  // folder can fall between them.
  base::Result<StoredBlock> got = withStore<StoredBlock>(tlf, false, [&](blockDiskStore& store) -> base::Result<StoredBlock> {
    TARN_ASSIGN_OR_RETURN(blockData data, store.getDataWithContext(id, context));
    return StoredBlock{std::move(data.buf), data.serverHalf};
  });
  if (!got.ok()) return translateToBlockServerError(got.error());
  return got;
}

// Shared by Put and PutAgain, which differ here in `isRegularPut`; it goes both to the check and
// to the store.
base::Error BlockServerDisk::doPut(bool isRegularPut, const tlf::ID& tlf, const tarnblock::ID& id,
                                   const tarnblock::Context& context, const base::Bytes& buf,
                                   const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  // Checked before the folder's lock: puts of one folder hash at once.
  TARN_RETURN_IF_ERROR(translateToBlockServerError(validateBlockPut(isRegularPut, id, context, buf)));
  // The bool only fills withStore's result type. Its value is dropped, and the caller learns
  // success or failure from the error alone.
  base::Result<bool> written = withStore<bool>(tlf, true, [&](blockDiskStore& store) {
    return store.putValidated(isRegularPut, id, context, buf, serverHalf, "");
  });
  return translateToBlockServerError(written.error());
}

base::Error BlockServerDisk::Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                 const tarnblock::Context& context, const base::Bytes& buf,
                                 const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerDisk.Put id=%s tlfID=%s context=%s size=%d", id.String(), tlf.String(),
                context.String(), buf.size());
  // Refused before getStorage is reached, so a bad first reference leaves no record and no folder.
  // PutAgain has no such check and accepts any nonce that validateBlockPut lets through.
  if (!context.GetRefNonce().IsZero()) return base::NewError("can't Put() a block with a non-zero refnonce");
  return doPut(true, tlf, id, context, buf, serverHalf);
}

base::Error BlockServerDisk::PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                      const tarnblock::Context& context, const base::Bytes& buf,
                                      const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerDisk.PutAgain id=%s tlfID=%s context=%s size=%d", id.String(), tlf.String(),
                context.String(), buf.size());
  return doPut(false, tlf, id, context, buf, serverHalf);
}

base::Error BlockServerDisk::AddBlockReference(const base::Context& ctx, const tlf::ID& tlf,
                                               const tarnblock::ID& id, const tarnblock::Context& context) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerDisk.AddBlockReference id=%s tlfID=%s context=%s", id.String(), tlf.String(),
                context.String());
  // Both checks and the write share one exclusive hold. Otherwise a removal could delete the block
  // after it was found, and the new reference would point at nothing.
  base::Result<bool> added = withStore<bool>(tlf, true, [&](blockDiskStore& store) -> base::Result<bool> {
    TARN_ASSIGN_OR_RETURN(bool any, store.hasAnyRef(id));
    // Existence is judged by references, not by files: a block whose data is still on disk but has
    // no reference counts as missing.
    if (!any) {
      return tarnblock::BServerErrorBlockNonExistent(
          base::Format("Block ID %s doesn't exist and cannot be referenced.", id.String()));
    }
    // One live reference is enough. With one archived and one live the new reference is added;
    // with two archived the call ends in the archived error.
    TARN_ASSIGN_OR_RETURN(bool live, store.hasNonArchivedRef(id));
    if (!live) {
      return tarnblock::BServerErrorBlockArchived(
          base::Format("Block ID %s has been archived and cannot be referenced.", id.String()));
    }
    TARN_RETURN_IF_ERROR(store.addReference(id, context, ""));
    return true;
  });
  return added.error();
}

base::Result<std::map<tarnblock::ID, int>> BlockServerDisk::RemoveBlockReferences(
    const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ContextMap& contexts) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerDisk.RemoveBlockReference tlfID=%s contexts=%v", tlf.String(), contexts);
  using Counts = std::map<tarnblock::ID, int>;
  base::Result<Counts> counts = withStore<Counts>(tlf, true, [&](blockDiskStore& store) -> base::Result<Counts> {
    Counts left;
    for (const auto& [id, idContexts] : contexts) {
      // `count` is what remains after the removal. For a block with two references, taking one
      // stores 1 and keeps the files; taking the other stores 0 and deletes the block.
      TARN_ASSIGN_OR_RETURN(int count, store.removeReferences(id, idContexts, ""));
      left[id] = count;
      if (count == 0) TARN_RETURN_IF_ERROR(store.remove(id));
    }
    return left;
  });
  if (!counts.ok()) return translateToBlockServerError(counts.error());
  return counts;
}

base::Error BlockServerDisk::ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                    const tarnblock::ContextMap& contexts) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  log_->CDebugf(ctx, "BlockServerDisk.ArchiveBlockReferences tlfID=%s contexts=%v", tlf.String(), contexts);
  base::Result<bool> archived = withStore<bool>(tlf, true, [&](blockDiskStore& store) -> base::Result<bool> {
    // This pass only reads. One context that isn't held ends the call before archiveReferences
    // runs, and the exclusive lock keeps the answers true until then.
    for (const auto& [id, idContexts] : contexts) {
      for (const tarnblock::Context& context : idContexts) {
        TARN_ASSIGN_OR_RETURN(bool held, store.hasContext(id, context));
        if (!held) {
          return tarnblock::BServerErrorBlockNonExistent(base::Format(
              "Block ID %s (context %s) doesn't exist and cannot be archived.", id.String(), context.String()));
        }
      }
    }
    TARN_RETURN_IF_ERROR(store.archiveReferences(contexts, ""));
    return true;
  });
  return translateToBlockServerError(archived.error());
}

// The answer is false for any block, known or not, as the ID is ignored. Going through withStore
// still makes a call after Shutdown fail.
base::Result<bool> BlockServerDisk::IsUnflushed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID&) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  return withStore<bool>(tlf, false, [](blockDiskStore&) -> base::Result<bool> { return false; });
}

// The context is neither checked nor logged here, unlike in the other store operations.
base::Result<std::map<tarnblock::ID, blockRefMap>> BlockServerDisk::getAllRefsForTest(const base::Context&,
                                                                                      const tlf::ID& tlf) {
  using Refs = std::map<tarnblock::ID, blockRefMap>;
  return withStore<Refs>(tlf, false, [](blockDiskStore& store) { return store.getAllRefsForTest(); });
}

base::Result<tarnblock::QuotaInfo> BlockServerDisk::GetUserQuotaInfo(const base::Context& ctx) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  return localQuotaInfo();
}

base::Result<tarnblock::QuotaInfo> BlockServerDisk::GetTeamQuotaInfo(const base::Context& ctx,
                                                                     const oxbeam1::TeamID&) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  return localQuotaInfo();
}

// Ignores its context, so a canceled one doesn't stop the shutdown.
void BlockServerDisk::Shutdown(const base::Context&) {
  std::optional<std::map<tlf::ID, std::shared_ptr<blockServerDiskTlfStorage>>> taken;
  {
    base::WriteGuard guard(tlfStorageLock_);
    // Swapping with an absent optional leaves the table absent for good. On a second call `taken`
    // stays absent, the loop is skipped and only the callback runs.
    taken.swap(tlfStorage_);
  }
  if (taken) {
    for (auto& [id, storage] : *taken) {
      // Waits for the operation running on this folder. The table's lock is already released, so
      // calls that arrive meanwhile fail at once instead of waiting too.
      base::WriteGuard guard(storage->lock);
      storage->store.reset();
    }
  }
  if (shutdownFunc_) shutdownFunc_(*log_);
}

}  // namespace libtarn
