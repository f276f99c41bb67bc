// Reads arbitrary text as a secret keyring file: an error, or bundles that
// decode, unlock when plain, and write back as the same records.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libob/skb/keyring_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<std::vector<std::shared_ptr<libob::SecretKeyBundle>>> skbs = libob::DecodeSKBKeyringText(text);
  if (!skbs.ok()) return 0;
  for (const std::shared_ptr<libob::SecretKeyBundle>& skb : *skbs) {
    (void)skb->GetPubKey();
    if (skb->Priv.Encryption == libob::kSKBEncryptionNone) {
      (void)skb->UnlockSecretKey(nullptr, "", nullptr, nullptr, nullptr);
    }
    base::Result<libob::OxbeamPacket> packet = skb->ToPacket();
    if (!packet.ok()) std::abort();
    base::Result<std::shared_ptr<libob::SecretKeyBundle>> again = libob::ToSKB(*packet);
    if (!again.ok() || !((*again)->Body() == skb->Body())) std::abort();
  }
  return 0;
}
