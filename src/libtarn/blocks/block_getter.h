// realBlockGetter: fetches a block's bytes and server half from the block
// server and assembles them: checks the bytes against the block's ID,
// derives the block key, decrypts and decodes into the caller's block. It
// keeps no state; any number of workers use it at once.
#pragma once

#include <memory>

#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/block_ops_config.h"

namespace tarncodec {
class Codec;
}  // namespace tarncodec

namespace libtarn {

class CryptoCommon;
class blockKeyGetter;

// Fills `block` and sets its encoded size only when every step succeeds.
// Bytes that do not hash to the pointer's ID fail before any key lookup.
base::Error assembleBlock(const base::Context& ctx, blockKeyGetter& keyGetter, const tarncodec::Codec& codec,
                          const CryptoCommon& crypto, const KeyMetadata& kmd, const BlockPointer& ptr, Block& block,
                          const base::Bytes& encoded, const tarncrypto::BlockCryptKeyServerHalf& serverHalf);

class realBlockGetter : public blockGetter {
 public:
  // The config must outlive the getter.
  explicit realBlockGetter(blockOpsConfig& config);

  base::Error assembleBlock(const base::Context& ctx, const KeyMetadata& kmd, const BlockPointer& ptr, Block& block,
                            const base::Bytes& encoded,
                            const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  // A bad-request answer from the server is logged loudly and returned.
  base::Error getBlock(const base::Context& ctx, const KeyMetadata& kmd, const BlockPointer& ptr,
                       Block& block) override;

 private:
  blockOpsConfig& config_;
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace libtarn
