// The device this installation is logged in as: the user's UID, the device's
// ID and name, and its two unlocked secret keys. Changes come only from the
// account code inside a login-state account request, which passes its
// Account to show that. One reader-writer lock guards every field; no call
// takes it twice or holds it while calling out.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "base/result.h"
#include "libob/globals/components.h"
#include "libob/keyrings/secret_keys.h"
#include "protocol/oxbeam1/device_id.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class StandardActiveDevice : public ActiveDevice {
 public:
  // A consistent snapshot of every field.
  struct Fields {
    oxbeam1::UID uid;
    oxbeam1::DeviceID deviceID;
    std::string deviceName;
    std::shared_ptr<GenericKey> signingKey;
    std::shared_ptr<GenericKey> encryptionKey;
  };

  // Forgets the UID, the device ID and both keys; the name stays.
  base::Error clear(const Account* account) override;
  base::Error setSigningKey(const Account* account, const oxbeam1::UID& uid, const oxbeam1::DeviceID& device,
                            std::shared_ptr<GenericKey> key) override;
  base::Error setEncryptionKey(const Account* account, const oxbeam1::UID& uid, const oxbeam1::DeviceID& device,
                               std::shared_ptr<GenericKey> key) override;
  // A name that is blank once trimmed is refused before anything else.
  base::Error setDeviceName(const Account* account, const oxbeam1::UID& uid, const oxbeam1::DeviceID& device,
                            const std::string& name) override;

  oxbeam1::UID UID() const override;
  oxbeam1::DeviceID DeviceID() const;
  std::string Name() const;
  base::Result<std::shared_ptr<GenericKey>> SigningKey() const override;
  base::Result<std::shared_ptr<GenericKey>> EncryptionKey() const override;
  base::Result<std::shared_ptr<GenericKey>> KeyByType(SecretKeyType type) const;
  Fields AllFields() const;
  bool HaveKeys() const;
  bool Valid() const override;

 private:
  // Checks the caller and the pair, taking it when none is held; the write
  // lock is held.
  base::Error CheckAndTake(const Account* account, const oxbeam1::UID& uid, const oxbeam1::DeviceID& device);

  mutable std::shared_mutex mu_;
  Fields f_;
};

// The context's active device: a StandardActiveDevice.
std::shared_ptr<ActiveDevice> NewActiveDevice();

}  // namespace libob
