// The passphrase loop that unlocks a secret key: asks through the secret UI,
// hands each passphrase to the unlocker and asks again after a bad one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace libob {

class GenericKey;
class GlobalContext;
class SecretUI;

// Unlocks with a passphrase and the user's store-secret choice.
using UnlockerFunc = std::function<base::Result<std::shared_ptr<GenericKey>>(const std::string& passphrase,
                                                                            bool store_secret)>;

struct KeyUnlocker {
  GlobalContext* g = nullptr;
  int tries = 0;  // 0 or less: no limit
  std::string reason;
  std::string keyDesc;
  std::string which;  // the passphrase's name in the prompt: "Oxbeam" or "PGP"
  bool useSecretStore = false;
  SecretUI* ui = nullptr;
  UnlockerFunc unlocker;

  base::Result<std::shared_ptr<GenericKey>> Run() const;
};

}  // namespace libob
