/*
 * Seals a revision's private data before a put and opens it again after a fetch. Encryption sets
 * the last writer, then the serialized bytes, then signs, in that order because the signature
 * covers both. Decryption decodes the data, unsealing it unless the folder is public, and hands it
 * to reembedBlockChanges, whose changes reader calls back into getFileBlockForMD for blocks.
 */
#include "libtarn/md/private_data.h"

#include <utility>

#include "base/format.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/errors/errors.h"
#include "logger/logger.h"
#include "tarncodec/codec.h"

namespace libtarn {

base::Error encryptMDPrivateData(const base::Context& ctx, const tarncodec::Codec& codec,
                                 const CryptoCommon& crypto, tarncrypto::Signer& signer,
                                 encryptionKeyGetter& keyGetter, const oxbeam1::UID& uid, RootMetadata& md) {
  // Checked while `md` is still untouched. A later error can leave it half updated: the last
  // writer is set before the key lookup, the serialized data before signing.
  if (base::Error err = md.Data().checkValid()) return err;
  const bool isPublic = md.TlfID().Type() == tlf::Type::Public;
  if (!isPublic && md.IsWriterMetadataCopiedSet()) {
    // The copied writer part keeps its data and signature.
    md.SetLastModifyingUser(uid);
    return {};
  }
  md.SetLastModifyingWriter(uid);
  if (isPublic) {
    TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec.Encode(md.Data()));
    md.SetSerializedPrivateMetadata(std::move(encoded));
  } else if (!md.IsWriterMetadataCopiedSet()) {
    TARN_ASSIGN_OR_RETURN(tarncrypto::TLFCryptKey key, keyGetter.GetTLFCryptKeyForEncryption(ctx, md));
    TARN_ASSIGN_OR_RETURN(EncryptedPrivateMetadata sealed, crypto.EncryptPrivateMetadata(md.Data(), key));
    TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec.Encode(sealed));
    md.SetSerializedPrivateMetadata(std::move(encoded));
  }
  // The writer part holds the serialized data, so this signs those bytes.
  if (base::Error err = md.bareShared()->SignWriterMetadataInternally(ctx, codec, signer)) return err;
  // The last user lies outside the signed writer part, so setting it now leaves the signature
  // valid.
  md.SetLastModifyingUser(uid);
  return {};
}

namespace {

bool isRekeyReadError(const base::Error& err) {
  return base::isType<NeedSelfRekeyError>(err) || base::isType<NeedOtherRekeyError>(err);
}

// A reader of a private or public folder whose device lacks the key still
// gets the revision. A team folder's access comes from the team, and its
// key errors are returned.
bool readerWithoutKeyYet(const TlfHandle& h, const oxbeam1::UID& uid, const base::Error& err) {
  if (h.Type() == tlf::Type::SingleTeam) return false;
  // Both conditions count: a network failure for a reader and a rekey error for a non-reader both
  // go back as errors.
  return isRekeyReadError(err) && h.IsReader(uid.AsUserOrTeam());
}

}  // namespace

// `kmdWithKeys` must not be null, as its folder ID is used even for public data. The handle of
// `kmdToDecrypt` decides the folder type and who counts as a reader.
base::Result<PrivateMetadata> decryptMDPrivateData(const base::Context& ctx, const privateDataReaders& r,
                                                   const oxbeam1::UID& uid, std::span<const uint8_t> serialized,
                                                   const KeyMetadata& kmdToDecrypt,
                                                   std::shared_ptr<const KeyMetadata> kmdWithKeys) {
  const TlfHandle& h = kmdToDecrypt.GetTlfHandle();
  PrivateMetadata pmd;
  if (h.Type() == tlf::Type::Public) {
    if (base::Error err = r.codec.Decode(serialized, &pmd)) return err;
  } else {
    EncryptedPrivateMetadata sealed;
    if (base::Error err = r.codec.Decode(serialized, &sealed)) return err;
    base::Result<tarncrypto::TLFCryptKey> key =
        r.keyGetter.GetTLFCryptKeyForMDDecryption(ctx, kmdToDecrypt, *kmdWithKeys);
    if (!key.ok()) {
      // The empty result has an uninitialized Dir, which RootMetadata::IsReadable reports as
      // unreadable for a private folder.
      if (readerWithoutKeyYet(h, uid, key.error())) return PrivateMetadata();
      return key.error();
    }
    TARN_ASSIGN_OR_RETURN(pmd, r.crypto.DecryptPrivateMetadata<PrivateMetadata>(sealed, *key));
  }
  if (base::Error err = reembedBlockChanges(ctx, r, kmdWithKeys->TlfID(), pmd, kmdWithKeys)) return err;
  return pmd;
}

base::Error reembedBlockChanges(const base::Context& ctx, const privateDataReaders& r, const tlf::ID& id,
                                PrivateMetadata& pmd, std::shared_ptr<const KeyMetadata> kmdWithKeys) {
  // A copy, because `pmd.Changes` is overwritten below before the info goes into `cachedChanges`.
  const BlockInfo changesInfo = pmd.Changes.Info;
  const BlockPointer& changesPtr = changesInfo;
  if (changesPtr.IsZero()) return {};
  // Tested before the reader, so the minimal mode works with a null `changesReader`.
  if (r.mode == InitMode::Minimal) {
    r.log.CDebugf(ctx, "Skipping block change reembedding in mode: %s", r.mode);
    return {};
  }
  if (r.changesReader == nullptr) {
    return base::Errorf("No reader for the block changes at %v", changesPtr);
  }
  path p;
  p.Tlf = id;
  pathNode node;
  static_cast<BlockPointer&>(node) = changesPtr;
  node.Name = base::Format("<MD with block change pointer %s>", changesPtr);
  p.nodes.push_back(std::move(node));

  BlockCache& bcache = r.blockCache;
  BlockOps& bops = r.blockOps;
  // The metadata the reader passes is ignored: blocks are got with `kmdWithKeys`, captured as a
  // shared pointer because getFileBlockForMD takes one.
  fileBlockGetter getter = [&bcache, &bops, kmdWithKeys](const base::Context& c, const KeyMetadata&,
                                                         const BlockPointer& ptr, const path&,
                                                         blockReqType rtype) -> base::Result<FetchedFileBlock> {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<const FileBlock> block, getFileBlockForMD(c, bcache, bops, ptr, kmdWithKeys));
    return fetchedFromShared(block, rtype);
  };
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, r.changesReader->getBytes(ctx, p, *kmdWithKeys, getter));
  BlockChanges changes;
  if (base::Error err = r.codec.Decode(bytes, &changes)) return err;
  // The update preparer always moves out at least one operation; changes
  // without one have nothing to record the blocks in.
  if (changes.Ops.empty()) return base::Errorf("The block changes at %v hold no operation", changesPtr);
  TARN_ASSIGN_OR_RETURN(std::vector<BlockInfo> infos,
                        r.changesReader->getIndirectFileBlockInfos(ctx, p, *kmdWithKeys, getter));
  op& first = *changes.Ops.front();
  // With top block 5 and indirect blocks 6 and 7, the references are added in the order 5, 6, 7.
  first.AddRefBlock(changesPtr);
  for (const BlockInfo& info : infos) first.AddRefBlock(info);
  // Reached only after the reads and decodes succeeded, so an error above leaves `pmd` as it was.
  pmd.Changes = std::move(changes);
  // Keeps the pointer for ChangesBlockInfo, now that the operations have taken its place.
  pmd.cachedChanges.Info = changesInfo;
  return {};
}

base::Result<std::shared_ptr<const FileBlock>> getFileBlockForMD(const base::Context& ctx, BlockCache& bcache,
                                                                 BlockOps& bops, const BlockPointer& ptr,
                                                                 std::shared_ptr<const KeyMetadata> kmdWithKeys) {
  std::shared_ptr<const Block> block;
  // Any cache error counts as a miss and leads to a fetch. A cached block of another kind does
  // not; it fails the cast below.
  if (base::Result<std::shared_ptr<const Block>> cached = bcache.Get(ptr); cached.ok()) {
    block = *cached;
  } else {
    auto fetched = std::make_shared<FileBlock>();
    if (base::Error err = bops.Get(ctx, kmdWithKeys, ptr, *fetched, BlockCacheLifetime::Transient)) return err;
    block = std::move(fetched);
  }
  auto fblock = std::dynamic_pointer_cast<const FileBlock>(block);
  if (fblock == nullptr) return base::Error(NotFileBlockError(ptr, BranchName(), path()));
  return fblock;
}

}  // namespace libtarn
