// The account's secret keys: the keyring file, the current device's locked
// bundle, the unlocked keys it hands to the active device, the paper keys and
// the cancelled secret prompt.
#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/login/account.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/session/session.h"
#include "libob/users/key_family.h"

namespace libob {

namespace {

constexpr base::Duration kSecretPromptCancelDuration = base::kSecond * 300;

}  // namespace

base::Time Account::now() const { return G().Clock().Now(); }

base::Result<std::shared_ptr<SKBKeyringFile>> Account::Keyring() {
  (void)localSession_->loadAndCheck();  // only its side effect, a loaded session, matters here
  const std::optional<NormalizedUsername>& name = localSession_->GetUsername();
  if (!name || name->IsNil()) return NoUsernameError();
  logger::Logger& log = *G().GetLog();
  if (skbKeyring_ != nullptr && skbKeyring_->GetUsername().Eq(*name)) {
    log.Debug("Account: found loaded keyring for %s", name->String());
    return skbKeyring_;
  }
  skbKeyring_.reset();
  log.Debug("Account: loading keyring for %s", name->String());
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<SKBKeyringFile> keyring, LoadSKBKeyring(*name, G()));
  skbKeyring_ = keyring;
  return keyring;
}

base::Result<std::shared_ptr<SKB>> Account::LockedLocalSecretKey(const SecretKeyArg& arg) {
  if (arg.Me == nullptr) return base::NewError("LockedLocalSecretKey: no user given");
  logger::Logger& log = *G().GetLog();
  const NormalizedUsername name = arg.Me->GetNormalizedName();
  EnsureUsername(name);
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<SKBKeyringFile> keyring, Keyring());
  if (keyring == nullptr) {
    log.Debug("| No secret keyring found: %s", base::Error());
    return NoKeyringsError();
  }
  const ComputedKeyFamily* family = arg.Me->GetComputedKeyFamily();
  if (family == nullptr) {
    log.Warning("No ComputedKeyFamily found for %s", name.String());
    return KeyFamilyError("not found for " + name.String());
  }
  std::shared_ptr<SKB> found;
  if (arg.KeyType == SecretKeyType::kDeviceSigningKey || arg.KeyType == SecretKeyType::kDeviceEncryptionKey) {
    base::Result<std::shared_ptr<GenericKey>> key = getDeviceKey(*family, static_cast<int>(arg.KeyType), name);
    if (!key.ok()) {
      log.Debug("| No key for current device: %s", key.error());
      return key.error();
    }
    if (*key == nullptr) {
      log.Debug("| Key for current device is nil");
      return NoKeyError("Key for current device is nil");
    }
    const oxbeam1::KID kid = (*key)->GetKID();
    log.Debug("| Found KID for current device: %s", kid.String());
    found = keyring->LookupByKid(kid);
    if (found != nullptr) log.Debug("| Using device key: %s", kid.String());
  } else {
    log.Debug("| Looking up secret key in local keychain");
    std::vector<std::shared_ptr<SKB>> all = keyring->SearchWithComputedKeyFamily(*family, arg);
    if (!all.empty()) found = all.front();
  }
  if (found != nullptr) found->SetUID(arg.Me->GetUID());
  return found;
}

base::Result<std::shared_ptr<GenericKey>> Account::getDeviceKey(const ComputedKeyFamily& family, int keyType,
                                                                const NormalizedUsername& name) const {
  const oxbeam1::DeviceID device = G().GetEnv().GetDeviceIDForUsername(name);
  if (device.IsNil()) return base::NewError("Could not get device id");
  switch (keyType) {
    case static_cast<int>(SecretKeyType::kDeviceSigningKey):
      return family.GetSibkeyForDevice(device);
    case static_cast<int>(SecretKeyType::kDeviceEncryptionKey):
      return family.GetEncryptionSubkeyForDevice(device);
    default:
      return base::Errorf("Invalid type %v", keyType);
  }
}

base::Error Account::SetCachedSecretKey(const SecretKeyArg& arg, std::shared_ptr<GenericKey> key,
                                        const Device* device) {
  if (key == nullptr) return base::NewError("cache of nil secret key attempted");
  logger::Logger& log = *G().GetLog();
  const oxbeam1::UID uid = G().GetEnv().GetUID();
  const oxbeam1::DeviceID deviceID = device != nullptr ? device->ID : localSession_->GetDeviceID();
  if (deviceID.IsNil()) log.Debug("SetCachedSecretKey with nil deviceID (%+v)", arg);
  ActiveDevice& active = *G().GetActiveDevice();
  switch (arg.KeyType) {
    case SecretKeyType::kDeviceSigningKey: {
      log.Debug("caching secret device signing key");
      TARN_RETURN_IF_ERROR(active.setSigningKey(this, uid, deviceID, key));
      const std::string name = deviceNameLookup(device, arg.Me.get(), *key);
      if (name.empty()) {
        log.Debug("no device name found for signing key");
        return {};
      }
      log.Debug("caching device name %q", name);
      return active.setDeviceName(this, uid, deviceID, name);
    }
    case SecretKeyType::kDeviceEncryptionKey:
      log.Debug("caching secret device encryption key");
      return active.setEncryptionKey(this, uid, deviceID, key);
    default:
      return base::Errorf("attempt to cache invalid key type: %d", static_cast<int>(arg.KeyType));
  }
}

std::string Account::deviceNameLookup(const Device* device, const User* me, const GenericKey& key) const {
  logger::Logger& log = *G().GetLog();
  if (device != nullptr && device->Description && !device->Description->empty()) {
    log.Debug("deviceNameLookup: using device name from device: %q", *device->Description);
    return *device->Description;
  }
  log.Debug("deviceNameLookup: no device name passed in, checking user");
  if (me == nullptr) {
    log.Debug("deviceNameLookup: me is nil, skipping device name lookup");
    return {};
  }
  log.Debug("deviceNameLookup: looking for device name for device signing key");
  const ComputedKeyFamily* family = me->GetComputedKeyFamily();
  if (family == nullptr) return {};
  base::Result<std::optional<Device>> found = family->GetDeviceForKey(key.GetKID());
  if (!found.ok()) {
    log.Debug("deviceNameLookup: error getting device for key: %s", found.error());
    return {};
  }
  if (!*found) {
    log.Debug("deviceNameLookup: device for key is nil");
    return {};
  }
  if (!(*found)->Description) {
    log.Debug("deviceNameLookup: device description is nil");
    return {};
  }
  log.Debug("deviceNameLookup: found device name %q", *(*found)->Description);
  return *(*found)->Description;
}

base::Error Account::SetDeviceName(const std::string& name) {
  return G().GetActiveDevice()->setDeviceName(this, G().GetEnv().GetUID(), localSession_->GetDeviceID(), name);
}

base::Error Account::SetUnlockedPaperKey(std::shared_ptr<GenericKey> sig, std::shared_ptr<GenericKey> enc) {
  paperSigKey_ = std::make_unique<TimedGenericKey>(&G(), std::move(sig), "paper signing key");
  paperEncKey_ = std::make_unique<TimedGenericKey>(&G(), std::move(enc), "paper encryption key");
  return {};
}

std::shared_ptr<GenericKey> Account::GetUnlockedPaperSigKey() {
  return paperSigKey_ ? paperSigKey_->getKey() : nullptr;
}

std::shared_ptr<GenericKey> Account::GetUnlockedPaperEncKey() {
  return paperEncKey_ ? paperEncKey_->getKey() : nullptr;
}

void Account::ClearPaperKeys() {
  G().GetLog()->Debug("clearing cached paper keys");
  paperSigKey_.reset();
  paperEncKey_.reset();
}

void Account::ClearCachedSecretKeys() {
  G().GetLog()->Debug("clearing cached secret keys");
  ClearPaperKeys();
  if (base::Error err = G().GetActiveDevice()->clear(this)) {
    G().GetLog()->Warning("error clearing ActiveDevice: %s", err);
  }
}

void Account::clean() {
  if (paperEncKey_) paperEncKey_->clean();
  if (paperSigKey_) paperSigKey_->clean();
  if (testPostCleanHook_) testPostCleanHook_();
}

bool Account::SkipSecretPrompt() {
  if (secretPromptCanceledAt_.IsZero()) return false;
  if (now().Sub(secretPromptCanceledAt_) < kSecretPromptCancelDuration) return true;
  secretPromptCanceledAt_ = base::Time();
  return false;
}

void Account::SecretPromptCanceled() { secretPromptCanceledAt_ = now(); }

}  // namespace libob
