// A recording fake of the reporter that keeps every notification and error
// it is handed.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

class FakeReporter : public Reporter {
 public:
  std::vector<ReportedError> AllKnownErrors() override {
    (void)calls.Record("AllKnownErrors");
    std::lock_guard lock(mu_);
    return errors_;
  }
  void Notify(const base::Context&, const oxbeam1::FSNotification& n) override {
    if (onNotify) onNotify();
    (void)calls.Record("Notify", n.Filename);
    std::lock_guard lock(mu_);
    notifications_.push_back(n);
  }
  void NotifySyncStatus(const base::Context&, const oxbeam1::FSPathSyncStatus&) override {
    (void)calls.Record("NotifySyncStatus");
  }
  void ReportErr(const base::Context&, const oxbeam1::CanonicalTlfName& tlfName, tlf::Type t, ErrorModeType mode,
                 const base::Error& err) override {
    (void)calls.Record("ReportErr", base::Format("%s %v %d %s", tlfName, t, static_cast<int>(mode), err.Message()));
    std::lock_guard lock(mu_);
    errors_.push_back(ReportedError{base::Time{}, err, {}});
  }
  void Shutdown() override { (void)calls.Record("Shutdown"); }

  std::vector<oxbeam1::FSNotification> Notifications() {
    std::lock_guard lock(mu_);
    return notifications_;
  }

  CallRecorder calls;
  // Runs first in each Notify, on the notifying thread; set before use.
  std::function<void()> onNotify;

 private:
  std::mutex mu_;
  std::vector<ReportedError> errors_;
  std::vector<oxbeam1::FSNotification> notifications_;
};

}  // namespace libtarn::testing
