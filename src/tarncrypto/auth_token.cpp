/*
 * Builds authentication tokens, has the signer sign them, and runs one background thread that
 * periodically asks a handler to refresh the login. Sign and SignUserless both go through
 * signToken, which starts the thread only after a successful signing. Shutdown cancels and joins
 * that thread. The mutex guards only the thread bookkeeping, and a non-empty tickerCancel_ is the
 * mark of a running task.
 */
#include "tarncrypto/auth_token.h"

#include <algorithm>
#include <cctype>

#include "auth/token.h"
#include "protocol/oxbeam1/public_uid.h"

namespace tarncrypto {
namespace {

constexpr std::string_view kClientPlatform = "cpp";
constexpr std::string_view kClientSystem = "windows";
constexpr std::string_view kClientArch = "386";
constexpr int kMinRefreshSeconds = 60;

}  // namespace

bool IsValidChallenge(std::string_view challenge) {
  // The length is tested first; the unsigned char parameter matters because isxdigit is undefined
  // for negative values.
  return challenge.size() == 64 &&
         std::all_of(challenge.begin(), challenge.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

AuthToken::AuthToken(std::shared_ptr<Signer> signer, std::string token_type, int expire_in, std::string client_name,
                     std::string client_version, AuthTokenRefreshHandler* refresh_handler, base::Clock& clock)
    : signer_(std::move(signer)),
      tokenType_(std::move(token_type)),
      expireIn_(expire_in),
      clientName_(std::string(kClientPlatform) + " " + client_name + " " + std::string(kClientSystem) + " " +
                  std::string(kClientArch)),
      clientVersion_(std::move(client_version)),
      refreshHandler_(refresh_handler),
      clock_(clock) {}

// Destroying a std::thread that is still joinable ends the program, so the task must be joined
// before the members go.
AuthToken::~AuthToken() { Shutdown(); }

base::Duration AuthToken::refreshInterval() const {
  // A lifetime of 7200 gives 3600 seconds; 100 gives 50, which is raised to 60.
  return base::kSecond * std::max(expireIn_ / 2, kMinRefreshSeconds);
}

base::Result<std::string> AuthToken::Sign(const base::Context& ctx, const libob::NormalizedUsername& username,
                                          const oxbeam1::UID& uid, const VerifyingKey& key,
                                          const oxbeam1::ChallengeInfo& challenge) {
  if (!IsValidChallenge(challenge.Challenge)) return base::Wrap(base::NewError("Invalid challenge"));
  return signToken(ctx, username, uid, key, challenge.Challenge, challenge.Now);
}

base::Result<std::string> AuthToken::SignUserless(const base::Context& ctx, const VerifyingKey& key) {
  // Goes straight to signToken, since the empty challenge would fail IsValidChallenge.
  return signToken(ctx, libob::NormalizedUsername(), oxbeam1::PublicUID(), key, std::string(), clock_.Now().Unix());
}

base::Result<std::string> AuthToken::signToken(const base::Context& ctx, const libob::NormalizedUsername& username,
                                               const oxbeam1::UID& uid, const VerifyingKey& key,
                                               std::string challenge, int64_t now) {
  const auth::Token token(uid, username, key.KID(), tokenType_, std::move(challenge), now, expireIn_, clientName_,
                          clientVersion_);
  // A signer error returns here, before the renewal task is started.
  TARN_ASSIGN_OR_RETURN(std::string sig, signer_->SignToString(ctx, token.Bytes().span()));
  startTicker();
  return sig;
}

bool AuthToken::renewing() {
  std::lock_guard<std::mutex> lock(tickerMu_);
  // Turns false as soon as Shutdown takes the cancel function, even while the thread is still
  // finishing.
  return static_cast<bool>(tickerCancel_);
}

void AuthToken::startTicker() {
  std::lock_guard<std::mutex> lock(tickerMu_);
  if (tickerCancel_) return;
  // Not derived from the caller's context: the task outlives the call.
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  // Assigning over a joinable thread would end the program; ticker_ is free here because Shutdown
  // moves it out in the same locked section that clears tickerCancel_.
  tickerCancel_ = cancel;
  // Touches nothing of this token, which the handler may shut down.
  ticker_ = std::thread([ctx = ctx, interval = refreshInterval(), &clock = clock_, handler = refreshHandler_] {
    while (clock.Sleep(ctx, interval).ok()) handler->RefreshAuthToken(ctx);
  });
}

void AuthToken::Shutdown() {
  base::CancelFunc cancel;
  std::vector<std::thread> tasks;
  {
    // Only the handover happens under the lock. Joining under it would deadlock with a handler
    // that calls back into Shutdown or Sign, as both take this mutex.
    std::lock_guard<std::mutex> lock(tickerMu_);
    cancel = std::move(tickerCancel_);
    tickerCancel_ = nullptr;
    // Picks up threads that an earlier Shutdown, called from the handler, could not join.
    tasks.swap(selfStopped_);
    if (ticker_.joinable()) tasks.push_back(std::move(ticker_));
  }
  if (cancel) cancel();
  std::vector<std::thread> own;
  for (std::thread& task : tasks) {
    // The handler itself may shut the token down; it cannot wait for itself.
    if (task.get_id() == std::this_thread::get_id()) {
      own.push_back(std::move(task));
    } else {
      task.join();
    }
  }
  if (own.empty()) return;
  std::lock_guard<std::mutex> lock(tickerMu_);
  // The calling thread is still joinable, so it is parked in the member rather than destroyed with
  // the local vector.
  for (std::thread& task : own) selfStopped_.push_back(std::move(task));
}

std::unique_ptr<AuthToken> NewAuthToken(std::shared_ptr<Signer> signer, std::string token_type, int expire_in,
                                        std::string client_name, std::string client_version,
                                        AuthTokenRefreshHandler* refresh_handler, base::Clock& clock) {
  return std::make_unique<AuthToken>(std::move(signer), std::move(token_type), expire_in, std::move(client_name),
                                     std::move(client_version), refresh_handler, clock);
}

}  // namespace tarncrypto
