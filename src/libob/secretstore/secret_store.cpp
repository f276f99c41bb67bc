/*
 * Builds the layers of the secret store over a global context and lists accounts against it. A
 * user's view passes its calls to the store the context holds; SecretStoreLocked serialises them
 * on its mutex and hands them to the file store, which calls notifySecretStoreCreate once it has
 * made a new file for a user. GetConfiguredAccounts joins the names from the context with the
 * names that have a stored secret.
 */
#include "libob/secretstore/secret_store.h"

#include <unordered_map>

#include "libob/globals/global_context.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/lksec/secure_morwick.h"
#include "libob/localdb/db_key.h"
#include "libob/notify/notify_router.h"

namespace libob {

base::Error SecretStoreLocked::ClearSecret(const NormalizedUsername& name) {
  if (!store_) return {};
  // The mutex is held for the whole call below, file access included. `store_` is set only in the
  // constructor, so testing it needs no lock.
  std::lock_guard lock(mu_);
  return store_->ClearSecret(name);
}

std::string SecretStoreLocked::GetApprovalPrompt() { return store_ ? store_->GetApprovalPrompt() : ""; }
std::string SecretStoreLocked::GetTerminalPrompt() { return store_ ? store_->GetTerminalPrompt() : ""; }

base::Result<std::vector<std::string>> SecretStoreLocked::GetUsersWithStoredSecrets() {
  if (!store_) return std::vector<std::string>();
  std::lock_guard lock(mu_);
  return store_->GetUsersWithStoredSecrets();
}

base::Result<LKSecFullSecret> SecretStoreLocked::RetrieveSecret(const NormalizedUsername& name) {
  // Without a store this is a success that carries a nil secret, where the file store would report
  // NotFoundError; callers have to test IsNil as well.
  if (!store_) return LKSecFullSecret();
  std::lock_guard lock(mu_);
  return store_->RetrieveSecret(name);
}

base::Error SecretStoreLocked::StoreSecret(const NormalizedUsername& name, const LKSecFullSecret& secret) {
  if (!store_) return {};
  std::lock_guard lock(mu_);
  // The file store runs its creation callback inside this call, with the mutex still held. The
  // mutex is not recursive, so that callback must not come back through this object.
  return store_->StoreSecret(name, secret);
}

std::shared_ptr<SecretStoreAll> NewSecretStoreAll(GlobalContext& g) {
  // The callback keeps a bare pointer, so the context has to outlive the store.
  GlobalContext* gp = &g;
  return std::make_shared<SecretStoreFile>(
      g.GetDataDir(), [gp](const NormalizedUsername& name) { notifySecretStoreCreate(*gp, name); },
      PlatformDataProtector(g.GetConfigDir() + "/secretstore.key"));
}

std::shared_ptr<SecretStoreAll> NewSecretStoreLocked(GlobalContext& g) {
  return std::make_shared<SecretStoreLocked>(NewSecretStoreAll(g));
}

std::shared_ptr<SecretStore> NewSecretStore(GlobalContext& g, const NormalizedUsername& username) {
  std::shared_ptr<SecretStoreAll> store = g.GetSecretStoreAll();
  if (!store) return nullptr;
  return std::make_shared<SecretStoreImp>(username, std::move(store));
}

namespace {

constexpr const char* kPGPStoragePolicyNotice =
    "Policy change on passphrases\n\n"
    "This device now keeps a secret of its own, so that you need not type your Oxbeam passphrase again after\n"
    "a restart or an update. That secret also unlocks the PGP private key kept in your local keychain, so the\n"
    "key no longer needs its passphrase on this device.\n\n"
    "To remove that key from the local keychain, run \"oxbeam pgp purge\"; GPG then serves for PGP operations.\n"
    "To stop this notice, run \"oxbeam dismiss pgp-storage\".";

}  // namespace

void notifySecretStoreCreate(GlobalContext& g, const NormalizedUsername& username) {
  auto log = g.GetLog();
  log->Debug("got secret store file notifyCreate");
  JSONLocalDb* db = g.GetLocalDb();
  // Without a database there is no dismissal to look up, and the notice goes ahead.
  if (db != nullptr) {
    auto value = db->GetRaw(DbKeyNotificationDismiss("pgp_secret_store", username.String()));
    if (!value.ok()) {
      log->Debug("notifySecretStoreCreate: localDb.GetRaw error: %s", value.error());
      // A failed lookup leaves it unknown whether the user dismissed the notice, so none is shown.
      return;
    }
    if (value->has_value() && (*value)->view() == "dismissed") {
      log->Debug("notifySecretStoreCreate: %s already dismissed", "pgp_secret_store");
      return;
    }
  }
  base::Result<std::shared_ptr<SKBKeyringFile>> keyring = LoadSKBKeyring(username, g);
  if (!keyring.ok()) {
    log->Debug("LoadSKBKeyring error: %s", keyring.error());
    return;
  }
  base::Result<size_t> pgp_blocks = (*keyring)->CountPGPBlocks();
  if (!pgp_blocks.ok()) {
    log->Debug("keyring.AllPGPBlocks error: %s", pgp_blocks.error());
    return;
  }
  if (*pgp_blocks == 0) {
    log->Debug("notifySecretStoreCreate: no pgp blocks in keyring");
    return;
  }
  log->Debug("user has pgp blocks in keyring, sending notification");
  // The cast yields null for a missing router or one of another type; then only the log carries
  // the notice.
  if (auto* router = dynamic_cast<ServiceNotifyRouter*>(g.GetNotifyRouter().get())) {
    router->HandlePGPKeyInSecretStoreFile();
  }
  log->Info("%s", kPGPStoragePolicyNotice);
}

base::Result<std::vector<oxbeam1::ConfiguredAccount>> GetConfiguredAccounts(SecretStoreContext& c,
                                                                            SecretStoreAll* s) {
  TARN_ASSIGN_OR_RETURN(AllUsernames names, c.GetAllUserNames());
  std::unordered_map<std::string, oxbeam1::ConfiguredAccount> accounts;
  auto add = [&](const NormalizedUsername& n) {
    oxbeam1::ConfiguredAccount a;
    a.Username = n.String();
    a.HasStoredSecret = false;
    // emplace keeps the first entry for a name, so a current user who is also among the others is
    // listed once.
    accounts.emplace(n.String(), a);
  };
  for (const NormalizedUsername& n : names.others) add(n);
  add(names.current);
  if (s != nullptr) {
    TARN_ASSIGN_OR_RETURN(std::vector<std::string> stored, s->GetUsersWithStoredSecrets());
    for (const std::string& name : stored) {
      // Stored names come from file names and are normalised before the lookup: a file Bob.ss
      // marks the account bob. A stored name without an account is left out.
      auto it = accounts.find(NewNormalizedUsername(name).String());
      if (it != accounts.end()) it->second.HasStoredSecret = true;
    }
  }
  std::vector<oxbeam1::ConfiguredAccount> out;
  // The map is unordered, so callers must not count on the order of the accounts.
  for (auto& [name, account] : accounts) out.push_back(std::move(account));
  return out;
}

namespace {

class GlobalSecretStoreContext : public SecretStoreContext {
 public:
  explicit GlobalSecretStoreContext(GlobalContext& g) : g_(g) {}
  base::Result<AllUsernames> GetAllUserNames() override { return g_.GetAllUserNames(); }

 private:
  GlobalContext& g_;
};

}  // namespace

base::Result<std::vector<oxbeam1::ConfiguredAccount>> GetContextConfiguredAccounts(GlobalContext& g,
                                                                                   SecretStoreAll* s) {
  GlobalSecretStoreContext c(g);
  return GetConfiguredAccounts(c, s);
}

base::Result<std::shared_ptr<Morwick>> NewContextSecureMorwick(std::span<const uint8_t> passphrase,
                                                               std::span<const uint8_t> salt) {
  return NewSecureMorwick(passphrase, salt.empty() ? base::Bytes() : base::Bytes(salt));
}

}  // namespace libob
