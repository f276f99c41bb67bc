#include "libob/login/login_state.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/fatal.h"
#include "base/format.h"
#include "libob/errors/login_errors.h"
#include "libob/globals/global_context.h"
#include "libob/globals/utilities.h"
#include "libob/login/account.h"
#include "libob/login/login_steps.h"
#include "libob/session/session.h"
#include "libob/util/random.h"
#include "libob/util/trace.h"

namespace libob {

namespace {

constexpr base::Duration kCleanInterval = base::kSecond * 60;
constexpr char kCleanRequest[] = "account.clean()";

std::string NewRequestID() {
  base::Result<base::Bytes> b = RandBytes(6);
  return b.ok() ? Base64URLEncode(b->span()) : std::string();
}

// One request in a queue. The loop and the caller share it under the
// state's mutex; the caller removes it when it gives up before the take.
struct Request {
  std::string description;
  base::Time ctime;
  std::function<base::Error(libob::Account&)> run;
  bool taken = false;
  bool done = false;
  bool collected = false;
  base::Error result;
};

// What the loop thread, its callers and the clean timer share.
struct Shared {
  std::mutex mu;
  std::condition_variable loop_cv;    // work for the loop
  std::condition_variable caller_cv;  // a request taken, done or refused
  std::deque<std::shared_ptr<Request>> login_reqs;
  std::deque<std::shared_ptr<Request>> acct_reqs;
  bool shutdown = false;
  bool stopped = false;
  bool clean_due = false;
  std::string active_req;
  std::thread::id loop_thread;
};

class LoginStateImpl : public RequestLoopLoginState, public Contextified {
 public:
  LoginStateImpl(GlobalContext& g, LoginStateOptions options)
      : Contextified(&g), options_(options), shared_(std::make_shared<Shared>()), account_(&g) {}

  ~LoginStateImpl() override {
    {
      std::lock_guard lock(shared_->mu);
      shared_->shutdown = true;
    }
    shared_->loop_cv.notify_all();
    if (thread_.joinable()) thread_.join();
    if (timer_) timer_->Stop();
  }

  void Start() {
    thread_ = std::thread([this] { loop(); });
  }

  base::Error loginHandle(const LoginHandler& f, const LoginHandler& after, std::string_view name) override {
    logger::Logger& log = *G().GetLog();
    auto req = newRequest("loginReq", name);
    req->run = [f, after, &log, desc = req->description](libob::Account& a) -> base::Error {
      base::Error err = f(a);
      if (!err && after) {
        log.Debug("* LoginState running after func for request: %s", desc);
        err = after(a);
      }
      return err;
    };
    log.Debug("+ loginHandle sending: %s", req->description);
    std::unique_lock lock(shared_->mu);
    if (shared_->stopped || std::this_thread::get_id() == shared_->loop_thread) {
      // Never taken: the loop has stopped, or it is this very caller.
      base::Error err = timeoutLocked(*req);
      log.Debug("- loginHandle done: %s [%s]", text(*req), ErrToOk(err));
      return err;
    }
    shared_->login_reqs.push_back(req);
    shared_->loop_cv.notify_all();
    shared_->caller_cv.wait(lock, [&] { return req->taken || shared_->stopped; });
    if (!req->taken) {
      std::erase(shared_->login_reqs, req);
      base::Error err = timeoutLocked(*req);
      log.Debug("- loginHandle done: %s [%s]", text(*req), ErrToOk(err));
      return err;
    }
    log.Debug("* loginHandle sent: %s", text(*req));
    shared_->caller_cv.wait(lock, [&] { return req->done; });
    base::Error err = req->result;
    req->collected = true;
    lock.unlock();
    shared_->loop_cv.notify_all();
    log.Debug("- loginHandle done: %s [%s]", text(*req), ErrToOk(err));
    return err;
  }

  base::Error acctHandle(const AccountHandler& f, std::string_view name) override {
    logger::Logger& log = *G().GetLog();
    auto req = newRequest("acctReq", name);
    req->run = [f](libob::Account& a) {
      f(a);
      return base::Error();
    };
    log.Debug("+ acctHandle sending: %s", req->description);
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::nanoseconds((options_.hand_off_timeout * CITimeMultiplier(G())).Nanoseconds());
    std::unique_lock lock(shared_->mu);
    if (!shared_->stopped && std::this_thread::get_id() != shared_->loop_thread) {
      shared_->acct_reqs.push_back(req);
      shared_->loop_cv.notify_all();
      shared_->caller_cv.wait_until(lock, deadline, [&] { return req->taken || shared_->stopped; });
    }
    if (!req->taken) {
      std::erase(shared_->acct_reqs, req);
      base::Error err = timeoutLocked(*req);
      const std::string active = shared_->active_req;
      lock.unlock();
      log.Debug("- acctHandle timeout: %s, active request: %s", text(*req), active);
      if (G().GetEnv().GetDebug()) std::cerr << base::StackText(base::Wrap(err)) << "\n";
      return err;
    }
    log.Debug("* acctHandle sent: %s", text(*req));
    shared_->caller_cv.wait(lock, [&] { return req->done; });
    lock.unlock();
    log.Debug("- acctHandle done: %s", text(*req));
    return {};
  }

  GlobalContext& G() const override { return Contextified::G(); }
  LoginSteps Steps(LoginContext& lctx) const override { return LoginSteps(G(), lctx, options_.load_user); }

  std::string ActiveRequest() const override {
    std::lock_guard lock(shared_->mu);
    return shared_->active_req;
  }

  base::Error Account(const std::function<void(LoginContext&)>& handler, std::string_view name) override {
    logger::Logger& log = *G().GetLog();
    log.Debug("+ Account %q", name);
    base::Error err = acctHandle([&handler](libob::Account& a) { handler(a); }, name);
    log.Debug("- Account %q", name);
    return err;
  }

  base::Error Shutdown() override {
    return acctHandle(
        [this](libob::Account&) {
          // On the loop: the loop leaves at its next wait.
          std::lock_guard lock(shared_->mu);
          shared_->shutdown = true;
        },
        "LoginState - Shutdown");
  }

  base::Error Logout() override {
    return loginHandle([](LoginContext& lctx) { return lctx.Logout(); }, nullptr, "logout");
  }

  base::Result<bool> LoggedInLoad() override {
    base::Result<bool> res(false);
    TARN_RETURN_IF_ERROR(acctHandle([&res](libob::Account& a) { res = a.LoggedInLoad(); }, "LoggedInLoad"));
    return res;
  }

  bool LoggedIn() override {
    bool valid = false;
    if (base::Error err = acctHandle([&valid](libob::Account& a) { valid = a.LoggedIn(); }, "LoggedIn")) {
      G().GetLog()->Warning("error getting Account: %s", err);
      return false;
    }
    return valid;
  }

  base::Result<std::optional<SessionTokens>> SessionArgs(std::string_view request) override {
    base::Result<std::optional<SessionTokens>> res(std::nullopt);
    TARN_RETURN_IF_ERROR(acctHandle(
        [&res](libob::Account& a) {
          base::Result<bool> valid = a.LoggedInLoad();
          if (!valid.ok()) {
            res = valid.error();
          } else if (*valid) {
            res = std::optional<SessionTokens>(a.LocalSession().APIArgs());
          }
        },
        request));
    return res;
  }

  base::Error InvalidateLocalSession(std::string_view request) override {
    return acctHandle([](libob::Account& a) { a.LocalSession().Invalidate(); }, request);
  }

  base::Result<oxbeam1::UID> LocalSessionUID(std::string_view request) override {
    oxbeam1::UID uid;
    TARN_RETURN_IF_ERROR(acctHandle([&uid](libob::Account& a) { uid = a.GetUID(); }, request));
    return uid;
  }

  base::Error ClearActiveDevice(ActiveDevice& device, std::string_view request) override {
    base::Error err;
    TARN_RETURN_IF_ERROR(acctHandle([&](libob::Account& a) { err = device.clear(&a); }, request));
    return err;
  }

  void AccountDump() override {
    if (base::Error err = acctHandle([](libob::Account& a) { a.Dump(std::cout); }, "LoginState - AccountDump")) {
      G().GetLog()->Warning("error getting account for AccountDump: %s", err);
    }
  }

 private:
  std::shared_ptr<Request> newRequest(std::string_view kind, std::string_view name) {
    auto req = std::make_shared<Request>();
    req->description = base::Format("%s %s [%s]", kind, name, NewRequestID());
    req->ctime = base::SystemClock().Now();
    return req;
  }

  static base::Duration age(const Request& req) { return base::SystemClock().Now().Sub(req.ctime); }
  static std::string text(const Request& req) { return base::Format("%s (%s)", req.description, age(req).String()); }

  base::Error timeoutLocked(const Request& req) const {
    return LoginStateTimeoutError(shared_->active_req, req.description, age(req));
  }

  void armCleanTimer() {
    std::weak_ptr<Shared> weak = shared_;
    timer_ = G().Clock().AfterFunc(kCleanInterval, [weak] {
      if (std::shared_ptr<Shared> s = weak.lock()) {
        {
          std::lock_guard lock(s->mu);
          s->clean_due = true;
        }
        s->loop_cv.notify_all();
      }
    });
  }

  // The next input in turn among those ready, none when shutting down.
  enum class Input { kShutdown, kLogin, kAccount, kClean };
  Input nextLocked() {
    for (int i = 0; i < 4; ++i) {
      const int which = (turn_ + i) % 4;
      const bool ready = (which == 0 && shared_->shutdown) || (which == 1 && !shared_->login_reqs.empty()) ||
                         (which == 2 && !shared_->acct_reqs.empty()) || (which == 3 && shared_->clean_due);
      if (ready) {
        turn_ = which + 1;
        return static_cast<Input>(which);
      }
    }
    base::Fatal("the login state's loop woke with nothing ready");
  }

  void loop() {
    logger::Logger& log = *G().GetLog();
    log.Debug("+ LoginState: Running request loop");
    {
      std::lock_guard lock(shared_->mu);
      shared_->loop_thread = std::this_thread::get_id();
    }
    armCleanTimer();
    std::unique_lock lock(shared_->mu);
    for (;;) {
      shared_->loop_cv.wait(lock, [&] {
        return shared_->shutdown || !shared_->login_reqs.empty() || !shared_->acct_reqs.empty() ||
               shared_->clean_due;
      });
      const Input input = nextLocked();
      if (input == Input::kShutdown) {
        log.Debug("- LoginState: shutdown chan closed, exiting requests loop");
        break;
      }
      if (input == Input::kClean) {
        shared_->clean_due = false;
        shared_->active_req = kCleanRequest;
        lock.unlock();
        account_.clean();
        armCleanTimer();
        lock.lock();
      } else {
        runLocked(input == Input::kLogin, lock);
      }
      shared_->active_req.clear();
    }
    // Said before the stop is seen, so whoever sees it finds the line written.
    log.Debug("- LoginState: Leaving request loop");
    shared_->stopped = true;
    shared_->login_reqs.clear();
    shared_->acct_reqs.clear();
    lock.unlock();
    shared_->caller_cv.notify_all();
  }

  void runLocked(bool login, std::unique_lock<std::mutex>& lock) {
    logger::Logger& log = *G().GetLog();
    auto& queue = login ? shared_->login_reqs : shared_->acct_reqs;
    std::shared_ptr<Request> req = queue.front();
    queue.pop_front();
    req->taken = true;
    shared_->active_req = req->description;
    lock.unlock();
    shared_->caller_cv.notify_all();
    log.Debug(login ? "* LoginState running login request: %s" : "* LoginState running account request: %s",
              req->description);
    base::Error result = req->run(account_);
    lock.lock();
    req->result = result;
    req->done = true;
    shared_->active_req.clear();  // before the caller wakes: its request is over
    shared_->caller_cv.notify_all();
    if (login) shared_->loop_cv.wait(lock, [&] { return req->collected; });
    lock.unlock();
    log.Debug(login ? "* LoginState login request complete: %s" : "* LoginState account request complete: %s",
              req->description);
    lock.lock();
  }

  const LoginStateOptions options_;
  std::shared_ptr<Shared> shared_;
  libob::Account account_;  // touched on the loop thread only
  std::unique_ptr<base::Timer> timer_;
  std::thread thread_;
  int turn_ = 0;
};

}  // namespace

std::shared_ptr<RequestLoopLoginState> NewLoginState(GlobalContext& g, LoginStateOptions options) {
  auto state = std::make_shared<LoginStateImpl>(g, options);
  state->Start();
  return state;
}

std::shared_ptr<LoginState> NewContextLoginState(GlobalContext& g) { return NewLoginState(g); }

}  // namespace libob
