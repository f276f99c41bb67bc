/*
 * Keeps one process-wide status log behind a mutex. Readers get their own shared pointer and use
 * the log after the lock is released, so a log replaced meanwhile lives until its last user drops
 * it.
 */
#include "libob/rpc_exim/status_log.h"

#include <mutex>
#include <utility>

#include "logger/standard.h"

namespace libob {
namespace {

// The client library's own logger, in the production run mode.
class DefaultStatusLog : public StatusLog {
 public:
  std::string RunMode() const override { return "prod"; }
  void Warning(const std::string& line) override { log_->Warning("%s", line); }

 private:
  const std::shared_ptr<logger::Logger> log_ = logger::New("oxbeam");
};

struct Slot {
  std::mutex mu;
  std::shared_ptr<StatusLog> log;
};

Slot& TheSlot() {
  // Never freed, so it can still be used while static objects are destroyed at exit.
  static Slot* const slot = new Slot{.log = std::make_shared<DefaultStatusLog>()};
  return *slot;
}

}  // namespace

std::shared_ptr<StatusLog> GetStatusLog() {
  Slot& slot = TheSlot();
  std::lock_guard<std::mutex> lock(slot.mu);
  return slot.log;
}

void SetStatusLog(std::shared_ptr<StatusLog> log) {
  if (!log) log = std::make_shared<DefaultStatusLog>();
  Slot& slot = TheSlot();
  std::lock_guard<std::mutex> lock(slot.mu);
  slot.log = std::move(log);
}

}  // namespace libob
