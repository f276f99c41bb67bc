// LoginContext: the logged-in account as code already running inside a
// login-state request reaches it (the login flows, local key security, key
// unlocking). The account is its one implementation; everything here runs on
// the login state's request task, so nothing takes a lock. What a call hands
// back belongs to the account and is used only while the request runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/device_id.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class GenericKey;
class LKSec;
class LoginSession;
class Morwick;
class PassphraseStream;
class PassphraseStreamCache;
class SecretSyncer;
class Session;
class SKB;
class SKBKeyringFile;
struct Device;
struct SecretKeyArg;

class LoginContext {
 public:
  virtual ~LoginContext() = default;

  virtual void ClearKeyring() = 0;
  virtual void ClearLoginSession() = 0;
  virtual void ClearStreamCache() = 0;
  virtual base::Error CreateLoginSessionWithSalt(const std::string& emailOrUsername, base::Bytes salt) = 0;
  virtual void CreateStreamCache(std::shared_ptr<Morwick> morwick, std::shared_ptr<PassphraseStream> stream) = 0;
  virtual base::Error CreateStreamCacheViaStretch(std::string_view passphrase) = 0;
  virtual void EnsureUsername(const NormalizedUsername& name) = 0;
  virtual int64_t GetStreamGeneration() const = 0;
  virtual oxbeam1::UID GetUID() const = 0;
  virtual std::shared_ptr<GenericKey> GetUnlockedPaperEncKey() = 0;
  virtual std::shared_ptr<GenericKey> GetUnlockedPaperSigKey() = 0;
  virtual base::Result<std::shared_ptr<SKBKeyringFile>> Keyring() = 0;
  virtual base::Error LoadLoginSession(const std::string& emailOrUsername) = 0;
  virtual Session& LocalSession() = 0;
  virtual base::Result<std::shared_ptr<SKB>> LockedLocalSecretKey(const SecretKeyArg& arg) = 0;
  virtual base::Result<bool> LoggedInLoad() = 0;
  virtual base::Result<bool> LoggedInProvisioned() = 0;
  virtual base::Result<bool> LoggedInProvisionedCheck() = 0;
  // None until loaded or created.
  virtual libob::LoginSession* LoginSession() = 0;
  virtual base::Error Logout() = 0;
  // None until created.
  virtual libob::PassphraseStreamCache* PassphraseStreamCache() = 0;
  virtual base::Error RunSecretSyncer(const oxbeam1::UID& uid) = 0;
  virtual base::Error SaveState(std::string sessionID, std::string csrf, const NormalizedUsername& username,
                                const oxbeam1::UID& uid, const oxbeam1::DeviceID& deviceID) = 0;
  virtual libob::SecretSyncer& SecretSyncer() = 0;
  // `device` may be none.
  virtual base::Error SetCachedSecretKey(const SecretKeyArg& arg, std::shared_ptr<GenericKey> key,
                                         const Device* device) = 0;
  virtual void SetLKSec(std::shared_ptr<LKSec> lksec) = 0;
  virtual void SetStreamGeneration(int64_t gen, bool nilPPStreamOK) = 0;
  // Whether a secret prompt was cancelled less than 5 minutes ago; records a cancel.
  virtual bool SkipSecretPrompt() = 0;
  virtual void SecretPromptCanceled() = 0;
  virtual base::Error SetUnlockedPaperKey(std::shared_ptr<GenericKey> sig, std::shared_ptr<GenericKey> enc) = 0;
};

}  // namespace libob
