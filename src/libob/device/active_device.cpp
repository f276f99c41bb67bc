/*
 * Keeps the logged-in device's identity and keys in one Fields value behind a reader-writer lock.
 * Each setter takes the write lock, goes through one gate that checks the caller and the UID and
 * device pair, and stores its value only after that. The first setter to succeed fixes the pair,
 * and later ones must repeat it until clear empties it. Readers take the shared lock and hand out
 * copies, so what they return stays usable after a later clear.
 */
#include "libob/device/active_device.h"

#include <mutex>

#include "base/format.h"
#include "libob/errors/general_errors.h"
#include "libob/util/text.h"

namespace libob {
namespace {

base::Error NotFound(std::string_view what) {
  return base::Error(std::make_shared<NotFoundError>(base::Format("Not found: %s", what)));
}

}  // namespace

// The order of the tests decides which message a call with several faults gets: account, nil UID,
// nil device, UID mismatch, device mismatch. The account is only compared with null, never
// dereferenced.
base::Error StandardActiveDevice::CheckAndTake(const Account* account, const oxbeam1::UID& uid,
                                               const oxbeam1::DeviceID& device) {
  if (account == nullptr) {
    return base::NewError("ActiveDevice.set funcs must be called from inside a LoginState account request");
  }
  if (uid.IsNil()) return base::NewError("ActiveDevice.set with nil uid");
  if (device.IsNil()) return base::NewError("ActiveDevice.set with nil deviceID");
  // The two IDs are written together here and emptied together by clear, and nil arguments were
  // refused above, so either both are nil or both are set.
  if (f_.uid.IsNil() && f_.deviceID.IsNil()) {
    f_.uid = uid;
    f_.deviceID = device;
    return {};
  }
  if (f_.uid.String() != uid.String()) return base::NewError("ActiveDevice.set uid mismatch");
  if (f_.deviceID.String() != device.String()) return base::NewError("ActiveDevice.set deviceID mismatch");
  return {};
}

base::Error StandardActiveDevice::setSigningKey(const Account* account, const oxbeam1::UID& uid,
                                                const oxbeam1::DeviceID& device, std::shared_ptr<GenericKey> key) {
  std::unique_lock lock(mu_);
  TARN_RETURN_IF_ERROR(CheckAndTake(account, uid, device));
  // Reached only once the pair is accepted. A null key is stored like any other, and SigningKey
  // then answers NotFound.
  f_.signingKey = std::move(key);
  return {};
}

base::Error StandardActiveDevice::setEncryptionKey(const Account* account, const oxbeam1::UID& uid,
                                                   const oxbeam1::DeviceID& device, std::shared_ptr<GenericKey> key) {
  std::unique_lock lock(mu_);
  TARN_RETURN_IF_ERROR(CheckAndTake(account, uid, device));
  f_.encryptionKey = std::move(key);
  return {};
}

base::Error StandardActiveDevice::setDeviceName(const Account* account, const oxbeam1::UID& uid,
                                                const oxbeam1::DeviceID& device, const std::string& name) {
  // Needs only the argument, so it runs before the lock is taken.
  if (TrimSpace(name).empty()) return base::NewError("no device name specified");
  std::unique_lock lock(mu_);
  TARN_RETURN_IF_ERROR(CheckAndTake(account, uid, device));
  // Trimming serves the blank test only; the name is kept with its spaces.
  f_.deviceName = name;
  return {};
}

base::Error StandardActiveDevice::clear(const Account* account) {
  if (account == nullptr) {
    return base::NewError("ActiveDevice.clear must be called from inside a LoginState account request");
  }
  std::unique_lock lock(mu_);
  // Members not named here get their empty defaults. The name is copied into the new value before
  // the assignment replaces f_.
  f_ = Fields{.deviceName = f_.deviceName};
  return {};
}

oxbeam1::UID StandardActiveDevice::UID() const {
  std::shared_lock lock(mu_);
  return f_.uid;
}

oxbeam1::DeviceID StandardActiveDevice::DeviceID() const {
  std::shared_lock lock(mu_);
  return f_.deviceID;
}

std::string StandardActiveDevice::Name() const {
  std::shared_lock lock(mu_);
  return f_.deviceName;
}

base::Result<std::shared_ptr<GenericKey>> StandardActiveDevice::SigningKey() const {
  std::shared_lock lock(mu_);
  if (f_.signingKey == nullptr) return NotFound("device signing key");
  return f_.signingKey;
}

base::Result<std::shared_ptr<GenericKey>> StandardActiveDevice::EncryptionKey() const {
  std::shared_lock lock(mu_);
  if (f_.encryptionKey == nullptr) return NotFound("device encryption key");
  return f_.encryptionKey;
}

// Takes no lock itself, because the getters it calls do: locking a std::shared_mutex twice on one
// thread is undefined.
base::Result<std::shared_ptr<GenericKey>> StandardActiveDevice::KeyByType(SecretKeyType type) const {
  switch (type) {
    case SecretKeyType::kDeviceSigningKey: return SigningKey();
    case SecretKeyType::kDeviceEncryptionKey: return EncryptionKey();
    default: return base::Errorf("Invalid type %v", SecretKeyTypeName(type));
  }
}

StandardActiveDevice::Fields StandardActiveDevice::AllFields() const {
  std::shared_lock lock(mu_);
  return f_;
}

bool StandardActiveDevice::HaveKeys() const {
  std::shared_lock lock(mu_);
  return f_.signingKey != nullptr && f_.encryptionKey != nullptr;
}

// Tests the keys directly rather than through HaveKeys, which would take the lock again.
bool StandardActiveDevice::Valid() const {
  std::shared_lock lock(mu_);
  return f_.signingKey != nullptr && f_.encryptionKey != nullptr && !f_.uid.IsNil() && !f_.deviceID.IsNil() &&
         !f_.deviceName.empty();
}

std::shared_ptr<ActiveDevice> NewActiveDevice() { return std::make_shared<StandardActiveDevice>(); }

}  // namespace libob
