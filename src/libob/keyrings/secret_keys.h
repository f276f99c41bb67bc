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
class GenericKey;
class GlobalContext;
class LoginContext;
class Morwick;
class PassphraseStream;
class SecretRetriever;
class SecretStore;
class SecretStorer;
class SecretUI;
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

// "DeviceSigningKeyType", "DeviceEncryptionKeyType", "PGPKeyType", else
// "<Unknown secret key type>".
std::string SecretKeyTypeName(SecretKeyType type);

// A request for a key that may prompt for the passphrase.
struct SecretKeyPromptArg {
  // Given by callers already inside a login-state account request.
  libob::LoginContext* LoginContext = nullptr;
  SecretKeyArg Ska;
  libob::SecretUI* SecretUI = nullptr;
  std::string Reason;
  // A prompt cancelled less than 5 minutes ago is not repeated.
  bool UseCancelCache = false;
};

// A secret key bundle: starts locked; the first successful unlock keeps the
// key, and every later unlock returns it at once. The LKSec paths need the
// owner's UID set first. A login context is given by callers already inside
// a login-state account request; without one each account step is a request
// of its own.
class SKB {
 public:
  virtual ~SKB() = default;
  virtual void SetUID(const oxbeam1::UID& uid) = 0;
  virtual oxbeam1::UID GetUID() const = 0;
  // The public key, decoded once.
  virtual base::Result<std::shared_ptr<GenericKey>> GetPubKey() = 0;
  // With the passphrase, or with the cipher or stream when given; `storer`
  // (may be none) keeps the LKSec secret after an LKSec unlock.
  virtual base::Result<std::shared_ptr<GenericKey>> UnlockSecretKey(LoginContext* lctx, const std::string& passphrase,
                                                                    std::shared_ptr<Morwick> morwick,
                                                                    std::shared_ptr<PassphraseStream> stream,
                                                                    SecretStorer* storer) = 0;
  virtual base::Result<std::shared_ptr<GenericKey>> UnlockWithStoredSecret(LoginContext* lctx,
                                                                           SecretRetriever& retriever) = 0;
  // With the store (may be none) or what the login state caches; else
  // ErrUnlockNotPossible.
  virtual base::Result<std::shared_ptr<GenericKey>> UnlockNoPrompt(LoginContext* lctx, SecretStore* store) = 0;
  // UnlockNoPrompt, and a prompt when that is not possible. `owner` may be none.
  virtual base::Result<std::shared_ptr<GenericKey>> PromptAndUnlock(const SecretKeyPromptArg& arg, SecretStore* store,
                                                                    const User* owner) = 0;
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
  // How many bundles hold PGP keys; the error of a bundle whose key does not decode.
  virtual base::Result<size_t> CountPGPBlocks() = 0;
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
// The process-wide functions; the client library's start-up sets the keyring
// code's.
KeyringFunctions& InstalledKeyringFunctions();

// The user's keyring file; a missing file is an empty keyring. NoUsernameError
// for an empty name, NoKeyringsError while no keyring code is installed.
base::Result<std::shared_ptr<SKBKeyringFile>> LoadSKBKeyring(const NormalizedUsername& name, GlobalContext& g);

// The packet in standard base 64, read strictly; its error as it is.
base::Result<ArmoredSKB> DecodeArmoredSKB(std::string_view armored);

}  // namespace libob
