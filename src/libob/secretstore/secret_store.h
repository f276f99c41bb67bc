// The secret store keeps, per user, the full secret of local key security so
// that the user can log in after a restart without the passphrase. Three
// layers: the platform store of all users (here one file per user), the
// locked store that the global context holds, and one user's view.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "libob/env/sources.h"
#include "libob/globals/components.h"
#include "libob/lkshalves/halves.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/ui.h"

namespace libob {

class GlobalContext;

class SecretRetriever {
 public:
  virtual ~SecretRetriever() = default;
  virtual base::Result<LKSecFullSecret> RetrieveSecret() = 0;
};

class SecretStorer {
 public:
  virtual ~SecretStorer() = default;
  virtual base::Error StoreSecret(const LKSecFullSecret& secret) = 0;
};

// One user's view.
class SecretStore : public SecretRetriever, public SecretStorer {};

// What listing the configured accounts needs of the global context.
class SecretStoreContext {
 public:
  virtual ~SecretStoreContext() = default;
  virtual base::Result<AllUsernames> GetAllUserNames() = 0;
};

// Seals the file content with the platform's per-user data protection.
class DataProtector {
 public:
  virtual ~DataProtector() = default;
  virtual base::Result<base::Bytes> Seal(std::span<const uint8_t> secret) = 0;
  virtual base::Result<base::SecretBuffer> Unseal(std::span<const uint8_t> sealed) = 0;
};
// This platform has no per-user data protection of its own; the stand-in
// seals with a NaCl secret box under a random key of the user's, kept 0600 at
// `keyPath` (outside the folder of the sealed files) and made on first use.
// A sealed secret is nonce, tag and box: never 32 bytes.
std::shared_ptr<DataProtector> PlatformDataProtector(std::string keyPath);

// One file "<user>.ss" per user in dir, sealed by the protector. A file of
// the 32 raw bytes that an older client wrote is read, and sealed at once.
class SecretStoreFile : public SecretStoreAll {
 public:
  SecretStoreFile(std::string dir, std::function<void(const NormalizedUsername&)> notifyCreate,
                  std::shared_ptr<DataProtector> protector);

  base::Error ClearSecret(const NormalizedUsername& name) override;
  std::string GetApprovalPrompt() override { return "Remember login key"; }
  std::string GetTerminalPrompt() override { return "Remember your login key?"; }
  base::Result<std::vector<std::string>> GetUsersWithStoredSecrets() override;
  base::Result<LKSecFullSecret> RetrieveSecret(const NormalizedUsername& name) override;
  base::Error StoreSecret(const NormalizedUsername& name, const LKSecFullSecret& secret) override;

 private:
  // BadUsernameError for a name that is not a valid user name.
  base::Result<std::string> userPath(const NormalizedUsername& name) const;

  std::string dir_;
  std::function<void(const NormalizedUsername&)> notifyCreate_;
  std::shared_ptr<DataProtector> protector_;
};

// The platform store behind one mutex; without one every operation succeeds
// and does nothing.
class SecretStoreLocked : public SecretStoreAll {
 public:
  explicit SecretStoreLocked(std::shared_ptr<SecretStoreAll> store) : store_(std::move(store)) {}

  base::Error ClearSecret(const NormalizedUsername& name) override;
  std::string GetApprovalPrompt() override;
  std::string GetTerminalPrompt() override;
  base::Result<std::vector<std::string>> GetUsersWithStoredSecrets() override;
  base::Result<LKSecFullSecret> RetrieveSecret(const NormalizedUsername& name) override;
  base::Error StoreSecret(const NormalizedUsername& name, const LKSecFullSecret& secret) override;

 private:
  std::shared_ptr<SecretStoreAll> store_;
  std::mutex mu_;
};

class SecretStoreImp : public SecretStore {
 public:
  SecretStoreImp(NormalizedUsername username, std::shared_ptr<SecretStoreAll> store)
      : username_(std::move(username)), store_(std::move(store)) {}
  base::Result<LKSecFullSecret> RetrieveSecret() override { return store_->RetrieveSecret(username_); }
  base::Error StoreSecret(const LKSecFullSecret& secret) override { return store_->StoreSecret(username_, secret); }

 private:
  NormalizedUsername username_;
  std::shared_ptr<SecretStoreAll> store_;
};

// The file store in the data directory, with the creation check.
std::shared_ptr<SecretStoreAll> NewSecretStoreAll(GlobalContext& g);
std::shared_ptr<SecretStoreAll> NewSecretStoreLocked(GlobalContext& g);
// The user's view over the context's store; none without one.
std::shared_ptr<SecretStore> NewSecretStore(GlobalContext& g, const NormalizedUsername& username);

// When a user's file is first made: tells of PGP secret keys in the local
// keyring, unless dismissed. Never fails its caller.
void notifySecretStoreCreate(GlobalContext& g, const NormalizedUsername& username);

// The accounts configured on this machine, each with whether a secret is stored.
base::Result<std::vector<oxbeam1::ConfiguredAccount>> GetConfiguredAccounts(SecretStoreContext& c,
                                                                            SecretStoreAll* s);

// The context's configured accounts, over its own store.
base::Result<std::vector<oxbeam1::ConfiguredAccount>> GetContextConfiguredAccounts(GlobalContext& g,
                                                                                   SecretStoreAll* s);
// The context's passphrase cipher; with no salt it takes the one in the
// ciphertext it opens.
base::Result<std::shared_ptr<Morwick>> NewContextSecureMorwick(std::span<const uint8_t> passphrase,
                                                               std::span<const uint8_t> salt);

}  // namespace libob
