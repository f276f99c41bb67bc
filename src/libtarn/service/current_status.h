// tarnCurrentStatus: the remote services that are failing now, and a wake-up
// for everyone who watches the file system's status. The facade holds one;
// the service's crypto connection and the metadata-server connection report
// into it. Every operation takes the lock; nobody waits while holding it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/event.h"

namespace libtarn {

// What the crypto connection reports each time it connects again.
class errDisconnected : public base::ErrorBase {
 public:
  std::string Message() const override { return "Disconnected"; }
};

class tarnCurrentStatus {
 public:
  tarnCurrentStatus() { Init(); }

  // No failing services, and a fresh wake-up.
  void Init();
  // A copy of the failing services, and the event set at the next change.
  std::pair<std::map<std::string, base::Error>, base::Event> CurrentStatus();
  // Records or clears the service's error; wakes the watchers only when the
  // set of failing services changed.
  void PushConnectionStatusChange(const std::string& service, const base::Error& err);
  // Wakes the watchers.
  void PushStatusChange();

 private:
  void invalidateLocked();

  std::mutex lock_;
  std::map<std::string, base::Error> failingServices_;
  base::Event invalidateChan_;
};

}  // namespace libtarn
