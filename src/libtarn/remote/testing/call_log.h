// CallLog: what a test server was asked, and the failures a test has set up.
// Safe to use from many tasks.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/event.h"

namespace libtarn::testing {

class CallLog {
 public:
  // Records the call; the failure set up for the method, or none.
  base::Error record(const std::string& method) {
    std::lock_guard lock(mu_);
    calls_.push_back(method);
    changed_.Set();
    changed_ = base::Event();
    auto it = failures_.find(method);
    return it == failures_.end() ? base::Error() : it->second;
  }
  // Answers every later call of `method` with `err` (none: serve again).
  void fail(const std::string& method, base::Error err) {
    std::lock_guard lock(mu_);
    if (err) {
      failures_[method] = std::move(err);
    } else {
      failures_.erase(method);
    }
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int count(const std::string& method) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), method));
  }
  // Waits until `method` has been received `n` times; false after `timeout`.
  bool waitFor(const std::string& method, int n, base::Duration timeout = base::kSecond * 30) {
    for (;;) {
      base::Event changed;
      {
        std::lock_guard lock(mu_);
        if (std::count(calls_.begin(), calls_.end(), method) >= n) return true;
        changed = changed_;
      }
      if (!changed.WaitFor(timeout)) return false;
    }
  }

 private:
  std::mutex mu_;
  base::Event changed_;  // set and replaced on every call
  std::vector<std::string> calls_;
  std::map<std::string, base::Error> failures_;
};

}  // namespace libtarn::testing
