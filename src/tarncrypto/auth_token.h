// AuthToken makes and signs the authentication tokens of one kind of server
// and keeps the client's login fresh: after a successful signing it runs a
// renewal task that calls its refresh handler every half lifetime (at least
// every minute) until Shutdown.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"
#include "tarncrypto/signing.h"

namespace tarncrypto {

class AuthTokenRefreshHandler {
 public:
  virtual ~AuthTokenRefreshHandler() = default;
  virtual void RefreshAuthToken(const base::Context& ctx) = 0;
};

// True for exactly 64 hex digits of either case.
bool IsValidChallenge(std::string_view challenge);

class AuthToken {
 public:
  // The handler must outlive the token; the clock paces the renewal task.
  AuthToken(std::shared_ptr<Signer> signer, std::string token_type, int expire_in, std::string client_name,
            std::string client_version, AuthTokenRefreshHandler* refresh_handler,
            base::Clock& clock = base::SystemClock());
  ~AuthToken();
  AuthToken(const AuthToken&) = delete;
  AuthToken& operator=(const AuthToken&) = delete;

  // The signature string of a token for the server's challenge, dated by the
  // server's clock. An invalid challenge signs nothing.
  base::Result<std::string> Sign(const base::Context& ctx, const libob::NormalizedUsername& username,
                                 const oxbeam1::UID& uid, const VerifyingKey& key,
                                 const oxbeam1::ChallengeInfo& challenge);
  // A token for no user and no challenge, dated by the local clock.
  base::Result<std::string> SignUserless(const base::Context& ctx, const VerifyingKey& key);

  // Stops the renewal task and waits for it; a later Sign starts a new one.
  // From inside the handler, the task ends on its own and a later Shutdown or
  // the destructor joins it; the token is never destroyed by its handler.
  void Shutdown();

  // The stored client name: a platform word, the given name, the system and the architecture.
  const std::string& clientName() const { return clientName_; }
  // Whether the renewal task runs.
  bool renewing();
  // How often the renewal task calls the handler.
  base::Duration refreshInterval() const;

 private:
  base::Result<std::string> signToken(const base::Context& ctx, const libob::NormalizedUsername& username,
                                      const oxbeam1::UID& uid, const VerifyingKey& key, std::string challenge,
                                      int64_t now);
  void startTicker();

  std::shared_ptr<Signer> signer_;
  std::string tokenType_;
  int expireIn_;
  std::string clientName_;
  std::string clientVersion_;
  AuthTokenRefreshHandler* refreshHandler_;
  base::Clock& clock_;

  std::mutex tickerMu_;
  base::CancelFunc tickerCancel_;  // guarded by tickerMu_; empty when no task runs
  std::thread ticker_;             // guarded by tickerMu_
  // Tasks that shut the token down from their handler, joined later.
  std::vector<std::thread> selfStopped_;  // guarded by tickerMu_
};

std::unique_ptr<AuthToken> NewAuthToken(std::shared_ptr<Signer> signer, std::string token_type, int expire_in,
                                        std::string client_name, std::string client_version,
                                        AuthTokenRefreshHandler* refresh_handler,
                                        base::Clock& clock = base::SystemClock());

}  // namespace tarncrypto
