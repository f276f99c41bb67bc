// Secret key bundles and the user's keyring file, as the account reaches
// them. The keyring file is loaded, and a bundle decoded from its packet, by
// functions that the code reading those formats installs; until it does, a
// keyring cannot be loaded and no bundle decodes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class ComputedKeyFamily;
class GlobalContext;
class User;

enum class SecretKeyType { kDeviceSigningKey = 0, kDeviceEncryptionKey = 1, kPGPKey = 2 };

// Which secret key a caller wants.
struct SecretKeyArg {
  std::shared_ptr<User> Me;
  SecretKeyType KeyType = SecretKeyType::kDeviceSigningKey;
  std::string KeyQuery;
  bool ExactMatch = false;
};
// "{Me:<name> KeyType:0 KeyQuery: ExactMatch:false}".
void FormatValue(std::string& out, const SecretKeyArg& arg, const base::FormatSpec& spec);

// A locked secret key bundle.
class SKB {
 public:
  virtual ~SKB() = default;
  virtual void SetUID(const oxbeam1::UID& uid) = 0;
  virtual oxbeam1::UID GetUID() const = 0;
};

// One user's secret keyring file.
class SKBKeyringFile {
 public:
  virtual ~SKBKeyringFile() = default;
  virtual NormalizedUsername GetUsername() const = 0;
  // None when no bundle has the key.
  virtual std::shared_ptr<SKB> LookupByKid(const oxbeam1::KID& kid) = 0;
  // The bundles whose key answers the query and is active in the family, in
  // the file's order.
  virtual std::vector<std::shared_ptr<SKB>> SearchWithComputedKeyFamily(const ComputedKeyFamily& family,
                                                                       const SecretKeyArg& arg) = 0;
};

// A packet read for the bundle in it.
struct ArmoredSKB {
  std::shared_ptr<SKB> skb;  // none when the packet's body is something else
  std::string body_type;     // the body's type when it is not a bundle
};

struct KeyringFunctions {
  std::function<base::Result<std::shared_ptr<SKBKeyringFile>>(GlobalContext&, const NormalizedUsername&)>
      LoadSKBKeyring;
  // The packet in standard base 64.
  std::function<base::Result<ArmoredSKB>(std::string_view armored)> DecodeArmoredSKB;
};
// The process-wide functions; the keyring code sets them while the program starts.
KeyringFunctions& InstalledKeyringFunctions();

// The user's keyring file; a missing file is an empty keyring. NoUsernameError
// for an empty name, NoKeyringsError while no keyring code is installed.
base::Result<std::shared_ptr<SKBKeyringFile>> LoadSKBKeyring(const NormalizedUsername& name, GlobalContext& g);

// The packet in standard base 64, read strictly; its error as it is.
base::Result<ArmoredSKB> DecodeArmoredSKB(std::string_view armored);

}  // namespace libob
