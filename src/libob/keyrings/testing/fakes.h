// Fakes of what the account reaches through the keyrings and users code: a
// bundle, a keyring file, a key family, a user and the active device (which
// follows the active device's own rules). Each records what it was asked.
// InstallFakeKeyrings makes keyring files come from a FakeKeyrings and
// bundles decode from the texts registered there.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libob/globals/components.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/users/key_family.h"

namespace libob::testing {

// Every unlock gives `key`, or `unlock_error` when set.
class FakeSKB : public SKB {
 public:
  explicit FakeSKB(std::string name = {}) : name(std::move(name)) {}
  void SetUID(const oxbeam1::UID& u) override { uid = u; }
  oxbeam1::UID GetUID() const override { return uid; }
  base::Result<std::shared_ptr<GenericKey>> GetPubKey() override;
  base::Result<std::shared_ptr<GenericKey>> UnlockSecretKey(LoginContext*, const std::string&, std::shared_ptr<Morwick>,
                                                            std::shared_ptr<PassphraseStream>, SecretStorer*) override {
    return unlock();
  }
  base::Result<std::shared_ptr<GenericKey>> UnlockWithStoredSecret(LoginContext*, SecretRetriever&) override {
    return unlock();
  }
  base::Result<std::shared_ptr<GenericKey>> UnlockNoPrompt(LoginContext*, SecretStore*) override { return unlock(); }
  base::Result<std::shared_ptr<GenericKey>> PromptAndUnlock(const SecretKeyPromptArg&, SecretStore*,
                                                            const User*) override {
    return unlock();
  }
  std::string name;
  oxbeam1::UID uid;
  std::shared_ptr<GenericKey> key;
  base::Error unlock_error;
  int unlocks = 0;

 private:
  base::Result<std::shared_ptr<GenericKey>> unlock();
};

class FakeKeyringFile : public SKBKeyringFile {
 public:
  explicit FakeKeyringFile(NormalizedUsername user) : user_(std::move(user)) {}
  NormalizedUsername GetUsername() const override { return user_; }
  std::shared_ptr<SKB> LookupByKid(const oxbeam1::KID& kid) override;
  std::vector<std::shared_ptr<SKB>> SearchWithComputedKeyFamily(const ComputedKeyFamily& family,
                                                               const SecretKeyArg& arg) override;
  base::Result<size_t> CountPGPBlocks() override { return pgp_blocks; }
  std::map<std::string, std::shared_ptr<FakeSKB>> by_kid;
  base::Result<size_t> pgp_blocks = size_t{0};
  // Answers of SearchWithComputedKeyFamily, in order.
  std::vector<std::shared_ptr<FakeSKB>> searched;

 private:
  NormalizedUsername user_;
};

// Keyring files by user name, and bundles by their armoured text.
class FakeKeyrings {
 public:
  std::shared_ptr<FakeKeyringFile> File(const std::string& user);
  std::vector<std::string> loads();  // the names loaded, in order
  base::Error load_error;
  std::map<std::string, std::shared_ptr<FakeSKB>> bundles;

 private:
  friend void InstallFakeKeyrings(std::shared_ptr<FakeKeyrings> keyrings);
  base::Result<std::shared_ptr<SKBKeyringFile>> Load(const NormalizedUsername& name);
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<FakeKeyringFile>> files_;
  std::vector<std::string> loads_;
};
// Until UninstallFakeKeyrings.
void InstallFakeKeyrings(std::shared_ptr<FakeKeyrings> keyrings);
void UninstallFakeKeyrings();

class FakeKeyFamily : public ComputedKeyFamily {
 public:
  KeyRole GetKeyRole(const oxbeam1::KID& kid) const override;
  base::Result<std::shared_ptr<GenericKey>> GetSibkeyForDevice(const oxbeam1::DeviceID& device) const override;
  base::Result<std::shared_ptr<GenericKey>> GetEncryptionSubkeyForDevice(
      const oxbeam1::DeviceID& device) const override;
  base::Result<std::optional<Device>> GetDeviceForKey(const oxbeam1::KID& kid) const override;

  std::map<std::string, KeyRole> roles;  // by KID text
  std::map<std::string, std::shared_ptr<GenericKey>> sibkeys;     // by device ID text
  std::map<std::string, std::shared_ptr<GenericKey>> subkeys;     // by device ID text
  std::map<std::string, std::optional<Device>> devices;           // by KID text; absent: NoDeviceError
};

class FakeUser : public User {
 public:
  FakeUser(std::string name, oxbeam1::UID uid, std::shared_ptr<FakeKeyFamily> family = nullptr)
      : name_(NewNormalizedUsername(name)), uid_(std::move(uid)), family_(std::move(family)) {}
  bool HasCurrentDeviceInCurrentInstall() const override { return true; }
  oxbeam1::UID GetUID() const override { return uid_; }
  NormalizedUsername GetNormalizedName() const override { return name_; }
  const ComputedKeyFamily* GetComputedKeyFamily() const override { return family_.get(); }
  base::Result<std::shared_ptr<GenericKey>> GetDeviceSubkey() const override;
  base::Result<std::shared_ptr<GenericKey>> GetDeviceSibkey() const override;
  std::shared_ptr<GenericKey> device_subkey, device_sibkey;

 private:
  NormalizedUsername name_;
  oxbeam1::UID uid_;
  std::shared_ptr<FakeKeyFamily> family_;
};

// The active device with its own rules: changes only with an account, the
// first set takes the UID and device ID, later ones must match.
class FakeActiveDevice : public ActiveDevice {
 public:
  oxbeam1::UID UID() const override;
  bool Valid() const override;
  base::Result<std::shared_ptr<GenericKey>> SigningKey() const override;
  base::Result<std::shared_ptr<GenericKey>> EncryptionKey() const override;
  base::Error clear(const Account* account) override;
  base::Error setSigningKey(const Account* account, const oxbeam1::UID& uid, const oxbeam1::DeviceID& device,
                            std::shared_ptr<GenericKey> key) override;
  base::Error setEncryptionKey(const Account* account, const oxbeam1::UID& uid, const oxbeam1::DeviceID& device,
                               std::shared_ptr<GenericKey> key) override;
  base::Error setDeviceName(const Account* account, const oxbeam1::UID& uid, const oxbeam1::DeviceID& device,
                            const std::string& name) override;

  struct State {
    oxbeam1::UID uid;
    oxbeam1::DeviceID device;
    std::string name;
    std::shared_ptr<GenericKey> signing, encryption;
    int clears = 0;
  };
  State state() const;
  // Every clear fails with this, when set.
  base::Error clear_error;

 private:
  base::Error set(const Account* account, const oxbeam1::UID& uid, const oxbeam1::DeviceID& device);
  mutable std::mutex mu_;
  State s_;
};

// A NaCl signing key made from one byte, repeated.
std::shared_ptr<GenericKey> SigningKey(uint8_t seed);
// A NaCl encryption key made from one byte, repeated.
std::shared_ptr<GenericKey> EncryptionKey(uint8_t seed);

}  // namespace libob::testing
