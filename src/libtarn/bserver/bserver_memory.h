// BlockServerMemory: the block server of the setting "memory". Every block
// of every folder lives in one table in process memory, with its server half
// and its references, until its last reference goes or the server shuts
// down. Reports neither usage nor a limit.
//
// One reader-writer lock guards the table; batches take it once per block
// (removals) or per reference (archives), so another task may see a batch
// half applied. Starts no task.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "base/rw_mutex.h"
#include "base/shared_bytes.h"
#include "libtarn/bserver/block_server.h"
#include "logger/logger.h"
#include "tarnblock/hashed_bytes.h"

namespace libtarn {

class BlockServerMemory : public blockServerLocal {
 public:
  explicit BlockServerMemory(std::shared_ptr<logger::Logger> log);

  base::Error AddBlockReference(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override;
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
  // The bytes were hashed in this process and never left memory: only the
  // reference is checked.
  base::Error PutHashed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::HashedBytes& block,
                        const tarnblock::Context& context,
                        const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  base::Error PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                       const tarnblock::Context& context, const base::Bytes& buf,
                       const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  void RefreshAuthToken(const base::Context& ctx) override {}
  base::Result<std::map<tarnblock::ID, int>> RemoveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                                   const tarnblock::ContextMap& contexts) override;
  // Drops every block; for good.
  void Shutdown(const base::Context& ctx) override;

  base::Result<std::map<tarnblock::ID, blockRefMap>> getAllRefsForTest(const base::Context& ctx,
                                                                       const tlf::ID& tlf) override;

 private:
  struct blockMemEntry {
    tlf::ID tlfID;
    // Shared with a hashed put's caller: a put copies no block.
    base::SharedBytes blockData;
    tarncrypto::BlockCryptKeyServerHalf keyServerHalf;
    blockRefMap refs;
  };
  using blockTable = std::map<tarnblock::ID, blockMemEntry>;

  // Stores a put its caller validated.
  base::Error doPut(const base::Context& ctx, bool isRegularPut, const tlf::ID& tlf, const tarnblock::ID& id,
                    const tarnblock::Context& context, base::SharedBytes buf,
                    const tarncrypto::BlockCryptKeyServerHalf& serverHalf);
  // Under lock_, held for writing.
  base::Result<int> removeBlockReferenceLocked(const tlf::ID& tlf, const tarnblock::ID& id,
                                               const std::vector<tarnblock::Context>& contexts);
  base::Error archiveBlockReferenceLocked(const tlf::ID& tlf, const tarnblock::ID& id,
                                          const tarnblock::Context& context);

  std::shared_ptr<logger::Logger> log_;
  mutable base::RWMutex lock_;
  // Absent once shut down.
  std::optional<blockTable> m_;
};

std::shared_ptr<BlockServerMemory> NewBlockServerMemory(std::shared_ptr<logger::Logger> log);

}  // namespace libtarn
