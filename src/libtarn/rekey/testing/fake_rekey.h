// Recording fakes of the rekey state machine and the rekey queue. The queue
// fake keeps its pending set, so IsRekeyPending answers what was enqueued.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libtarn/rekey/rekey_fsm.h"
#include "libtarn/rekey/rekey_queue.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

class FakeRekeyFSM : public RekeyFSM {
 public:
  void Event(RekeyEvent event) override {
    (void)calls.Record("Event", std::to_string(static_cast<int>(event.eventType)));
  }
  void Shutdown() override { (void)calls.Record("Shutdown"); }
  void listenOnEvent(rekeyEventType kind, std::function<void(const RekeyEvent&)>, bool repeatedly) override {
    (void)calls.Record("listenOnEvent", std::to_string(static_cast<int>(kind)) + (repeatedly ? " repeatedly" : ""));
  }

  CallRecorder calls;
};

class FakeRekeyQueue : public RekeyQueue {
 public:
  void Enqueue(const tlf::ID& id) override {
    (void)calls.Record("Enqueue", id.String());
    std::lock_guard lock(mu_);
    pending_.insert(id);
  }
  bool IsRekeyPending(const tlf::ID& id) override {
    (void)calls.Record("IsRekeyPending", id.String());
    std::lock_guard lock(mu_);
    return pending_.count(id) > 0;
  }
  void Shutdown() override { (void)calls.Record("Shutdown"); }

  CallRecorder calls;

 private:
  std::mutex mu_;
  std::set<tlf::ID> pending_;
};

}  // namespace libtarn::testing
