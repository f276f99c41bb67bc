// Update registrations, the served update protocol and the rekey checks of
// MDServerRemote.
#include <array>

#include "base/fatal.h"
#include "libtarn/context/request_id.h"
#include "libtarn/context/shared_executor.h"
#include "libtarn/errors/errors.h"
#include "libtarn/remote/mdserver_remote.h"
#include "tarncrypto/rand_read.h"

namespace libtarn {

// Keeps folder update registrations with the metadata server and schedules the checks for folders
// that need a rekey. RegisterForUpdate files a hand-off in observers_ under observerMu_; a served
// MetadataUpdate, CancelRegistration or cancelObservers later fulfils it. An entry without a
// hand-off marks a canceled registration that still counts as outstanding at the server. The rekey
// timer pushes ticks to backgroundRekeyChecker, which asks the server while connected and arms the
// timer again. CheckForRekeys runs one delayed check on the shared executor.
base::Duration rekeyDelayForByte(uint8_t b) {
  constexpr int64_t kStepNanos = 14'117'647'058;  // 3600 s / 255, cut to whole nanoseconds
  // Byte 0 gives 1800 s, 128 about 3607 s and 255 a fraction of a microsecond under 5400 s.
  return base::kSecond * 1800 + base::Duration(kStepNanos * b);
}

base::Duration MDServerRemote::nextRekeyTime() {
  std::array<uint8_t, 1> b{};
  if (base::Error err = tarncrypto::RandRead(b)) base::Fatal("nextRekeyTime: Random source broken!");
  return rekeyDelayForByte(b[0]);
}

void MDServerRemote::resetRekeyTimer() {
  const base::Duration delay = nextRekeyTime();
  std::lock_guard lock(rekeyMu_);
  // The old timer is stopped before its slot is overwritten, so every reset starts a full new
  // delay.
  if (rekeyTimer_) rekeyTimer_->Stop();
  rekeyTimer_ = clock_->AfterFunc(delay, [this] { rekeyTicks_.Push(true); });
}

void MDServerRemote::stopRekeyTimer() {
  std::lock_guard lock(rekeyMu_);
  if (rekeyTimer_) rekeyTimer_->Stop();
}

base::Error MDServerRemote::doCommand(const base::Context& ctx, std::string_view name,
                                      const std::function<base::Error(oxbeam1::MetadataClient&)>& command) {
  std::shared_ptr<rpc::Connection> conn = getConn();
  if (!conn) return MDServerDisconnected();
  return conn->DoCommand(ctx, name, [&](rpc::GenericClient& client) {
    // The shared_ptr has an empty owner and never deletes the client, so md must not outlive this
    // callback.
    oxbeam1::MetadataClient md(std::shared_ptr<rpc::GenericClient>(std::shared_ptr<void>(), &client));
    return command(md);
  });
}

base::Result<base::ErrorHandOff> MDServerRemote::RegisterForUpdate(const base::Context& parent, const tlf::ID& id,
                                                                   tarnmd::Revision currHead) {
  const base::Context ctx = rpc::WithFireNow(parent);
  oxbeam1::RegisterForUpdatesArg arg;
  arg.FolderID = id.String();
  arg.CurrRevision = tarnmd::Number(currHead);
  std::optional<base::ErrorHandOff> result;
  base::Error err = doCommand(ctx, "register", [&](oxbeam1::MetadataClient& client) -> base::Error {
    std::shared_ptr<rpc::Connection> conn = getConn();
    std::shared_ptr<rpc::Server> server = conn ? conn->GetServer() : nullptr;
    if (!server) return MDServerDisconnected();
    // The update protocol is registered before the server runs, so an update can be served as soon
    // as it arrives.
    TARN_RETURN_IF_ERROR(registerUpdateProtocol(*server));
    (void)server->Run();
    base::ErrorHandOff c;
    bool outstanding = false;
    {
      std::lock_guard lock(observerMu_);
      auto it = observers_.find(id);
      // A hand-off in the entry means an earlier registration is still waiting; it must be
      // fulfilled or canceled before the folder is registered again.
      if (it != observers_.end() && it->second.has_value()) {
        base::Fatal(base::Format("Attempted double-registration for folder: %s", id.String()));
      }
      outstanding = it != observers_.end();
      // Filed before the server is asked, so an update that overtakes the reply still finds its
      // observer.
      observers_[id] = c;
    }
    result = c;
    // After a cancel the earlier server registration still stands, so the new hand-off takes it
    // over without another call.
    if (outstanding) return {};
    if (base::Error err = client.RegisterForUpdates(ctx, arg)) {
      std::lock_guard lock(observerMu_);
      auto it = observers_.find(id);
      // The lock was free during the call, so the entry may by now belong to another registration.
      // Comparing the Ready() events removes it only if it is still this one.
      if (it != observers_.end() && it->second.has_value() && it->second->Ready() == c.Ready()) observers_.erase(it);
      result.reset();
      return err;
    }
    return {};
  });
  if (err) return err;
  if (!result) return base::NewError("RegisterForUpdate: no registration");
  return *result;
}

// Fails the waiting hand-off but keeps an empty entry, which tells the next RegisterForUpdate that
// the server need not be asked again. Unknown or already canceled folders are left as they are.
void MDServerRemote::CancelRegistration(const base::Context&, const tlf::ID& id) {
  std::lock_guard lock(observerMu_);
  auto it = observers_.find(id);
  if (it == observers_.end()) return;
  if (it->second.has_value()) {
    it->second->Put(base::NewError("Registration canceled"));
    it->second.reset();
  }
}

// A registration serves one update: the entry goes away, and the next RegisterForUpdate asks the
// server again. A canceled entry is dropped without a signal, and an unknown folder is not an
// error.
base::Error MDServerRemote::MetadataUpdate(const base::Context&, const oxbeam1::MetadataUpdateArg& arg) {
  TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(arg.FolderID));
  std::lock_guard lock(observerMu_);
  auto it = observers_.find(id);
  if (it == observers_.end()) return {};
  if (it->second.has_value()) it->second->Put(std::monostate());
  observers_.erase(it);
  return {};
}

void MDServerRemote::cancelObservers() {
  std::lock_guard lock(observerMu_);
  for (auto& [id, c] : observers_) {
    if (c.has_value()) c->Put(MDServerDisconnected());
  }
  // Canceled entries go too, so every later registration is sent to the server anew.
  observers_.clear();
}

base::Error MDServerRemote::FolderNeedsRekey(const base::Context& ctx, const oxbeam1::FolderNeedsRekeyArg& arg) {
  TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(arg.FolderID));
  log_->CDebugf(ctx, "MDServerRemote: folder needs rekey: %s", id);
  if (squelchRekey_.load()) {
    log_->CDebugf(ctx, "MDServerRemote: rekey updates squelched for testing");
    return {};
  }
  config_->EnqueueRekey(id);
  // Restarting the delay pushes the next periodic check back after each served request.
  resetRekeyTimer();
  return {};
}

base::Error MDServerRemote::FoldersNeedRekey(const base::Context& ctx,
                                             const base::List<oxbeam1::RekeyRequest>& requests) {
  if (squelchRekey_.load()) {
    log_->CDebugf(ctx, "MDServerRemote: rekey updates squelched for testing");
    return {};
  }
  for (const oxbeam1::RekeyRequest& req : requests) {
    // An ID that does not parse ends the call with its error; folders before it stay queued.
    TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(req.FolderID));
    log_->CDebugf(ctx, "MDServerRemote: folder needs rekey: %s", id);
    config_->EnqueueRekey(id);
  }
  resetRekeyTimer();
  return {};
}

// Asks on behalf of the current session's crypt key. Only success or an error comes back here;
// folders enter the rekey queue through FolderNeedsRekey and FoldersNeedRekey. Without a session
// the server is not asked.
base::Error MDServerRemote::getFoldersForRekey(const base::Context& ctx, oxbeam1::MetadataClient& client) {
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_->currentSessionGetter()->GetCurrentSession(ctx));
  return client.GetFoldersForRekey(ctx, session.CryptPublicKey.KID());
}

void MDServerRemote::backgroundRekeyChecker(const base::Context& ctx) {
  for (;;) {
    // Receive failing, as when ctx ends, is the only way out of the loop.
    if (!rekeyTicks_.Receive(ctx).ok()) return;
    if (IsConnected()) {
      const base::Context checkCtx = CtxWithRandomIDReplayable(ctx, CtxMDSRTagKey, "MDSRID", log_.get());
      log_->CDebugf(checkCtx, "Checking for rekey folders");
      base::Error err = doCommand(checkCtx, "getFoldersForRekey", [&](oxbeam1::MetadataClient& client) {
        return getFoldersForRekey(checkCtx, client);
      });
      if (err) log_->CWarningf(checkCtx, "MDServerRemote: getFoldersForRekey failed with %v", err);
    }
    // Each timer yields one tick, so it is armed again even when the check failed or was skipped
    // for lack of a connection.
    resetRekeyTimer();
  }
}

base::ErrorHandOff MDServerRemote::CheckForRekeys(const base::Context& ctx) {
  base::ErrorHandOff c;
  if (singleOp()) {
    c.Put(std::monostate());
    return c;
  }
  std::lock_guard lock(checksMu_);
  const uint64_t id = nextCheck_++;
  // A pending check holds only a weak reference and so does not keep the client alive; if the
  // client is gone, the waiter gets a disconnect error.
  std::weak_ptr<MDServerRemote> weak = weak_from_this();
  auto run = [weak, ctx, c, id] {
    auto self = weak.lock();
    if (!self) {
      c.Put(MDServerDisconnected());
      return;
    }
    // Drops the timer first, so PendingRekeyChecks no longer counts a check that has started.
    self->forgetRekeyCheck(id);
    self->log_->CInfof(ctx, "CheckForRekeys: checking for rekeys");
    if (base::Error err = ctx.Err()) {
      c.Put(err);
      return;
    }
    base::Error err = self->doCommand(ctx, "getFoldersForRekey", [&](oxbeam1::MetadataClient& client) {
      return self->getFoldersForRekey(ctx, client);
    });
    if (err) self->log_->CDebugf(ctx, "getFoldersForRekey failed during CheckForRekeys: %v", err);
    // Armed before the hand-off is fulfilled, so whoever waits on it finds the timer already
    // restarted.
    self->resetRekeyTimer();
    if (err) {
      c.Put(err);
    } else {
      c.Put(std::monostate());
    }
  };
  // Under the lock, so that the check, which forgets its timer, cannot run
  // before the timer is kept.
  checks_.emplace(id, clock_->AfterFunc(kCheckForRekeysDelay, [run, c] {
    // The timer callback only submits the work, because the check makes a server call and destroys
    // this very timer. A refused submit must still fulfil the hand-off, or its waiter would hang.
    if (!SharedExecutor().Submit(run)) c.Put(MDServerDisconnected());
  }));
  return c;
}

void MDServerRemote::forgetRekeyCheck(uint64_t id) {
  std::lock_guard lock(checksMu_);
  checks_.erase(id);
}

size_t MDServerRemote::PendingRekeyChecks() {
  std::lock_guard lock(checksMu_);
  return checks_.size();
}

void MDServerRemote::DisableRekeyUpdatesForTesting() {
  // The flag is set first, so an update served after the stop does not arm the timer again.
  squelchRekey_.store(true);
  stopRekeyTimer();
}

}  // namespace libtarn
