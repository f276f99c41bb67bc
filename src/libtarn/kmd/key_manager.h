// KeyManager: the folder keys for blocks and private metadata, and rekeying.
// The narrow views are what the encryption of private metadata, its
// decryption and the block operations take. Every key operation gives the
// zero key with its error. Any task may call it.
#pragma once

#include <optional>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/data/block_pointer.h"
#include "tarncrypto/keys.h"

namespace libtarn {

class KeyMetadata;
class RootMetadata;

class encryptionKeyGetter {
 public:
  virtual ~encryptionKeyGetter() = default;
  virtual base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForEncryption(const base::Context& ctx,
                                                                            const KeyMetadata& kmd) = 0;
};

class mdDecryptionKeyGetter {
 public:
  virtual ~mdDecryptionKeyGetter() = default;
  // The key for the revision `kmdToDecrypt`, from the keys `kmdWithKeys` holds.
  virtual base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForMDDecryption(const base::Context& ctx,
                                                                              const KeyMetadata& kmdToDecrypt,
                                                                              const KeyMetadata& kmdWithKeys) = 0;
};

class blockKeyGetter : public virtual encryptionKeyGetter {
 public:
  virtual base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForBlockDecryption(const base::Context& ctx,
                                                                                 const KeyMetadata& kmd,
                                                                                 const BlockPointer& ptr) = 0;
};

// What a rekey did: whether the revision changed, and the new folder key
// when one was made.
struct RekeyOutcome {
  bool mdChanged = false;
  std::optional<tarncrypto::TLFCryptKey> cryptKey;
};

class KeyManager : public blockKeyGetter, public mdDecryptionKeyGetter {
 public:
  // Generation 1 first.
  virtual base::Result<std::vector<tarncrypto::TLFCryptKey>> GetTLFCryptKeyOfAllGenerations(
      const base::Context& ctx, const KeyMetadata& kmd) = 0;
  // Changes `md` in place.
  virtual base::Result<RekeyOutcome> Rekey(const base::Context& ctx, RootMetadata& md, bool promptPaper) = 0;
};

}  // namespace libtarn
