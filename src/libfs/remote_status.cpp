/*
 * Polls a status source on its own thread and turns the failures it reports into the name and text
 * of an extra file. The loop queries, applies the answer through update, then sleeps until the
 * source signals a change or the context ends. Accessors read the result under mu_, which also
 * guards the cached text. User changes go to the callbacks on separate threads, without mu_ held.
 */
#include "libfs/remote_status.h"

#include "base/duration.h"
#include "libob/errors/login_errors.h"

namespace libfs {
namespace {

constexpr base::Duration kShowAfter = base::kSecond * 5;
constexpr base::Duration kStatusTimeout = base::kSecond;

bool IsLoginRequired(const base::Error& err) {
  return base::isType<libob::LoginRequiredError>(err);
}

}  // namespace

RemoteStatus::~RemoteStatus() {
  // The loop is joined first because it starts the user-change threads. The last of those is
  // joined outside mu_, so a callback still running can use the accessors.
  if (stop_) stop_();
  if (loop_.joinable()) loop_.join();
  std::thread last;
  {
    std::lock_guard lock(mu_);
    last = std::move(user_change_);
  }
  if (last.joinable()) last.join();
}

void RemoteStatus::Init(const base::Context& ctx, std::shared_ptr<logger::Logger> log,
                        StatusFunc status, RemoteStatusUpdater* callbacks, base::Clock& clock) {
  {
    std::lock_guard lock(mu_);
    failingServices_.clear();
    callbacks_ = callbacks;
  }
  clock_ = &clock;
  log_ = std::move(log);
  status_ = std::move(status);
  auto [child, cancel] = ctx.WithCancel();
  stop_ = std::move(cancel);
  // Started last, as the loop reads clock_, log_ and status_ without a lock. Call Init once per
  // object: assigning over a joinable thread would terminate the process.
  loop_ = std::thread(&RemoteStatus::loop, this, child);
}

void RemoteStatus::loop(base::Context ctx) {
  for (;;) {
    auto [query, cancel] = ctx.WithTimeout(kStatusTimeout, *clock_);
    StatusAnswer answer = status_(query);
    cancel();
    if (answer.err) {
      log_->Warning("TARN Status failed: %v,%v,%v", answer.status.CurrentUser,
                    answer.changed.has_value(), answer.err);
    }
    update(ctx, answer.status);
    if (!answer.changed.has_value()) {
      (void)ctx.Done().Wait(base::Context::Background());  // nothing to wait for but the end
      return;
    }
    if (base::WaitAny({&ctx.Done(), &*answer.changed}) == 0) return;
  }
}

void RemoteStatus::update(const base::Context& ctx, const RemoteStatusView& status) {
  std::lock_guard lock(mu_);
  if (status.CurrentUser != currentUser_) {
    std::string old = std::exchange(currentUser_, status.CurrentUser);
    if (callbacks_ != nullptr) {
      // Each change waits for the one before, so the mount learns them in order.
      user_change_ = std::thread([prev = std::move(user_change_), cb = callbacks_, ctx, old,
                                  now = status.CurrentUser]() mutable {
        if (prev.joinable()) prev.join();
        cb->UserChanged(ctx, old, now);
      });
    }
  }
  failingServices_ = status.FailingServices;
  std::string name;
  if (!failingServices_.empty()) {
    name = kNoLoginFileName;
    for (const auto& [service, err] : failingServices_) {
      if (!IsLoginRequired(err)) name = kErrorFileName;
    }
  }
  if (failingServices_.empty()) {
    failingSince_ = base::Time();
  } else if (failingSince_.IsZero()) {
    // Set at the first failing status and kept while failures last: failing from 100 s and still
    // failing at 103 s, the file shows from 105 s. One status without failures starts the count
    // again.
    failingSince_ = clock_->Now();
  }
  extraFileName_ = name;
  extraFileContents_.reset();
}

bool RemoteStatus::ShownLocked() {
  return !extraFileName_.empty() && clock_->Now() - failingSince_ >= kShowAfter;
}

std::string RemoteStatus::ExtraFileName() {
  std::lock_guard lock(mu_);
  return ShownLocked() ? extraFileName_ : std::string();
}

std::pair<std::string, int64_t> RemoteStatus::ExtraFileNameAndSize() {
  std::lock_guard lock(mu_);
  if (!ShownLocked()) return {"", 0};
  return {extraFileName_, static_cast<int64_t>(humanReadableBytesLocked().size())};
}

std::function<RemoteStatus::Read()> RemoteStatus::NewSpecialReadFunc(const base::Context&) {
  // Takes the text when called, not when created. It captures this, so the object must outlive the
  // function.
  return [this] {
    std::lock_guard lock(mu_);
    return Read{humanReadableBytesLocked(), base::Time(), {}};
  };
}

// Call with mu_ held; the reference is good until the next update drops the cache.
const std::string& RemoteStatus::humanReadableBytesLocked() {
  if (extraFileContents_) return *extraFileContents_;
  std::vector<std::string> lines;
  bool needLogin = false;
  for (const auto& [service, err] : failingServices_) {
    if (IsLoginRequired(err)) {
      needLogin = true;
    } else {
      lines.push_back(service + ": " + err.Message());
    }
  }
  // A needed login is mentioned only when nothing else failed: with A needing login and B down,
  // the text names B alone.
  if (lines.empty()) lines.push_back(needLogin ? "Not logged in" : "Everything appears ok");
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  extraFileContents_ = std::move(text);
  return *extraFileContents_;
}

}  // namespace libfs
