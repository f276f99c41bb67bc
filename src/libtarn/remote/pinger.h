// pinger: the keep-alive schedule of a remote server client. After every
// successful connect the owner calls resetTicker with the server's interval;
// the loop pings at once and then once per interval, each ping under its own
// time limit, until the owner stops or restarts it. What a ping does is the
// owner's business.
//
// Each loop runs on a thread of its own, on a context of its own (never the
// caller's). A replaced loop may still be inside a ping while the new one
// makes its first, so the ping must tolerate concurrent calls. stop() cancels
// every loop and waits for their threads; the owner calls it before the state
// the ping touches goes away. A stop from inside a ping leaves that loop's
// thread to the destructor, which must not run inside a ping.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "logger/logger.h"

namespace libtarn {

class pinger {
 public:
  using PingFunc = std::function<void(const base::Context& ctx)>;

  pinger(std::string name, PingFunc doPing, base::Duration timeout, std::shared_ptr<logger::Logger> log,
         base::Clock& clock = base::SystemClock());
  ~pinger();
  pinger(const pinger&) = delete;
  pinger& operator=(const pinger&) = delete;

  // Stops the running loop, if any, and starts one pinging every
  // `intervalSeconds`; 0 or less pings once. Returns at once.
  void resetTicker(int intervalSeconds);
  // Stops the running loop, if any. Returns at once.
  void cancelTicker();
  // One ping under the time limit.
  void pingOnce(const base::Context& ctx);
  // Cancels every loop and waits for them to end.
  void stop();

 private:
  struct Loop {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by tickerMu_
  };
  void run(const base::Context& ctx, int intervalSeconds, std::shared_ptr<bool> done);
  void reapLocked();

  const std::string name_;
  const PingFunc doPing_;
  const base::Duration timeout_;
  const std::shared_ptr<logger::Logger> log_;
  base::Clock& clock_;

  std::mutex tickerMu_;
  base::CancelFunc tickerCancel_;  // guarded by tickerMu_; empty while no loop runs
  std::vector<Loop> loops_;        // guarded by tickerMu_
  bool stopped_ = false;           // guarded by tickerMu_
};

}  // namespace libtarn
