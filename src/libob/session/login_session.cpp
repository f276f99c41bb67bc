/*
 * Fetches the salt and login-session token for one name, hands them out, and wipes the token after
 * use. Two flags carry the state: Load sets loaded_ and resets cleared_, and Clear sets cleared_
 * but leaves loaded_ alone. The token getters need loaded_ without cleared_, while Salt needs
 * loaded_ only. After Clear, Load may run again.
 */
#include "libob/session/login_session.h"

#include <ostream>

#include "codec/base64.h"
#include "libob/api/api.h"
#include "libob/tables/error_values.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {

namespace {

constexpr base::Duration kFresh = 5 * base::kMinute;

}  // namespace

LoginSession::LoginSession(std::string emailOrUsername, GlobalContext* g)
    : Contextified(g), sessionFor_(std::move(emailOrUsername)) {}

std::unique_ptr<LoginSession> LoginSession::NewWithSalt(std::string emailOrUsername, base::Bytes salt,
                                                        GlobalContext* g) {
  auto s = std::make_unique<LoginSession>(std::move(emailOrUsername), g);
  s->salt_ = std::move(salt);
  s->loaded_ = true;
  // Makes the token getters answer "cleared" while Salt works, and leaves the way open for a later
  // Load. createTime_ is not set, hence the session counts as expired.
  s->cleared_ = true;
  return s;
}

base::Error LoginSession::Load() {
  if (loaded_ && !cleared_) return base::Errorf("LoginSession already loaded for %s", sessionFor_);
  std::shared_ptr<API> api = G().GetAPI();
  if (api == nullptr) return base::NewError("the API engine is not configured");
  APIArg arg;
  arg.Endpoint = "getsalt";
  arg.SessionType = APISessionType::NONE;
  arg.Args = HTTPArgs{{"email_or_username", S(sessionFor_)}, {"pdpka_login", B(true)}};
  TARN_ASSIGN_OR_RETURN(APIRes res, api->Get(arg));

  TARN_ASSIGN_OR_RETURN(std::string salt_hex, res.Body.AtKey("salt").GetString());
  TARN_ASSIGN_OR_RETURN(base::Bytes salt, oxbeam1::HexDecode(salt_hex));
  TARN_ASSIGN_OR_RETURN(std::string b64, res.Body.AtKey("login_session").GetString());
  base::Bytes decoded;
  TARN_RETURN_IF_ERROR(codec::Base64Decode(b64, decoded));

  // Every step that can fail lies above, so an error leaves the earlier salt, token and flags as
  // they were.
  salt_ = std::move(salt);
  loginSessionB64_ = std::move(b64);
  loginSession_ = base::SecretBuffer(decoded.span());
  // The secret buffer has the token by now; this wipes the plain copy left from decoding.
  base::SecureWipe(decoded.data(), decoded.size());
  hasLoginSession_ = true;
  loaded_ = true;
  cleared_ = false;
  createTime_ = G().Clock().Now();
  return {};
}

bool LoginSession::NotExpired() const {
  // Strictly less: at 299 seconds the session is fresh, at exactly 300 it has expired.
  if (G().Clock().Since(createTime_) < kFresh) return true;
  G().GetLog()->Debug("login_session expired");
  return false;
}

oxbeam1::SessionStatus LoginSession::Status() const {
  oxbeam1::SessionStatus st;
  st.SessionFor = sessionFor_;
  st.Loaded = loaded_;
  st.Cleared = cleared_;
  // Depends on the time of the fetch alone, so a session cleared within the five minutes is not
  // expired. Asking may write the debug line of NotExpired.
  st.Expired = !NotExpired();
  st.SaltOnly = loaded_ && !hasLoginSession_ && !salt_.empty();
  return st;
}

base::Result<base::Bytes> LoginSession::Session(const LoginSession* s) {
  // Null and never loaded give the same error, and this test precedes the cleared one.
  if (s == nullptr || !s->loaded_) return ErrLoginSessionNotLoaded();
  if (s->cleared_) return ErrLoginSessionCleared();
  return base::Bytes(s->loginSession_.span());
}

base::Result<std::string> LoginSession::SessionEncoded(const LoginSession* s) {
  if (s == nullptr || !s->loaded_) return ErrLoginSessionNotLoaded();
  if (s->cleared_) return ErrLoginSessionCleared();
  return s->loginSessionB64_;
}

base::Result<base::Bytes> LoginSession::Salt(const LoginSession* s) {
  if (s == nullptr || !s->loaded_) return ErrLoginSessionNotLoaded();
  return s->salt_;
}

bool LoginSession::ExistsFor(const LoginSession* s, std::string_view emailOrUsername) {
  // The name is compared byte for byte, so "alice" does not match "Alice". Age plays no part;
  // callers ask NotExpired for that.
  return s != nullptr && s->sessionFor_ == emailOrUsername && !s->cleared_ && s->hasLoginSession_;
}

base::Error LoginSession::Clear(LoginSession* s) {
  if (s == nullptr) return {};
  if (!s->loaded_) return ErrLoginSessionNotLoaded();
  s->loginSession_.Wipe();
  // Must come before clear(), which sets the length to zero but need not erase the characters.
  base::SecureWipe(s->loginSessionB64_.data(), s->loginSessionB64_.size());
  s->loginSessionB64_.clear();
  s->hasLoginSession_ = false;
  s->cleared_ = true;
  return {};
}

void LoginSession::Dump(const LoginSession* s, std::ostream& out) {
  if (s == nullptr) {
    out << "LoginSession Dump: nil\n";
    return;
  }
  out << base::Format("sessionFor: %q\n", s->sessionFor_) << base::Format("loaded: %v\n", s->loaded_)
      << base::Format("cleared: %v\n", s->cleared_) << base::Format("salt: %x\n", s->salt_)
      << base::Format("loginSessionB64: %s\n", s->loginSessionB64_) << "\n";
}

}  // namespace libob
