#include "libob/syncer/syncer.h"

#include <mutex>

#include "libob/errors/general_errors.h"
#include "libob/globals/global_context.h"
#include "libob/util/trace.h"

namespace libob {

namespace {

constexpr int kNotConnected = 1;

// Lockable over a Syncer, for std::lock_guard.
struct SyncerLock {
  Syncer& s;
  void lock() { s.Lock(); }
  void unlock() { s.Unlock(); }
};

}  // namespace

namespace {

base::Error runLocked(Syncer& s, const oxbeam1::UID& uid, bool loggedIn, SessionReader* session) {
  logger::Logger& log = *s.G().GetLog();
  TARN_RETURN_IF_ERROR(s.loadFromStorage(uid));
  std::shared_ptr<ConnectivityMonitor> monitor = s.G().GetConnectivityMonitor();
  if (monitor != nullptr && monitor->IsConnected(base::Context::Background()) == kNotConnected) {
    log.Debug("| not connected, won't sync with server");
    return {};
  }
  if (s.needsLogin() && !loggedIn) {
    log.Debug("| Won't sync with server since we're not logged in");
    return {};
  }
  TARN_RETURN_IF_ERROR(s.syncFromServer(uid, session));
  return s.store(uid);
}

}  // namespace

base::Error RunSyncer(Syncer& s, const oxbeam1::UID& uid, bool loggedIn, SessionReader* session) {
  if (uid.IsNil()) return NotFoundError("No UID given to syncer");
  SyncerLock lockable{s};
  std::lock_guard lock(lockable);
  logger::Logger& log = *s.G().GetLog();
  log.Debug("+ Syncer.Load(%s)", uid.String());
  base::Error err = runLocked(s, uid, loggedIn, session);
  log.Debug("- Syncer.Load(%s) -> %s", uid.String(), ErrToOk(err));
  return err;
}

}  // namespace libob
