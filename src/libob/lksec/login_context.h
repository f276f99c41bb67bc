// What local key security needs of the secret syncer and of the account work:
// the user's device records with their server halves.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "protocol/oxbeam1/device_id.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

// One device of the user as the server keeps it.
struct DeviceKey {
  std::string Description;      // "name"
  std::string LksServerHalf;    // "lks_server_half": 64 hex digits
  int64_t PPGen = 0;            // "passphrase_generation"
};

using DeviceKeyMap = std::map<oxbeam1::DeviceID, DeviceKey>;

class SecretSyncer {
 public:
  virtual ~SecretSyncer() = default;
  // False while no server keys have been fetched.
  virtual bool HasServerKeys() const = 0;
  virtual const DeviceKeyMap& AllDevices() const = 0;
};

// Code already running inside the login state's account work.
class LoginContext {
 public:
  virtual ~LoginContext() = default;
  virtual base::Error RunSecretSyncer(const oxbeam1::UID& uid) = 0;
  virtual std::shared_ptr<SecretSyncer> GetSecretSyncer() = 0;
};

}  // namespace libob
