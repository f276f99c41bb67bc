/*
 * Forwards each call to the wrapped block server and runs the data operations inside Timed with
 * that operation's timer. The timers are fetched from the registry once, in the constructor, and
 * kept, so a call needs no lookup by name. Results and errors come back as the delegate gave them.
 */
#include "libtarn/bserver/bserver_measured.h"

namespace libtarn {

using metricsutil::Timed;

// GetOrRegisterTimer hands back the timer already registered under a name, so two wrappers on one
// registry add to the same counts. All seven names are registered here, and operations not yet
// called show up with a count of zero.
BlockServerMeasured::BlockServerMeasured(std::shared_ptr<BlockServer> delegate, metricsutil::Registry& registry)
    : delegate_(std::move(delegate)),
      getTimer_(registry.GetOrRegisterTimer("BlockServer.Get")),
      putTimer_(registry.GetOrRegisterTimer("BlockServer.Put")),
      putAgainTimer_(registry.GetOrRegisterTimer("BlockServer.PutAgain")),
      addBlockReferenceTimer_(registry.GetOrRegisterTimer("BlockServer.AddBlockReference")),
      removeBlockReferencesTimer_(registry.GetOrRegisterTimer("BlockServer.RemoveBlockReferences")),
      archiveBlockReferencesTimer_(registry.GetOrRegisterTimer("BlockServer.ArchiveBlockReferences")),
      isUnflushedTimer_(registry.GetOrRegisterTimer("BlockServer.IsUnflushed")) {}

base::Error BlockServerMeasured::AddBlockReference(const base::Context& ctx, const tlf::ID& tlf,
                                                   const tarnblock::ID& id, const tarnblock::Context& context) {
  // The lambda captures the arguments by reference. That holds because Timed returns the
  // delegate's result, so the lambda has finished before this method returns.
  return Timed(*addBlockReferenceTimer_, [&] { return delegate_->AddBlockReference(ctx, tlf, id, context); });
}

base::Error BlockServerMeasured::ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                        const tarnblock::ContextMap& contexts) {
  return Timed(*archiveBlockReferencesTimer_, [&] { return delegate_->ArchiveBlockReferences(ctx, tlf, contexts); });
}

base::Result<StoredBlock> BlockServerMeasured::Get(const base::Context& ctx, const tlf::ID& tlf,
                                                   const tarnblock::ID& id, const tarnblock::Context& context) {
  return Timed(*getTimer_, [&] { return delegate_->Get(ctx, tlf, id, context); });
}

// Forwarded without Timed and with no timer registered, so quota calls leave no trace in the
// registry.
base::Result<tarnblock::QuotaInfo> BlockServerMeasured::GetTeamQuotaInfo(const base::Context& ctx,
                                                                         const oxbeam1::TeamID& tid) {
  return delegate_->GetTeamQuotaInfo(ctx, tid);
}

base::Result<tarnblock::QuotaInfo> BlockServerMeasured::GetUserQuotaInfo(const base::Context& ctx) {
  return delegate_->GetUserQuotaInfo(ctx);
}

base::Result<bool> BlockServerMeasured::IsUnflushed(const base::Context& ctx, const tlf::ID& tlf,
                                                    const tarnblock::ID& id) {
  // Timed like the reads and writes, although it returns just a flag.
  return Timed(*isUnflushedTimer_, [&] { return delegate_->IsUnflushed(ctx, tlf, id); });
}

base::Error BlockServerMeasured::Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                     const tarnblock::Context& context, const base::Bytes& buf,
                                     const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  return Timed(*putTimer_, [&] { return delegate_->Put(ctx, tlf, id, context, buf, serverHalf); });
}

// Passes the hashed block on to the delegate's own PutHashed instead of unpacking it into a Put,
// so the delegate decides how to use the hash. The sample lands in putTimer_, which makes
// "BlockServer.Put" the sum of both calls.
base::Error BlockServerMeasured::PutHashed(const base::Context& ctx, const tlf::ID& tlf,
                                           const tarnblock::HashedBytes& block, const tarnblock::Context& context,
                                           const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  return Timed(*putTimer_, [&] { return delegate_->PutHashed(ctx, tlf, block, context, serverHalf); });
}

base::Error BlockServerMeasured::PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                          const tarnblock::Context& context, const base::Bytes& buf,
                                          const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  // Kept apart from putTimer_, so repeated puts don't blur the figures for first ones.
  return Timed(*putAgainTimer_, [&] { return delegate_->PutAgain(ctx, tlf, id, context, buf, serverHalf); });
}

void BlockServerMeasured::RefreshAuthToken(const base::Context& ctx) { delegate_->RefreshAuthToken(ctx); }

base::Result<std::map<tarnblock::ID, int>> BlockServerMeasured::RemoveBlockReferences(
    const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ContextMap& contexts) {
  // One sample covers the whole batch: removing references of ten blocks in one call counts as 1,
  // not 10.
  return Timed(*removeBlockReferencesTimer_, [&] { return delegate_->RemoveBlockReferences(ctx, tlf, contexts); });
}

// Forwarded on each call; the wrapper keeps no shut-down state, and later calls still reach the
// delegate.
void BlockServerMeasured::Shutdown(const base::Context& ctx) { delegate_->Shutdown(ctx); }

// Returns the interface type, so a caller that needs delegate() has to get back to the concrete
// class first.
std::shared_ptr<BlockServer> NewBlockServerMeasured(std::shared_ptr<BlockServer> delegate,
                                                    metricsutil::Registry& registry) {
  return std::make_shared<BlockServerMeasured>(std::move(delegate), registry);
}

}  // namespace libtarn
