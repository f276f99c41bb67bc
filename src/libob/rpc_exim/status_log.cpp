#include "libob/rpc_exim/status_log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace libob {
namespace {

class StderrStatusLog : public StatusLog {
 public:
  std::string RunMode() const override { return "prod"; }
  void Warning(const std::string& line) override {
    const std::string text = "WARNING " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
};

struct Slot {
  std::mutex mu;
  std::shared_ptr<StatusLog> log;
};

Slot& TheSlot() {
  static Slot* const slot = new Slot{.log = std::make_shared<StderrStatusLog>()};
  return *slot;
}

}  // namespace

std::shared_ptr<StatusLog> GetStatusLog() {
  Slot& slot = TheSlot();
  std::lock_guard<std::mutex> lock(slot.mu);
  return slot.log;
}

void SetStatusLog(std::shared_ptr<StatusLog> log) {
  if (!log) log = std::make_shared<StderrStatusLog>();
  Slot& slot = TheSlot();
  std::lock_guard<std::mutex> lock(slot.mu);
  slot.log = std::move(log);
}

}  // namespace libob
