// The private part of a revision on its way to and from the server:
// encrypted with the folder's current key and signed into the writer part
// before a put, decrypted after a fetch, with block changes that were moved
// out into a file of their own read back in. Free functions with no state;
// any task may call them.
#pragma once

#include <memory>
#include <span>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/data/data_types.h"
#include "libtarn/md/private_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace logger {
class Logger;
}
namespace tarncodec {
class Codec;
}
namespace tarncrypto {
class Signer;
}

namespace libtarn {

class BlockCache;
class BlockOps;
class CryptoCommon;
class FileBlock;

// The block layer's reader of a whole file, as far as moved-out block
// changes need it: the file's bytes and its indirect blocks.
class blockChangesReader : public fileBlockInfoReader {
 public:
  // The file's contents from offset 0 to its end.
  virtual base::Result<base::Bytes> getBytes(const base::Context& ctx, const path& p, const KeyMetadata& kmd,
                                             const fileBlockGetter& getter) = 0;
};

// Sets the last writer and user to `uid`, stores the private data (plain
// for a public folder, else sealed with the current key) and signs the
// writer part. A private folder's copied writer part is left as it is: only
// the last user changes.
base::Error encryptMDPrivateData(const base::Context& ctx, const tarncodec::Codec& codec,
                                 const CryptoCommon& crypto, tarncrypto::Signer& signer,
                                 encryptionKeyGetter& keyGetter, const oxbeam1::UID& uid, RootMetadata& md);

// What decryption reads with.
struct privateDataReaders {
  const tarncodec::Codec& codec;
  const CryptoCommon& crypto;
  BlockCache& blockCache;
  BlockOps& blockOps;
  mdDecryptionKeyGetter& keyGetter;
  InitMode mode;
  // May be null: moved-out block changes then cannot be read.
  blockChangesReader* changesReader;
  logger::Logger& log;
};

// The private data of `kmdToDecrypt` from `serialized`, with the keys that
// `kmdWithKeys` holds. A reader of a private folder whose device has no key
// yet gets empty private data and no error; the readability test turns that
// into the rekey error.
base::Result<PrivateMetadata> decryptMDPrivateData(const base::Context& ctx, const privateDataReaders& r,
                                                   const oxbeam1::UID& uid, std::span<const uint8_t> serialized,
                                                   const KeyMetadata& kmdToDecrypt,
                                                   std::shared_ptr<const KeyMetadata> kmdWithKeys);

// Replaces moved-out changes of `pmd` with the operations they hold; the
// first operation references every block of the change file. Embedded
// changes, and every change in the minimal mode, are left as they are.
base::Error reembedBlockChanges(const base::Context& ctx, const privateDataReaders& r, const tlf::ID& id,
                                PrivateMetadata& pmd, std::shared_ptr<const KeyMetadata> kmdWithKeys);

// A block of moved-out changes, from the clean cache or fetched.
base::Result<std::shared_ptr<const FileBlock>> getFileBlockForMD(const base::Context& ctx, BlockCache& bcache,
                                                                 BlockOps& bops, const BlockPointer& ptr,
                                                                 std::shared_ptr<const KeyMetadata> kmdWithKeys);

}  // namespace libtarn
