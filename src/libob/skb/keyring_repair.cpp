// The repair of bundles that were sealed under another device's server half.
#include "libob/lksec/lksec.h"
#include "libob/skb/keyring_file.h"

namespace libob {

// Walks the list in order and builds a second one of the same length. The result is not saved
// here: the new keyring has the same user and is marked dirty, so the caller's Save writes it.
base::Result<SecretKeyringFile::Repaired> SecretKeyringFile::Bug3964Repair(LoginContext*, LKSec& lks,
                                                                          const DeviceKeyMap& devices) {
  base::Error err;
  auto trace = G().Trace("SKBKeyringFile#Bug3964Repair", &err);
  logger::Logger& log = *G().GetLog();
  log.Debug("| # of blocks=%d", blocks_.size());
  std::vector<std::shared_ptr<SecretKeyBundle>> repaired;
  repaired.reserve(blocks_.size());
  std::optional<LKSecServerHalfSet> badMasks;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const std::shared_ptr<SecretKeyBundle>& skb = blocks_[i];
    // The original goes in first and is replaced only after a successful repair, so each continue
    // below keeps the bundle at its place.
    repaired.push_back(skb);
    if (skb->Priv.Data.empty()) {
      log.Debug("| Null private data at block=%d", i);
      continue;
    }
    if (skb->Priv.Encryption != kSKBEncryptionLKSec) {
      log.Debug("| Skipping non-LKSec encryption (%d) at block=%d", skb->Priv.Encryption, i);
      continue;
    }
    base::Result<LKSecRepaired> opened = lks.decryptForBug3964Repair(skb->Priv.Data.span(), devices);
    // A bundle that can't be opened is kept and does not stop the repair of the others.
    if (!opened.ok()) {
      log.Debug("| Decryption failed at block=%d; keeping as is (%s)", i, opened.error());
      continue;
    }
    if (opened->erroneousMask.IsNil()) {
      log.Debug("| Nil badmask at block=%d", i);
      continue;
    }
    log.Debug("| Hit bug 3964 at SKB block=%d", i);
    // Set at the first hit, so an empty optional after the loop means that nothing was repaired.
    if (!badMasks) badMasks.emplace();
    badMasks->Add(opened->erroneousMask);
    base::Result<base::Bytes> sealed = lks.Encrypt(opened->plaintext.span());
    if (!sealed.ok()) {
      log.Debug("| reencryption bug at block=%d", i);
      return err = sealed.error();
    }
    // A new bundle is made because the old one is still shared with this keyring, which must stay
    // unchanged.
    auto fixed = std::make_shared<SecretKeyBundle>(GStrict());
    fixed->Pub = skb->Pub;
    fixed->Type = skb->Type;
    fixed->Priv.Encryption = skb->Priv.Encryption;
    fixed->Priv.PassphraseGeneration = skb->Priv.PassphraseGeneration;
    fixed->Priv.Data = std::move(sealed).value();
    repaired.back() = std::move(fixed);
  }
  if (!badMasks) return Repaired{};
  auto keyring = NewSKBKeyringFile(G(), username_);
  {
    std::lock_guard lock(keyring->mu_);
    keyring->dirty_ = true;
    keyring->blocks_ = std::move(repaired);
    // The list was set directly and not loaded, so the maps must be filled here.
    if ((err = keyring->indexLocked())) return err;
  }
  return Repaired{std::move(keyring), std::move(badMasks)};
}

}  // namespace libob
