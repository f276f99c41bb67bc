// SecretKeyBundle: the stored form of one of the user's secret keys (the
// public key, the protected secret and the algorithm) and the paths that
// unlock it: a key unlocked earlier, the device's secret store, the login
// state's cached passphrase stream, and last a passphrase prompt.
//
// A bundle is shared: its mutex guards the owner UID, the decoded public key
// and the unlocked key, and is never held while the bundle calls out. The
// unlocked key, once set, stays for the bundle's lifetime.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "base/secret_buffer.h"
#include "libob/globals/global_context.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/lksec/passphrase_stream.h"
#include "libob/naclwrap/packet.h"
#include "libob/naclwrap/skb_body.h"

namespace libob {

class LKSec;
class PGPKeyBundle;

class SecretKeyBundle : public SKB, public Contextified {
 public:
  // Without a context the library's default one.
  explicit SecretKeyBundle(GlobalContext* g = nullptr) : Contextified(g) {}
  SecretKeyBundle(GlobalContext* g, SKBBody body);
  SecretKeyBundle(const SecretKeyBundle&) = delete;
  SecretKeyBundle& operator=(const SecretKeyBundle&) = delete;

  SKBPriv Priv;
  base::Bytes Pub;
  AlgoType Type = 0;

  SKBBody Body() const { return SKBBody{Priv, Pub, Type}; }
  // A packet with tag 513, version 1 and its hash; its standard base 64.
  base::Result<OxbeamPacket> ToPacket() const;
  base::Result<std::string> ArmoredEncode() const;

  // Decodes Pub by Type; UnknownKeyTypeError for an unknown type.
  base::Result<std::shared_ptr<GenericKey>> ReadKey() const;
  base::Result<std::shared_ptr<GenericKey>> GetPubKey() override;
  base::Result<std::string> VerboseDescription();
  // What a passphrase prompt names the key by; a device key needs the owner.
  base::Result<std::string> HumanDescription(const User* owner);
  // Empty before an unlock.
  base::SecretBuffer RawUnlockedKey() const;
  // Logs the record with its secret left out.
  void Dump() const;

  void SetUID(const oxbeam1::UID& uid) override;
  oxbeam1::UID GetUID() const override;

  base::Result<std::shared_ptr<GenericKey>> UnlockSecretKey(LoginContext* lctx, const std::string& passphrase,
                                                            std::shared_ptr<Morwick> morwick,
                                                            std::shared_ptr<PassphraseStream> stream,
                                                            SecretStorer* storer) override;
  base::Result<std::shared_ptr<GenericKey>> UnlockWithStoredSecret(LoginContext* lctx,
                                                                   SecretRetriever& retriever) override;
  base::Result<std::shared_ptr<GenericKey>> UnlockNoPrompt(LoginContext* lctx, SecretStore* store) override;
  base::Result<std::shared_ptr<GenericKey>> PromptAndUnlock(const SecretKeyPromptArg& arg, SecretStore* store,
                                                            const User* owner) override;

  static bool IsPGPAlgo(AlgoType type);

 private:
  std::shared_ptr<GenericKey> decrypted() const;
  base::Result<std::shared_ptr<GenericKey>> parseUnlocked(const base::SecretBuffer& unlocked);
  base::Result<base::SecretBuffer> morwickUnlock(Morwick& morwick) const;
  base::Result<std::shared_ptr<LKSec>> newLKSec(const PassphraseStream& stream) const;
  base::Result<StretchResult> unverifiedPassphraseStream(LoginContext* lctx, const std::string& passphrase) const;
  base::Result<base::SecretBuffer> lksUnlock(LoginContext* lctx, PassphraseStream& stream, SecretStorer* storer);
  base::Result<base::SecretBuffer> lksUnlockWithSecretRetriever(LoginContext* lctx, SecretRetriever& retriever);
  base::Result<std::shared_ptr<GenericKey>> unlockSecretKeyFromSecretRetriever(LoginContext* lctx,
                                                                               SecretRetriever& retriever);
  base::Result<std::shared_ptr<GenericKey>> unlockPrompt(const SecretKeyPromptArg& arg, SecretStore* store,
                                                         const User* owner);
  base::Result<std::string> pgpHumanDescription(const std::shared_ptr<GenericKey>& key) const;
  base::Result<std::string> devHumandDescription(const User* owner, const GenericKey& key) const;

  mutable std::mutex mu_;
  oxbeam1::UID uid_;
  std::shared_ptr<GenericKey> pub_;
  std::shared_ptr<GenericKey> decrypted_;
  base::SecretBuffer raw_;
};

// The packet's body when it is a bundle, else UnmarshalError for "SKB".
base::Result<std::shared_ptr<SecretKeyBundle>> ToSKB(const OxbeamPacket& packet, GlobalContext* g = nullptr);
// Every body must be a bundle.
base::Result<std::vector<std::shared_ptr<SecretKeyBundle>>> ToListOfSKBs(const OxbeamPackets& packets,
                                                                        GlobalContext* g = nullptr);
// A bundle of the key with its private part sealed by local key security,
// at its passphrase generation; "nil lks" without one.
base::Result<std::shared_ptr<SecretKeyBundle>> ToSKB(LKSec* lks, const GenericKey& key);
// A bundle of the PGP key's secret, under the cipher when one is given.
base::Result<std::shared_ptr<SecretKeyBundle>> ToServerSKB(const PGPKeyBundle& key, GlobalContext& g,
                                                          std::shared_ptr<Morwick> morwick,
                                                          PassphraseGeneration gen);

}  // namespace libob
