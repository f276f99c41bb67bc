// Account: everything the client library knows about the current login: the
// API session, the login session, the secret syncer, the cached passphrase
// stream and local key security, the user's keyring file, the unlocked paper
// keys and the last cancelled secret prompt.
//
// No lock: the login state owns the one account and calls it only from its
// request task; code running there reaches it as its LoginContext.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "base/time.h"
#include "libob/globals/global_context.h"
#include "libob/globals/login_context.h"
#include "libob/login/timed_key.h"

namespace libob {

class User;

class Account : public LoginContext, public Contextified {
 public:
  explicit Account(GlobalContext* g);
  ~Account() override;
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // Session state.
  libob::Session& LocalSession() override { return *localSession_; }
  oxbeam1::UID GetUID() const override;
  oxbeam1::DeviceID GetDeviceID() const;
  // A fresh session; the next use reads the file again.
  void UnloadLocalSession();
  bool LoggedIn() const;
  base::Result<bool> LoggedInLoad() override;
  base::Result<bool> LoggedInProvisioned() override;
  base::Result<bool> LoggedInProvisionedCheck() override;
  void EnsureUsername(const NormalizedUsername& name) override;
  base::Error SaveState(std::string sessionID, std::string csrf, const NormalizedUsername& username,
                        const oxbeam1::UID& uid, const oxbeam1::DeviceID& deviceID) override;
  // Drops everything of the login; when the server logout fails the local
  // state is dropped all the same and the error returned.
  base::Error Logout() override;
  base::Error Shutdown() { return {}; }

  // Login session.
  base::Error LoadLoginSession(const std::string& emailOrUsername) override;
  base::Error CreateLoginSessionWithSalt(const std::string& emailOrUsername, base::Bytes salt) override;
  libob::LoginSession* LoginSession() override { return loginSession_.get(); }
  void ClearLoginSession() override;

  // Passphrase stream and local key security.
  void CreateStreamCache(std::shared_ptr<Morwick> morwick, std::shared_ptr<PassphraseStream> stream) override;
  base::Error CreateStreamCacheViaStretch(std::string_view passphrase) override;
  void SetStreamGeneration(int64_t gen, bool nilPPStreamOK) override;
  int64_t GetStreamGeneration() const override;
  libob::PassphraseStreamCache* PassphraseStreamCache() override { return streamCache_.get(); }
  std::shared_ptr<libob::PassphraseStream> PassphraseStream() const;
  std::shared_ptr<libob::PassphraseStream> PassphraseStreamRef() const;
  void ClearStreamCache() override;
  void SetLKSec(std::shared_ptr<libob::LKSec> lksec) override { lksec_ = std::move(lksec); }
  std::shared_ptr<libob::LKSec> LKSec() const { return lksec_; }
  struct Unlocked {
    base::SecretBuffer plaintext;
    int64_t gen = 0;
  };
  base::Result<Unlocked> LKSecUnlock(std::span<const uint8_t> ciphertext);

  // Secret syncer.
  libob::SecretSyncer& SecretSyncer() override { return *secretSyncer_; }
  base::Error RunSecretSyncer(const oxbeam1::UID& uid) override;

  // Secret keys (account_keys.cpp).
  base::Result<std::shared_ptr<SKBKeyringFile>> Keyring() override;
  void ClearKeyring() override { skbKeyring_.reset(); }
  base::Result<std::shared_ptr<SKB>> LockedLocalSecretKey(const SecretKeyArg& arg) override;
  base::Error SetCachedSecretKey(const SecretKeyArg& arg, std::shared_ptr<GenericKey> key,
                                 const Device* device) override;
  std::string deviceNameLookup(const Device* device, const User* me, const GenericKey& key) const;
  base::Error SetDeviceName(const std::string& name);
  base::Error SetUnlockedPaperKey(std::shared_ptr<GenericKey> sig, std::shared_ptr<GenericKey> enc) override;
  std::shared_ptr<GenericKey> GetUnlockedPaperSigKey() override;
  std::shared_ptr<GenericKey> GetUnlockedPaperEncKey() override;
  void ClearPaperKeys();
  void ClearCachedSecretKeys();
  // Drops paper keys unused for more than an hour, then runs the test hook.
  void clean();
  void SetTestPostCleanHook(std::function<void()> hook) { testPostCleanHook_ = std::move(hook); }
  bool SkipSecretPrompt() override;
  void SecretPromptCanceled() override;

  // Other.
  struct Info {
    oxbeam1::UID uid;
    NormalizedUsername username;
    std::string token;
    std::shared_ptr<GenericKey> deviceSubkey, deviceSibkey;
  };
  base::Result<Info> UserInfo();
  void Dump(std::ostream& out);

 private:
  base::Result<std::shared_ptr<GenericKey>> getDeviceKey(const ComputedKeyFamily& family, int keyType,
                                                         const NormalizedUsername& name) const;
  base::Time now() const;

  std::unique_ptr<libob::SecretSyncer> secretSyncer_;
  std::unique_ptr<libob::Session> localSession_;
  std::unique_ptr<libob::LoginSession> loginSession_;
  std::unique_ptr<libob::PassphraseStreamCache> streamCache_;
  std::shared_ptr<SKBKeyringFile> skbKeyring_;
  std::shared_ptr<libob::LKSec> lksec_;
  std::unique_ptr<TimedGenericKey> paperSigKey_;
  std::unique_ptr<TimedGenericKey> paperEncKey_;
  base::Time secretPromptCanceledAt_;
  std::function<void()> testPostCleanHook_;
};

}  // namespace libob
