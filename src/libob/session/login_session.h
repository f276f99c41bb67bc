// LoginSession: what a passphrase login asks the API server for first, for
// one e-mail address or user name: the user's passphrase salt and a one-time
// login-session token that the login proof must cover. The login flow uses
// the token once and clears it; the salt stays.
//
// No lock: the account owns it and reaches it on the login state's task only.
// The static forms accept an absent login session.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"
#include "base/secret_buffer.h"
#include "base/time.h"
#include "libob/globals/global_context.h"
#include "protocol/oxbeam1/config.h"

namespace libob {

class LoginSession : public Contextified {
 public:
  LoginSession(std::string emailOrUsername, GlobalContext* g);
  // Loaded and cleared, holding the salt alone; it counts as expired.
  static std::unique_ptr<LoginSession> NewWithSalt(std::string emailOrUsername, base::Bytes salt,
                                                   GlobalContext* g);

  // Fetches salt and token ("getsalt"); a failure changes nothing.
  base::Error Load();
  // Less than 5 minutes since the fetch, by the context's clock.
  bool NotExpired() const;
  oxbeam1::SessionStatus Status() const;

  static base::Result<base::Bytes> Session(const LoginSession* s);
  static base::Result<std::string> SessionEncoded(const LoginSession* s);
  // The salt, also after clearing.
  static base::Result<base::Bytes> Salt(const LoginSession* s);
  // Fetched for exactly this name, not cleared, and holding a token.
  static bool ExistsFor(const LoginSession* s, std::string_view emailOrUsername);
  // Wipes the token; the salt stays.
  static base::Error Clear(LoginSession* s);
  static void Dump(const LoginSession* s, std::ostream& out);

  const std::string& sessionFor() const { return sessionFor_; }
  bool loaded() const { return loaded_; }
  bool cleared() const { return cleared_; }

 private:
  std::string sessionFor_;
  base::Bytes salt_;
  std::string loginSessionB64_;
  base::SecretBuffer loginSession_;
  bool hasLoginSession_ = false;
  bool loaded_ = false;
  bool cleared_ = false;
  base::Time createTime_;
};

}  // namespace libob
