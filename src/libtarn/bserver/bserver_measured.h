// BlockServerMeasured: times each data operation of the block server it
// wraps under "BlockServer.<operation>". Quota, token and shutdown calls go
// through untimed. A plain value: no lock, no task; the timers are shared
// with every other wrapper on the same registry.
#pragma once

#include <memory>

#include "libtarn/bserver/block_server.h"
#include "metricsutil/metrics.h"

namespace libtarn {

// A decorator over BlockServer: it can stand wherever the wrapped server could, and it adds no
// checks, retries or error changes of its own.
class BlockServerMeasured : public BlockServer {
 public:
  // `delegate` must not be null, as calls go through it unchecked. `registry` is used only during
  // construction and no reference to it is kept; the timers are held by shared pointers.
  BlockServerMeasured(std::shared_ptr<BlockServer> delegate, metricsutil::Registry& registry);

  // Each timed method records one sample per call, whether the delegate succeeds or fails.
  base::Error AddBlockReference(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override;
  base::Error ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                     const tarnblock::ContextMap& contexts) override;
  base::Result<StoredBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override;
  // The two quota calls have no timer below. Timing them would need a new field and a new
  // registered name.
  base::Result<tarnblock::QuotaInfo> GetTeamQuotaInfo(const base::Context& ctx, const oxbeam1::TeamID& tid) override;
  base::Result<tarnblock::QuotaInfo> GetUserQuotaInfo(const base::Context& ctx) override;
  base::Result<bool> IsUnflushed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id) override;
  base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                  const tarnblock::Context& context, const base::Bytes& buf,
                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  // Timed as a Put.
  base::Error PutHashed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::HashedBytes& block,
                        const tarnblock::Context& context,
                        const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  // Has its own timer, unlike PutHashed.
  base::Error PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                       const tarnblock::Context& context, const base::Bytes& buf,
                       const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  void RefreshAuthToken(const base::Context& ctx) override;
  base::Result<std::map<tarnblock::ID, int>> RemoveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                                   const tarnblock::ContextMap& contexts) override;
  // Shuts down the delegate itself, which affects everyone else who shares it.
  void Shutdown(const base::Context& ctx) override;

  // The server it times.
  const std::shared_ptr<BlockServer>& delegate() const { return delegate_; }

 private:
  // Shared ownership: the wrapped server lives at least as long as this wrapper.
  std::shared_ptr<BlockServer> delegate_;
  // Set in the constructor and not replaced afterwards. Another wrapper on the same registry holds
  // the same timer objects, so a count here may include calls made through that one.
  std::shared_ptr<metricsutil::Timer> getTimer_;
  std::shared_ptr<metricsutil::Timer> putTimer_;
  std::shared_ptr<metricsutil::Timer> putAgainTimer_;
  std::shared_ptr<metricsutil::Timer> addBlockReferenceTimer_;
  std::shared_ptr<metricsutil::Timer> removeBlockReferencesTimer_;
  std::shared_ptr<metricsutil::Timer> archiveBlockReferencesTimer_;
  std::shared_ptr<metricsutil::Timer> isUnflushedTimer_;
};

// Takes shared ownership of `delegate` and makes a new wrapper on each call, so wrapping a server
// that is already measured would count its operations twice.
std::shared_ptr<BlockServer> NewBlockServerMeasured(std::shared_ptr<BlockServer> delegate,
                                                    metricsutil::Registry& registry);

}  // namespace libtarn
