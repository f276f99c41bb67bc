// Rekeying a folder: bringing its key material in line with its current
// members and their devices. Works on the working copy of the head
// revision, under the engine's metadata-writer lock, and never puts it: the
// outcome says whether it changed, and gives the new folder key when a key
// generation was added. The key manager's Rekey is this, given the key
// manager's own lookups.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/md/root_metadata.h"

namespace libtarn {

class Config;

// What a rekey needs of the folder-key lookup: a generation's key through
// any device key of the current user that the local service can use
// (prompting for a paper key when asked), never put into the key cache.
class rekeyKeyGetter {
 public:
  virtual ~rekeyKeyGetter() = default;
  virtual base::Result<tarncrypto::TLFCryptKey> getTLFCryptKeyForRekey(const base::Context& ctx,
                                                                         const KeyMetadata& kmd, KeyGen keyGen,
                                                                         bool promptPaper) = 0;
};

struct rekeyKeys {
  rekeyKeyGetter& lookup;
  mdDecryptionKeyGetter& mdKeys;
};

// Changes `md` in place; server halves go through the registry's key
// operations. A reader adds only its own new devices and gets
// RekeyIncompleteError when more remains for a writer to do.
base::Result<RekeyOutcome> rekeyFolder(const base::Context& ctx, Config& config, const rekeyKeys& keys,
                                       RootMetadata& md, bool promptPaper);

}  // namespace libtarn
