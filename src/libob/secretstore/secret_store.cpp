#include "libob/secretstore/secret_store.h"

#include <unordered_map>

#include "libob/globals/global_context.h"
#include "libob/lksec/secure_morwick.h"
#include "libob/localdb/db_key.h"

namespace libob {

base::Error SecretStoreLocked::ClearSecret(const NormalizedUsername& name) {
  if (!store_) return {};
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
  if (!store_) return LKSecFullSecret();
  std::lock_guard lock(mu_);
  return store_->RetrieveSecret(name);
}

base::Error SecretStoreLocked::StoreSecret(const NormalizedUsername& name, const LKSecFullSecret& secret) {
  if (!store_) return {};
  std::lock_guard lock(mu_);
  return store_->StoreSecret(name, secret);
}

std::shared_ptr<SecretStoreAll> NewSecretStoreAll(GlobalContext& g) {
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

void notifySecretStoreCreate(GlobalContext& g, const NormalizedUsername& username) {
  auto log = g.GetLog();
  log->Debug("got secret store file notifyCreate");
  JSONLocalDb* db = g.GetLocalDb();
  if (db != nullptr) {
    auto value = db->GetRaw(DbKeyNotificationDismiss("pgp_secret_store", username.String()));
    if (!value.ok()) {
      log->Debug("notifySecretStoreCreate: localDb.GetRaw error: %s", value.error());
      return;
    }
    if (value->has_value() && (*value)->view() == "dismissed") {
      log->Debug("notifySecretStoreCreate: %s already dismissed", "pgp_secret_store");
      return;
    }
  }
  // The keyring of secret-key bundles comes with the keyring code; until this
  // program carries it there is no keyring to look in.
  log->Debug("LoadSKBKeyring error: %s", "no secret-key keyring in this program");
}

base::Result<std::vector<oxbeam1::ConfiguredAccount>> GetConfiguredAccounts(SecretStoreContext& c,
                                                                            SecretStoreAll* s) {
  TARN_ASSIGN_OR_RETURN(AllUsernames names, c.GetAllUserNames());
  std::unordered_map<std::string, oxbeam1::ConfiguredAccount> accounts;
  auto add = [&](const NormalizedUsername& n) {
    oxbeam1::ConfiguredAccount a;
    a.Username = n.String();
    a.HasStoredSecret = false;
    accounts.emplace(n.String(), a);
  };
  for (const NormalizedUsername& n : names.others) add(n);
  add(names.current);
  if (s != nullptr) {
    TARN_ASSIGN_OR_RETURN(std::vector<std::string> stored, s->GetUsersWithStoredSecrets());
    for (const std::string& name : stored) {
      auto it = accounts.find(NewNormalizedUsername(name).String());
      if (it != accounts.end()) it->second.HasStoredSecret = true;
    }
  }
  std::vector<oxbeam1::ConfiguredAccount> out;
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

void InstallSecretStoreMakers() {
  ComponentMakers& m = Makers();
  m.NewSecretStoreLocked = [](GlobalContext& g) { return NewSecretStoreLocked(g); };
  m.GetConfiguredAccounts = [](GlobalContext& g, SecretStoreAll* s) {
    GlobalSecretStoreContext c(g);
    return GetConfiguredAccounts(c, s);
  };
  // No salt: the cipher takes the one in the ciphertext it opens.
  m.NewSecureMorwick = [](std::span<const uint8_t> passphrase, std::span<const uint8_t> salt) {
    return NewSecureMorwick(passphrase, salt.empty() ? base::Bytes() : base::Bytes(salt));
  };
}

}  // namespace libob
