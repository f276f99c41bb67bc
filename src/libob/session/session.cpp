/*
 * Keeps the client's login with the API server in memory and in a JSON session file, and decides
 * when the server must confirm it. Load fills the fields from the file once; the check methods
 * then ask the server if a token is held, and a good reply refreshes the user, the CSRF token and
 * the save time. That time and checked_ together decide whether a later check is answered from
 * memory. Logout and an expired reply both end in Invalidate, which clears memory alone.
 */
#include "libob/session/session.h"

#include <unistd.h>

#include "libob/api/api.h"
#include "libob/env/env.h"
#include "libob/users/uid.h"
#include "libob/util/file_util.h"
#include "libob/util/sys_error.h"

namespace libob {

namespace {

constexpr base::Duration kRecent = base::kHour;

// Empties a token and wipes the bytes it held.
void WipeText(std::string& text) {
  // The wipe comes first because clear() sets the size to 0, after which there would be no range
  // left to wipe.
  base::SecureWipe(text.data(), text.size());
  text.clear();
}

}  // namespace

Session::Session(GlobalContext* g, base::Clock* wall)
    : Contextified(g), wall_(wall != nullptr ? wall : &base::SystemClock()) {}

Session::~Session() {
  WipeText(token_);
  WipeText(csrf_);
}

void Session::SetCsrf(std::string csrf) {
  csrf_ = std::move(csrf);
  if (file_) (void)file_->GetWrapper().SetKey("csrf", jsonw::Wrapper::NewString(csrf_));
}

base::Error Session::SetDeviceProvisioned(const oxbeam1::DeviceID& device) {
  G().GetLog()->Debug("Local Session:  setting provisioned device id: %s", device.String());
  deviceID_ = device;
  if (!file_) return base::NewError("no session file");
  (void)file_->GetWrapper().SetKey("device_provisioned", jsonw::Wrapper::NewString(device.String()));
  return save();
}

// Loads first if there is no document yet, so that other keys in the file survive the save and a
// later Load can't put old values over the new ones. checked_ is left alone: after a login in a
// fresh session, the first loadAndCheck still asks the server.
base::Error Session::SetLoggedIn(std::string token, std::string csrf, NormalizedUsername name, oxbeam1::UID uid,
                                 oxbeam1::DeviceID device) {
  if (!file_) {
    if (base::Error err = Load()) return err;
  }
  valid_ = true;
  uid_ = std::move(uid);
  username_ = std::move(name);
  WipeText(token_);
  token_ = std::move(token);
  jsonw::Wrapper& doc = file_->GetWrapper();
  (void)doc.SetKey("session", jsonw::Wrapper::NewString(token_));
  SetCsrf(std::move(csrf));
  deviceID_ = std::move(device);
  (void)doc.SetKey("device_provisioned", jsonw::Wrapper::NewString(deviceID_.String()));
  return save();
}

base::Error Session::save() {
  // Cut to whole seconds, the unit the file holds, so that mtime_ equals what a later Load reads
  // back.
  const base::Time now = base::Time::FromUnix(wall_->Now().Unix());
  // Written from its text, as the reader keeps numbers.
  (void)file_->GetWrapper().SetKey("mtime", *jsonw::Wrapper::Unmarshal(std::to_string(now.Unix())));
  if (base::Error err = file_->Save()) return err;
  // Moved only once the file is written; a failed save doesn't extend the hour.
  mtime_ = now;
  return {};
}

bool Session::isConfigLoggedIn() const {
  const Env& env = G().GetEnv();
  return !env.GetUsername().IsNil() && !env.GetDeviceID().IsNil() && !env.GetUID().IsNil();
}

// Runs before the file is opened, so Load then finds none and the session stays not valid. One
// missing value among the configured username, device ID and UID is enough for the deletion.
base::Error Session::nukeSessionFileIfOutOfSync() {
  const std::string name = G().GetEnv().GetSessionFilename();
  TARN_ASSIGN_OR_RETURN(bool exists, FileExists(name));
  if (!exists || isConfigLoggedIn()) return {};
  G().GetLog()->Warning("Session file found but user is not logged in. Deleting session file.");
  if (::unlink(name.c_str()) != 0) return LastSysError("remove", name);
  return {};
}

base::Error Session::Load() {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ Loading session");
  if (loaded_) {
    log.Debug("- Skipped; already loaded");
    return {};
  }
  TARN_RETURN_IF_ERROR(nukeSessionFileIfOutOfSync());

  file_ = std::make_unique<JSONFile>(G(), G().GetEnv().GetSessionFilename(), "session");
  base::Error err = file_->Load(false);
  // Set even on failure, so a file that can't be decoded gives its error once. An error from the
  // deletion above returns earlier and leaves the flag unset, so the next call tries again.
  loaded_ = true;
  if (err) {
    log.Error("Failed to load session file");
    return err;
  }

  if (file_->Exists()) {
    const jsonw::Wrapper& doc = file_->GetWrapper();
    const std::string& name = file_->GetFilename();
    // The first error sticks in `held` through the later reads. With no 'session' key, the csrf
    // and device values are logged as bad too, and nothing from the file is taken over.
    base::Error held;
    std::string token, csrf, device_text;
    doc.AtKey("session").GetStringVoid(&token, &held);
    if (held) log.Warning("Bad 'session' value in session file %s: %s", name, held);
    doc.AtKey("csrf").GetStringVoid(&csrf, &held);
    if (held) log.Warning("Bad 'csrf' value in session file %s: %s", name, held);
    doc.AtKey("device_provisioned").GetStringVoid(&device_text, &held);
    base::Result<oxbeam1::DeviceID> device = oxbeam1::DeviceID();
    if (held) {
      log.Debug("Bad 'device_provisioned' value in session file %s: %s", name, held);
    } else if (device = oxbeam1::DeviceIDFromString(device_text); !device.ok()) {
      log.Debug("Bad 'device_provisioned' value in session file %s: %s (%s)", name, device.error(), device_text);
    }
    // An unreadable time becomes Unix second 0, which is not the zero Time but is long past the
    // hour: the session is valid yet not recent.
    const int64_t mtime = doc.AtKey("mtime").GetInt64().value_or(0);
    if (!held && device.ok()) {
      token_ = std::move(token);
      csrf_ = std::move(csrf);
      deviceID_ = *device;
      mtime_ = base::Time::FromUnix(mtime);
      valid_ = true;
    }
    WipeText(token);
    WipeText(csrf);
  }
  log.Debug("- Loaded session");
  return {};
}

bool Session::IsRecent() { return !mtime_.IsZero() && wall_->Since(mtime_) < kRecent; }

base::Error Session::check() {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ Checking session");
  // A recent save alone isn't enough: the time may come from the file of an earlier run, while
  // checked_ says that this object had a reply.
  if (IsRecent() && checked_) {
    log.Debug("- session is recent, short-circuiting");
    valid_ = true;
    return {};
  }
  return checkWithServer();
}

base::Error Session::checkWithServer() {
  logger::Logger& log = *G().GetLog();
  std::shared_ptr<API> api = G().GetAPI();
  if (api == nullptr) return base::NewError("the API engine is not configured");
  APIArg arg;
  arg.Endpoint = "sesscheck";
  arg.SessionType = APISessionType::OPTIONAL;
  arg.SessionR = asReader();
  // 202 is let through as a reply, so that an expired session reaches the branch below instead of
  // coming back as an error.
  arg.AppStatusCodes = {0, 202};
  arg.InitialTimeout = base::kSecond;
  arg.RetryMultiplier = 1.5;
  arg.RetryCount = 6;
  TARN_ASSIGN_OR_RETURN(APIRes res, api->Get(arg));

  checked_ = true;
  if (res.AppStatus.Code != 0) {
    log.Notice("Stored session expired");
    Invalidate();
    log.Debug("- Checked session");
    return {};
  }
  log.Debug("| Stored session checked out");
  // Everything is read into locals first, so one missing or bad field leaves the user and the CSRF
  // token as they were.
  base::Error held;
  oxbeam1::UID uid;
  std::string name, csrf;
  GetUIDVoid(res.Body.AtKey("logged_in_uid"), &uid, &held);
  res.Body.AtKey("username").GetStringVoid(&name, &held);
  res.Body.AtKey("csrf_token").GetStringVoid(&csrf, &held);
  if (held) {
    WipeText(csrf);
    return base::Errorf("Server replied with unrecognized response: %s", held);
  }
  valid_ = true;
  uid_ = uid;
  username_ = NewNormalizedUsername(name);
  SetCsrf(std::move(csrf));
  TARN_RETURN_IF_ERROR(save());
  log.Debug("- Checked session");
  return {};
}

base::Result<bool> Session::loadAndCheck() {
  if (base::Error err = Load()) return base::Result<bool>(false, err);
  if (token_.empty()) return valid_;
  base::Error err = check();
  return base::Result<bool>(valid_, err);
}

base::Result<bool> Session::LoadAndForceCheck() {
  if (base::Error err = Load()) return base::Result<bool>(false, err);
  if (token_.empty()) return valid_;
  base::Error err = checkWithServer();
  return base::Result<bool>(valid_, err);
}

bool Session::IsLoggedInAndProvisioned() {
  logger::Logger& log = *G().GetLog();
  if (!valid_) {
    log.Debug("session s.valid is false");
    return false;
  }
  if (deviceID_.IsNil()) {
    log.Debug("no device id in session");
    return false;
  }
  const oxbeam1::DeviceID env_device = G().GetEnv().GetDeviceID();
  if (env_device.IsNil()) {
    log.Debug("no device id in env");
    return false;
  }
  if (env_device != deviceID_) {
    log.Warning("device id mismatch session <-> env");
    return false;
  }
  return true;
}

base::Result<bool> Session::loadAndCheckProvisioned() {
  base::Result<bool> valid = loadAndCheck();
  if (!valid.ok()) return base::Result<bool>(false, valid.error());
  return *valid && IsLoggedInAndProvisioned();
}

// The user, the device and loaded_ stay, so a later Load doesn't bring the tokens back from the
// file.
void Session::Invalidate() {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ invalidating session");
  valid_ = false;
  mtime_ = base::Time();
  WipeText(token_);
  WipeText(csrf_);
  checked_ = false;
  log.Debug("- session invalidated");
}

base::Error Session::postLogout() {
  std::shared_ptr<API> api = G().GetAPI();
  base::Error err;
  if (api == nullptr) {
    err = base::NewError("the API engine is not configured");
  } else {
    APIArg arg;
    arg.Endpoint = "logout";
    arg.SessionType = APISessionType::REQUIRED;
    arg.SessionR = asReader();
    err = api->Post(arg).error();
  }
  // Comes after the request, because the API engine reads the tokens from this object through
  // SessionR.
  Invalidate();
  return err;
}

base::Error Session::Logout() {
  base::Error load_err = Load();
  base::Error logout_err;
  if (!load_err && !token_.empty()) {
    logout_err = postLogout();
    if (base::Error err = file_->Nuke()) G().GetLog()->Warning("Failed to remove session file: %s", err);
  }
  return load_err ? load_err : logout_err;
}

}  // namespace libob
