// CallRecorder: the memory of a recording fake. Each call of the fake is kept
// as "Name" or "Name(args)", in order; a test scripts the error or the value
// that calls of one name give, and reads back what was called. Safe to use
// from several tasks at once.
//
//   class FakeThing : public Thing {
//    public:
//     base::Result<int> Count(const tlf::ID& id) override { return calls.Answer<int>("Count", id.String()); }
//     libtarn::testing::CallRecorder calls;
//   };
//   fake.calls.Reply("Count", 3);
//   fake.calls.FailWith("Count", base::NewError("boom"));
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/hand_off.h"
#include "base/result.h"

namespace libtarn::testing {

class CallRecorder {
 public:
  // Keeps the call and gives the error scripted for its name (none by default).
  base::Error Record(std::string_view name, std::string args = {}) {
    std::lock_guard lock(mu_);
    calls_.push_back(args.empty() ? std::string(name) : std::string(name) + "(" + args + ")");
    auto it = errors_.find(name);
    return it == errors_.end() ? base::Error() : it->second;
  }

  // Record, then the scripted error, else the scripted value, else T{}.
  template <typename T>
  base::Result<T> Answer(std::string_view name, std::string args = {}) {
    if (base::Error err = Record(name, std::move(args))) return err;
    std::lock_guard lock(mu_);
    auto it = replies_.find(name);
    if (it != replies_.end()) {
      if (const T* value = std::any_cast<T>(&it->second)) return *value;
    }
    return T{};
  }

  void FailWith(std::string name, base::Error err) {
    std::lock_guard lock(mu_);
    errors_[std::move(name)] = std::move(err);
  }
  template <typename T>
  void Reply(std::string name, T value) {
    std::lock_guard lock(mu_);
    replies_[std::move(name)] = std::move(value);
  }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // How many calls of `name` were made.
  size_t Count(std::string_view name) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const std::string& c : calls_) {
      if (c == name || (c.size() > name.size() && c.compare(0, name.size(), name) == 0 && c[name.size()] == '(')) ++n;
    }
    return n;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, base::Error, std::less<>> errors_;
  std::map<std::string, std::any, std::less<>> replies_;
};

// Hands off `err`, or success when it is empty.
inline void Deliver(const base::ErrorHandOff& h, base::Error err) {
  if (err) {
    (void)h.Put(std::move(err));
  } else {
    (void)h.Put(std::monostate{});
  }
}

// A hand-off that already holds `err`, or success.
inline base::ErrorHandOff Outcome(base::Error err) {
  base::ErrorHandOff h;
  Deliver(h, std::move(err));
  return h;
}

}  // namespace libtarn::testing
