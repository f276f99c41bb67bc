// BlockServerDisk: the block server of the setting "dir:", keeping blocks on
// local disk so that they survive restarts. Each folder has its own block
// store in dir/<folder ID text>, made on first use; nothing is written until
// the first put. Reports neither usage nor a limit.
//
// Two levels of reader-writer locks, always in this order: the folder table's
// (held only to find or make a folder's record) and then the folder's own,
// held for the whole of an operation, batches included. Operations on
// different folders run in parallel. Starts no task; Shutdown leaves the
// files as they are.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/rw_mutex.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/storage/block_disk_store.h"
#include "logger/logger.h"
#include "tarncodec/codec.h"

namespace libtarn {

class BlockServerDisk : public blockServerLocal {
 public:
  // `shutdownFunc` (may be empty) runs with the logger at the end of every
  // Shutdown.
  BlockServerDisk(std::shared_ptr<const tarncodec::Codec> codec, std::shared_ptr<logger::Logger> log,
                  std::string dirPath, std::function<void(logger::Logger&)> shutdownFunc);

  base::Error AddBlockReference(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override;
  // Every context is checked before any is archived.
  base::Error ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                     const tarnblock::ContextMap& contexts) override;
  base::Result<StoredBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override;
  // No usage and the largest limit, also after Shutdown.
  base::Result<tarnblock::QuotaInfo> GetTeamQuotaInfo(const base::Context& ctx, const oxbeam1::TeamID& tid) override;
  base::Result<tarnblock::QuotaInfo> GetUserQuotaInfo(const base::Context& ctx) override;
  base::Result<bool> IsUnflushed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id) override;
  base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                  const tarnblock::Context& context, const base::Bytes& buf,
                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  base::Error PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                       const tarnblock::Context& context, const base::Bytes& buf,
                       const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  void RefreshAuthToken(const base::Context& ctx) override {}
  // A block whose last reference goes is deleted from disk. The first
  // failure ends the batch with no counts; blocks before it stay changed.
  base::Result<std::map<tarnblock::ID, int>> RemoveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                                   const tarnblock::ContextMap& contexts) override;
  void Shutdown(const base::Context& ctx) override;

  base::Result<std::map<tarnblock::ID, blockRefMap>> getAllRefsForTest(const base::Context& ctx,
                                                                       const tlf::ID& tlf) override;

 private:
  struct blockServerDiskTlfStorage {
    base::RWMutex lock;
    // Absent once shut down.
    std::optional<blockDiskStore> store;
  };

  base::Result<std::shared_ptr<blockServerDiskTlfStorage>> getStorage(const tlf::ID& tlf);
  base::Error doPut(bool isRegularPut, const tlf::ID& tlf, const tarnblock::ID& id,
                    const tarnblock::Context& context, const base::Bytes& buf,
                    const tarncrypto::BlockCryptKeyServerHalf& serverHalf);
  // Runs `fn` on the folder's store under its lock, shared or exclusive.
  template <typename T, typename Fn>
  base::Result<T> withStore(const tlf::ID& tlf, bool exclusive, Fn&& fn);

  std::shared_ptr<const tarncodec::Codec> codec_;
  std::shared_ptr<logger::Logger> log_;
  std::string dirPath_;
  std::function<void(logger::Logger&)> shutdownFunc_;
  base::RWMutex tlfStorageLock_;
  // Absent once shut down.
  std::optional<std::map<tlf::ID, std::shared_ptr<blockServerDiskTlfStorage>>> tlfStorage_;
};

}  // namespace libtarn
