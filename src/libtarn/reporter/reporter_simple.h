// ReporterSimple: a reporter that only remembers the last few errors, in a
// ring guarded by a reader-writer lock. Its notifications go nowhere.
#pragma once

#include <memory>
#include <vector>

#include "base/rw_mutex.h"
#include "libtarn/reporter/reporter.h"

namespace base {
class Clock;
}

namespace libtarn {

class ReporterSimple : public Reporter {
 public:
  // Keeps the last `maxErrors` errors; fewer than 1 keeps all.
  ReporterSimple(std::shared_ptr<base::Clock> clock, int maxErrors);

  std::vector<ReportedError> AllKnownErrors() override;
  void Notify(const base::Context&, const oxbeam1::FSNotification&) override {}
  void NotifySyncStatus(const base::Context&, const oxbeam1::FSPathSyncStatus&) override {}
  void ReportErr(const base::Context& ctx, const oxbeam1::CanonicalTlfName& tlfName, tlf::Type t, ErrorModeType mode,
                 const base::Error& err) override;
  void Shutdown() override {}

 private:
  const std::shared_ptr<base::Clock> clock_;
  const int maxErrors_;
  base::RWMutex lock_;
  int currErrorIndex_ = -1;
  bool filledOnce_ = false;
  std::vector<ReportedError> errors_;
};

}  // namespace libtarn
