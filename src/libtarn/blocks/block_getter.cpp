/*
 * Turns the encrypted bytes of one stored block into a filled Block. getBlock fetches the bytes
 * and the server half, then hands them to the member assembleBlock, which takes the key getter,
 * codec and crypto from the config and calls the free function of the same name. Code that already
 * holds the bytes, such as a read from the journal, can call that free function directly.
 */
#include "libtarn/blocks/block_getter.h"

#include "libtarn/blocks/block_types.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/kmd/key_metadata.h"
#include "logger/logger.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {

base::Error assembleBlock(const base::Context& ctx, blockKeyGetter& keyGetter, const tarncodec::Codec& codec,
                          const CryptoCommon& crypto, const KeyMetadata& kmd, const BlockPointer& ptr, Block& block,
                          const base::Bytes& encoded, const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  TARN_RETURN_IF_ERROR(tarnblock::VerifyID(encoded.span(), ptr.ID));
  TARN_ASSIGN_OR_RETURN(tarncrypto::TLFCryptKey tlfKey, keyGetter.GetTLFCryptKeyForBlockDecryption(ctx, kmd, ptr));
  const tarncrypto::BlockCryptKey blockKey = tarncrypto::UnmaskBlockCryptKey(serverHalf, tlfKey);
  EncryptedBlock sealed;
  TARN_RETURN_IF_ERROR(codec.Decode(encoded.span(), &sealed));
  // Decrypt into a scratch block so a failure leaves the target untouched.
  std::shared_ptr<Block> scratch = block.NewEmpty();
  TARN_RETURN_IF_ERROR(crypto.DecryptBlock(sealed, blockKey, scratch.get()));
  block.Take(*scratch);
  // The size is that of the bytes as stored, encrypted and encoded, not of the plain block.
  block.SetEncodedSize(static_cast<uint32_t>(encoded.size()));
  return {};
}

realBlockGetter::realBlockGetter(blockOpsConfig& config) : config_(config), log_(config.MakeLogger("")) {}

base::Error realBlockGetter::assembleBlock(const base::Context& ctx, const KeyMetadata& kmd, const BlockPointer& ptr,
                                           Block& block, const base::Bytes& encoded,
                                           const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  // The qualified name is needed: inside the class, plain assembleBlock finds this member and not
  // the free function.
  return libtarn::assembleBlock(ctx, *config_.keyGetter(), *config_.Codec(), *config_.cryptoPure(), kmd, ptr, block,
                                encoded, serverHalf);
}

base::Error realBlockGetter::getBlock(const base::Context& ctx, const KeyMetadata& kmd, const BlockPointer& ptr,
                                      Block& block) {
  base::Result<StoredBlock> stored = config_.BlockServer()->Get(ctx, kmd.TlfID(), ptr.ID, ptr.Context);
  if (!stored.ok()) {
    // Only a bad request is logged here; every error goes back to the caller unchanged.
    if (base::isType<tarnblock::BServerErrorBadRequest>(stored.error())) {
      log_->CErrorf(ctx, "Bad BServer request detected: err=%s, blockPtr=%s", stored.error().Message(), ptr.String());
    }
    return stored.error();
  }
  return assembleBlock(ctx, kmd, ptr, block, stored->buf, stored->serverHalf);
}

}  // namespace libtarn
