/*
 * Serves reads, sizes, readying, deletes and archives of whole blocks. Get and GetEncodedSize
 * first ask the journal when the block server is a journaling one, and otherwise queue a request
 * and wait for its outcome. Ready works in the other direction: it derives a key, seals the block,
 * hashes the sealed bytes into an ID and returns the result for a put. Delete and Archive group
 * the references by block ID and pass them on in one call.
 */
#include "libtarn/blocks/block_ops_standard.h"

#include <algorithm>
#include <thread>

#include "libtarn/blocks/block_getter.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/journal_block_server.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/errors/errors.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/kmd/key_metadata.h"

namespace libtarn {

// Pointers A/c1, B/c2, A/c3 give A: [c1, c3] and B: [c2]. Repeated references are kept, and an
// empty list gives an empty map.
tarnblock::ContextMap contextMapOf(const std::vector<BlockPointer>& ptrs) {
  tarnblock::ContextMap contexts;
  for (const BlockPointer& p : ptrs) contexts[p.ID].push_back(p.Context);
  return contexts;
}

int BlockOpsStandard::DefaultWorkers() {
  // hardware_concurrency may return 0 when the count is unknown, which becomes 4; 8 stays 8 and 64
  // becomes 16.
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 4, 16);
}

BlockOpsStandard::BlockOpsStandard(blockOpsConfig& config, int queueSize, int prefetchQueueSize, base::Clock& clock)
    : config_(config),
      log_(config.MakeLogger("")),
      retrievalConfig_(config, std::make_shared<realBlockGetter>(config)),
      queue_(std::make_unique<blockRetrievalQueue>(queueSize, prefetchQueueSize, retrievalConfig_, clock)) {}

base::Error BlockOpsStandard::Get(const base::Context& ctx, std::shared_ptr<const KeyMetadata> kmd,
                                  const BlockPointer& ptr, Block& block, BlockCacheLifetime lifetime) {
  std::shared_ptr<BlockServer> bserv = config_.BlockServer();
  if (auto* jbs = dynamic_cast<journalBlockServer*>(bserv.get())) {
    TARN_ASSIGN_OR_RETURN(std::optional<StoredBlock> stored, jbs->getBlockFromJournal(kmd->TlfID(), ptr.ID));
    if (stored) {
      // A journal hit skips the queue, so lifetime has no effect on this path. A journal error has
      // already returned above, without trying the queue.
      return assembleBlock(ctx, *config_.keyGetter(), *config_.Codec(), *config_.cryptoPure(), *kmd, ptr, block,
                           stored->buf, stored->serverHalf);
    }
  }
  log_.LazyTrace(ctx, "BOps: Requesting %s", ptr.ID);
  base::ErrorHandOff ch = queue_->Request(ctx, kOnDemandPriority, std::move(kmd), ptr, &block, lifetime);
  // Waits on a background context, not on ctx: the fetch fills the caller's block, so returning
  // early on a cancelled ctx could leave it writing to a block that is gone.
  base::Error err = ch.Take(base::Context::Background()).error();
  log_.LazyTrace(ctx, "BOps: Request fulfilled for %s (err=%v)", ptr.ID, err);
  return err;
}

base::Result<uint32_t> BlockOpsStandard::GetEncodedSize(const base::Context& ctx,
                                                        std::shared_ptr<const KeyMetadata> kmd,
                                                        const BlockPointer& ptr) {
  std::shared_ptr<BlockServer> bserv = config_.BlockServer();
  if (auto* jbs = dynamic_cast<journalBlockServer*>(bserv.get())) {
    base::Result<std::optional<uint32_t>> size = jbs->getBlockSizeFromJournal(kmd->TlfID(), ptr.ID);
    if (!size.ok()) return base::Result<uint32_t>(0, size.error());
    if (*size) return **size;
  }
  // This block lives on the stack, so the wait below must also last until the fetch has handed off
  // its outcome.
  CommonBlock block;
  base::ErrorHandOff ch =
      queue_->Request(ctx, kOnDemandPriority, std::move(kmd), ptr, &block, BlockCacheLifetime::DoNotCache);
  if (base::Error err = ch.Take(base::Context::Background()).error()) return base::Result<uint32_t>(0, err);
  return block.GetEncodedSize();
}

base::Result<ReadiedBlock> BlockOpsStandard::Ready(const base::Context& ctx, const KeyMetadata& kmd,
                                                   const Block& block) {
  auto failed = [](base::Error err) { return base::Result<ReadiedBlock>(ReadiedBlock{}, std::move(err)); };
  base::Result<tarncrypto::TLFCryptKey> tlfKey = config_.keyGetter()->GetTLFCryptKeyForEncryption(ctx, kmd);
  if (!tlfKey.ok()) return failed(tlfKey.error());
  const CryptoCommon& crypto = *config_.cryptoPure();
  base::Result<tarncrypto::BlockCryptKeyServerHalf> serverHalf = crypto.MakeRandomBlockCryptKeyServerHalf();
  if (!serverHalf.ok()) return failed(serverHalf.error());
  // The same unmasking as in assembleBlock, so a reader with this server half and the folder's key
  // arrives at the same block key.
  const tarncrypto::BlockCryptKey blockKey = tarncrypto::UnmaskBlockCryptKey(*serverHalf, *tlfKey);
  const bool manyFields = dynamic_cast<const DirBlock*>(&block) != nullptr;
  base::Result<SealedBlockResult> sealed =
      manyFields ? crypto.SealBlockEncodedFirst(block, blockKey) : crypto.SealBlock(block, blockKey);
  if (!sealed.ok()) return failed(sealed.error());
  base::Bytes* buf = &sealed->stored;
  const int plainSize = static_cast<int>(sealed->plainSize);
  // Sealing must not shrink the block: a plain size of 100 with 99 sealed bytes is refused here.
  if (static_cast<int64_t>(buf->size()) < sealed->plainSize) {
    return failed(TooLowByteCountError(plainSize, static_cast<int>(buf->size())));
  }
  // The bytes move into hashed, which is why the size below is read from there and not from buf.
  // The ID covers the sealed bytes, the same ones VerifyID checks on a read.
  base::Result<tarnblock::HashedBytes> hashed = tarnblock::HashedBytes::Hash(std::move(*buf));
  if (!hashed.ok()) return failed(hashed.error());
  // Readying records the encoded size, the one cached field a block may
  // change after it is shared.
  const_cast<Block&>(block).SetEncodedSize(static_cast<uint32_t>(hashed->size()));
  ReadiedBlock out;
  out.id = hashed->id();
  out.plainSize = plainSize;
  out.readyBlockData.buf = std::move(hashed).value();
  out.readyBlockData.serverHalf = *serverHalf;
  return out;
}

base::Result<std::map<tarnblock::ID, int>> BlockOpsStandard::Delete(const base::Context& ctx, const tlf::ID& tlf,
                                                                    const std::vector<BlockPointer>& ptrs) {
  return config_.BlockServer()->RemoveBlockReferences(ctx, tlf, contextMapOf(ptrs));
}

base::Error BlockOpsStandard::Archive(const base::Context& ctx, const tlf::ID& tlf,
                                      const std::vector<BlockPointer>& ptrs) {
  return config_.BlockServer()->ArchiveBlockReferences(ctx, tlf, contextMapOf(ptrs));
}

}  // namespace libtarn
