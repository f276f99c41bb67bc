#include "libtarn/keys/folder_rekey.h"
#include "libtarn/keys/key_manager_standard.h"
#include "libtarn/md/root_metadata.h"

namespace libtarn {

namespace {

// Rekeying opens existing generations through any device key of the user,
// and keeps what it opens out of the key cache.
class anyDeviceKeyGetter : public rekeyKeyGetter {
 public:
  explicit anyDeviceKeyGetter(KeyManagerStandard& keyman) : keyman_(keyman) {}
  base::Result<tarncrypto::TLFCryptKey> getTLFCryptKeyForRekey(const base::Context& ctx, const KeyMetadata& kmd,
                                                               KeyGen keyGen, bool promptPaper) override {
    getTLFCryptKeyFlags flags = getTLFCryptKeyAnyDevice;
    if (promptPaper) flags |= getTLFCryptKeyPromptPaper;
    return keyman_.getTLFCryptKey(ctx, kmd, keyGen, flags);
  }

 private:
  KeyManagerStandard& keyman_;
};

}  // namespace

base::Result<RekeyOutcome> KeyManagerStandard::Rekey(const base::Context& ctx, RootMetadata& md, bool promptPaper) {
  anyDeviceKeyGetter lookup(*this);
  return rekeyFolder(ctx, config_, rekeyKeys{lookup, *this}, md, promptPaper);
}

}  // namespace libtarn
