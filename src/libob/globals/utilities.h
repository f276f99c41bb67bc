// Small utilities of the client library that hold the global context: rate
// limits, reporting timers, the application state and user-visible warnings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/event.h"
#include "base/time.h"
#include "libob/util/simple_timer.h"
#include "protocol/oxbeam1/enums.h"

namespace libob {

class GlobalContext;

using RateLimitCategory = std::string;

class RateLimits {
 public:
  explicit RateLimits(const GlobalContext* g) : g_(g) {}
  // True for the first action of a category and once `interval` has passed
  // since the last permitted one; a permitted action is recorded.
  bool GetPermission(const RateLimitCategory& category, base::Duration interval);

 private:
  const GlobalContext* g_;
  std::mutex mu_;
  std::map<RateLimitCategory, base::Time> last_action_times_;
};

class ReportingTimer {
 public:
  virtual ~ReportingTimer() = default;
  virtual void Report(std::string_view what) = 0;
};

// Logs "timer: %s [%d ms]" at INFO with the time since its start.
class ReportingTimerReal : public ReportingTimer {
 public:
  explicit ReportingTimerReal(const GlobalContext* g);
  void Report(std::string_view what) override;

 private:
  SimpleTimer timer_;
  const GlobalContext* g_;
};

class ReportingTimerDummy : public ReportingTimer {
 public:
  void Report(std::string_view) override {}
};

using TimerSelector = uint32_t;
inline constexpr TimerSelector TimerAPI = 2;
inline constexpr TimerSelector TimerXAPI = 4;
inline constexpr TimerSelector TimerRPC = 8;

class TimerSet {
 public:
  TimerSet(TimerSelector sel, const GlobalContext* g) : sel_(sel), g_(g) {}
  // A started real timer when every bit of `selector` is selected, else a dummy.
  std::unique_ptr<ReportingTimer> Start(TimerSelector selector) const;
  TimerSelector selector() const { return sel_; }

 private:
  TimerSelector sel_;
  const GlobalContext* g_;
};

// From the timers setting: "a" selects API timers, "x" external ones, "r" RPC ones.
TimerSet NewTimerSet(const GlobalContext* g);

// The application's state, with waiters for its next change.
class AppState {
 public:
  // An event set at the next Update, and the state it brought.
  struct Waiter {
    base::Event changed;
    oxbeam1::AppState state = oxbeam1::AppState::FOREGROUND;
  };

  std::shared_ptr<Waiter> NextUpdate();
  // Sets the state and tells every waiter once.
  void Update(oxbeam1::AppState state);
  oxbeam1::AppState State();

 private:
  std::mutex mu_;
  oxbeam1::AppState state_ = oxbeam1::AppState::FOREGROUND;
  std::vector<std::shared_ptr<Waiter>> update_chs_;
};

class Warning {
 public:
  virtual ~Warning() = default;
  virtual void Warn(const GlobalContext& g) const = 0;
  virtual std::string Text() const = 0;
};

class StringWarning : public Warning {
 public:
  explicit StringWarning(std::string text) : text_(std::move(text)) {}
  void Warn(const GlobalContext& g) const override;
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

template <typename... Args>
std::shared_ptr<Warning> Warningf(std::string_view format, const Args&... args) {
  return std::make_shared<StringWarning>(base::Format(format, args...));
}
// None for no error.
std::shared_ptr<Warning> ErrorToWarning(const base::Error& err);

class Warnings {
 public:
  void Push(std::shared_ptr<Warning> w) { w_.push_back(std::move(w)); }
  const std::vector<std::shared_ptr<Warning>>& List() const { return w_; }
  bool IsEmpty() const { return w_.empty(); }
  void Warn(const GlobalContext& g) const;

 private:
  std::vector<std::shared_ptr<Warning>> w_;
};

// Marks a local sig-chain update in progress. Neither call waits or counts:
// two Sets are undone by one Clear. IsAvailable is a snapshot.
class LocalSigchainGuard {
 public:
  explicit LocalSigchainGuard(const GlobalContext* g) : g_(g) {}
  void Set(const base::Context& ctx, std::string_view reason);
  void Clear(const base::Context& ctx, std::string_view reason);
  bool IsAvailable(const base::Context& ctx, std::string_view reason);
  bool acquired() {
    std::lock_guard lock(mu_);
    return acquired_;
  }

 private:
  const GlobalContext* g_;
  std::mutex mu_;
  bool acquired_ = false;
};

// 3 when running in continuous integration, else 1; callers stretch time-outs by it.
int64_t CITimeMultiplier(const GlobalContext& g);

}  // namespace libob
