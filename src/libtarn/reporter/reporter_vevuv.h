// ReporterVEVUV: the reporter of the program. It remembers errors like
// ReporterSimple, turns the ones a user can act on into error notifications,
// and hands notifications and sync statuses to one sending task through two
// bounded queues, so that no caller ever waits for the service: a full queue
// drops the item. Start-up builds it with NewReporterVEVUV, which starts the
// task; Shutdown stops it.
#pragma once

#include <memory>
#include <thread>

#include "base/bounded_queue.h"
#include "libtarn/reporter/reporter_simple.h"

namespace logger {
class Logger;
}

namespace libtarn {

class Config;

class ReporterVEVUV : public Reporter {
 public:
  // Starts nothing: Start does.
  ReporterVEVUV(Config& config, int maxErrors, int bufSize);
  ~ReporterVEVUV() override;
  ReporterVEVUV(const ReporterVEVUV&) = delete;
  ReporterVEVUV& operator=(const ReporterVEVUV&) = delete;

  std::vector<ReportedError> AllKnownErrors() override { return simple_.AllKnownErrors(); }
  void Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) override;
  void NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& status) override;
  void ReportErr(const base::Context& ctx, const oxbeam1::CanonicalTlfName& tlfName, tlf::Type t, ErrorModeType mode,
                 const base::Error& err) override;
  // Starts the sending task; once only.
  void Start();
  // Cancels a send in progress and ends the task; queued items are dropped.
  // Notifying after it is not supported.
  void Shutdown() override;

 private:
  void send(const base::Context& ctx);

  ReporterSimple simple_;
  Config& config_;
  std::shared_ptr<logger::Logger> log_;
  base::BoundedQueue<oxbeam1::FSNotification> notifyBuffer_;
  base::BoundedQueue<oxbeam1::FSPathSyncStatus> notifySyncBuffer_;
  base::Context ctx_ = base::Context::Background();  // the sending task's, until Shutdown cancels it
  base::CancelFunc canceler_;
  std::thread sender_;
};

// A started reporter.
std::shared_ptr<ReporterVEVUV> NewReporterVEVUV(Config& config, int maxErrors, int bufSize);

}  // namespace libtarn
