// Session: the client's record of its session with the API server: the
// session and CSRF tokens that authenticate API calls, the provisioned
// device and the user the server reported. It lives in the account and in the
// session file, so that a restarted client is still logged in; it asks the
// server to confirm it at most about once an hour.
//
// No lock: the account owns it, and every call (API calls that use it as
// their SessionReader included) runs on the login state's request task.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "base/time.h"
#include "libob/api/session_reader.h"
#include "libob/globals/global_context.h"
#include "libob/jsonfile/json_file.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/device_id.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class Session : public SessionReader, public Contextified {
 public:
  // `wall` times the saves and the hour of trust; the system clock by default.
  explicit Session(GlobalContext* g, base::Clock* wall = nullptr);
  // Wipes the tokens.
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // SessionReader.
  SessionTokens APIArgs() override { return {token_, csrf_}; }
  // Forgets the session in memory; the file stays as it is.
  void Invalidate() override;
  bool IsLoggedIn() override { return valid_; }

  bool IsValid() const { return valid_; }
  const std::optional<NormalizedUsername>& GetUsername() const { return username_; }
  const oxbeam1::UID& GetUID() const { return uid_; }
  const oxbeam1::DeviceID& GetDeviceID() const { return deviceID_; }
  const std::string& GetToken() const { return token_; }
  const std::string& GetCsrf() const { return csrf_; }
  bool HasSessionToken() const { return !token_.empty(); }
  base::Time GetMtime() const { return mtime_; }
  bool IsChecked() const { return checked_; }
  // The session file's document; none before Load.
  jsonw::Wrapper* GetDictionary() { return file_ ? &file_->GetWrapper() : nullptr; }

  void SetUsername(NormalizedUsername name) { username_ = std::move(name); }
  // In the document too once loaded, without saving.
  void SetCsrf(std::string csrf);
  // Saves the device into the file; "no session file" before Load.
  base::Error SetDeviceProvisioned(const oxbeam1::DeviceID& device);
  // Records a completed login in memory and in the file.
  base::Error SetLoggedIn(std::string token, std::string csrf, NormalizedUsername name, oxbeam1::UID uid,
                          oxbeam1::DeviceID device);

  // Reads the session file once; later calls do nothing. A missing or
  // incomplete file leaves the session not valid and is no error.
  base::Error Load();
  // Saved or confirmed less than an hour ago.
  bool IsRecent();
  base::Result<bool> LoadAndCheckIfStale() { return loadAndCheck(); }
  // Loads, then asks the server whenever the session holds a token.
  base::Result<bool> LoadAndForceCheck();
  // Loads, then asks the server unless it confirmed the session recently.
  base::Result<bool> loadAndCheck();
  base::Result<bool> loadAndCheckProvisioned();
  bool IsLoggedInAndProvisioned();

  // Logs out with the server when there is a token, then removes the file;
  // gives the load's error, else the server's.
  base::Error Logout();

 private:
  base::Error check();
  base::Error checkWithServer();
  base::Error postLogout();
  base::Error nukeSessionFileIfOutOfSync();
  bool isConfigLoggedIn() const;
  base::Error save();
  // This session as the API engine's reader, for calls made while it lives.
  std::shared_ptr<SessionReader> asReader() { return std::shared_ptr<SessionReader>(std::shared_ptr<void>(), this); }

  base::Clock* wall_;
  std::unique_ptr<JSONFile> file_;
  std::string token_;
  std::string csrf_;
  bool loaded_ = false;
  oxbeam1::DeviceID deviceID_;
  bool valid_ = false;
  oxbeam1::UID uid_;
  std::optional<NormalizedUsername> username_;
  base::Time mtime_;
  bool checked_ = false;
};

}  // namespace libob
