#include "libtarn/reporter/reporter_vevuv.h"

#include "base/event.h"
#include "libtarn/config/config.h"
#include "libtarn/reporter/notifications.h"
#include "libtarn/service/oxbeam_service.h"
#include "logger/logger.h"

namespace libtarn {

ReporterVEVUV::ReporterVEVUV(Config& config, int maxErrors, int bufSize)
    : simple_(config.Clock(), maxErrors),
      config_(config),
      log_(config.MakeLogger("")),
      notifyBuffer_(static_cast<size_t>(bufSize)),
      notifySyncBuffer_(static_cast<size_t>(bufSize)) {
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  ctx_ = ctx;
  canceler_ = cancel;
}

void ReporterVEVUV::Start() {
  sender_ = std::thread([this] { send(ctx_); });
}

ReporterVEVUV::~ReporterVEVUV() { Shutdown(); }

void ReporterVEVUV::Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) {
  if (!notifyBuffer_.TrySend(notification) && log_) {
    log_->CDebugf(ctx, "ReporterVEVUV: notify buffer full, dropping %+v", notification);
  }
}

void ReporterVEVUV::NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& status) {
  if (!notifySyncBuffer_.TrySend(status) && log_) {
    log_->CDebugf(ctx, "ReporterVEVUV: notify sync buffer full, dropping %+v", status);
  }
}

void ReporterVEVUV::ReportErr(const base::Context& ctx, const oxbeam1::CanonicalTlfName& tlfName, tlf::Type t,
                              ErrorModeType mode, const base::Error& err) {
  simple_.ReportErr(ctx, tlfName, t, mode, err);
  if (std::optional<oxbeam1::FSNotification> n = errorNotificationFor(err, tlfName, t, mode)) {
    Notify(ctx, *n);
  }
}

void ReporterVEVUV::Shutdown() {
  canceler_();
  notifyBuffer_.Close();
  notifySyncBuffer_.Close();
  if (sender_.joinable() && sender_.get_id() != std::this_thread::get_id()) sender_.join();
}

void ReporterVEVUV::send(const base::Context& ctx) {
  for (;;) {
    (void)base::WaitAny({notifyBuffer_.Readable(), notifySyncBuffer_.Readable(), ctx.Done()});
    if (ctx.Err()) return;  // shut down: what is still queued is dropped
    if (std::optional<oxbeam1::FSNotification> n = notifyBuffer_.TryReceive()) {
      std::shared_ptr<OxbeamService> svc = config_.OxbeamService();
      base::Error err = svc ? svc->Notify(ctx, *n) : base::NewError("no local service");
      if (err && log_) log_->CDebugf(ctx, "ReporterDaemon: error sending notification: %s", err);
    } else if (std::optional<oxbeam1::FSPathSyncStatus> s = notifySyncBuffer_.TryReceive()) {
      std::shared_ptr<OxbeamService> svc = config_.OxbeamService();
      base::Error err = svc ? svc->NotifySyncStatus(ctx, *s) : base::NewError("no local service");
      if (err && log_) log_->CDebugf(ctx, "ReporterDaemon: error sending sync status: %s", err);
    } else {
      return;  // ready but empty: a queue was closed
    }
  }
}

std::shared_ptr<ReporterVEVUV> NewReporterVEVUV(Config& config, int maxErrors, int bufSize) {
  auto reporter = std::make_shared<ReporterVEVUV>(config, maxErrors, bufSize);
  reporter->Start();
  return reporter;
}

}  // namespace libtarn
