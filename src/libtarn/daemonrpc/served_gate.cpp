/*
 * Forwards the service's incoming calls to an OxbeamServiceBase while the gate is open, and
 * refuses them once it is closed. Each method goes through pass, which counts the call in and out
 * under mu_. Close first stops new calls, then waits for the count to reach zero before it gives
 * up the base. It must therefore not be called from within a forwarded call, which would wait for
 * itself.
 */
#include "libtarn/daemonrpc/served_gate.h"

namespace libtarn {
namespace {

base::Error closedError() { return base::NewError("the service client has shut down"); }

}  // namespace

void servedGate::Close() {
  // Declared before the lock so that the gate's reference is dropped after mu_ is released; the
  // base's destructor then never runs under the mutex.
  std::shared_ptr<OxbeamServiceBase> base;
  std::unique_lock lock(mu_);
  // Set before the wait, so the count can only fall from here on. The wait releases mu_, which
  // lets running calls count themselves out. A second Close finds an empty base_ and does nothing
  // more.
  closed_ = true;
  idle_.wait(lock, [&] { return active_ == 0; });
  // The transport keeps the gate as long as it lives; the base, with the
  // connection it holds, goes with the client.
  base.swap(base_);
  lock.unlock();
}

template <typename R, typename F>
R servedGate::pass(F call) {
  std::shared_ptr<OxbeamServiceBase> base;
  {
    std::lock_guard lock(mu_);
    if (closed_) return R(closedError());
    base = base_;
    // Counted under the same lock as the closed_ test; otherwise Close could see zero between the
    // two and return with this call still to run.
    ++active_;
  }
  R out = call(*base);
  std::lock_guard lock(mu_);
  // With two calls running, the first to end leaves 1 and wakes nobody; the second reaches 0 and
  // wakes Close.
  if (--active_ == 0) idle_.notify_all();
  return out;
}

base::Error servedGate::LoggedIn(const base::Context& ctx, const std::string& username) {
  // R has to be named because it cannot be deduced from the arguments. Capturing by reference
  // works as pass runs the lambda before it returns.
  return pass<base::Error>([&](OxbeamServiceBase& b) { return b.LoggedIn(ctx, username); });
}
base::Error servedGate::LoggedOut(const base::Context& ctx) {
  return pass<base::Error>([&](OxbeamServiceBase& b) { return b.LoggedOut(ctx); });
}
base::Error servedGate::ClientOutOfDate(const base::Context& ctx, const oxbeam1::ClientOutOfDateArg& arg) {
  return pass<base::Error>([&](OxbeamServiceBase& b) { return b.ClientOutOfDate(ctx, arg); });
}
base::Error servedGate::KeyfamilyChanged(const base::Context& ctx, const oxbeam1::UID& uid) {
  return pass<base::Error>([&](OxbeamServiceBase& b) { return b.KeyfamilyChanged(ctx, uid); });
}
base::Error servedGate::PaperKeyCached(const base::Context& ctx, const oxbeam1::PaperKeyCachedArg& arg) {
  return pass<base::Error>([&](OxbeamServiceBase& b) { return b.PaperKeyCached(ctx, arg); });
}
base::Error servedGate::TeamChanged(const base::Context& ctx, const oxbeam1::TeamChangedArg& arg) {
  return pass<base::Error>([&](OxbeamServiceBase& b) { return b.TeamChanged(ctx, arg); });
}
base::Error servedGate::FSEditListRequest(const base::Context& ctx, const oxbeam1::FSEditListRequest& req) {
  return pass<base::Error>([&](OxbeamServiceBase& b) { return b.FSEditListRequest(ctx, req); });
}
base::Error servedGate::FSSyncStatusRequest(const base::Context& ctx, const oxbeam1::FSSyncStatusRequest& req) {
  return pass<base::Error>([&](OxbeamServiceBase& b) { return b.FSSyncStatusRequest(ctx, req); });
}
base::Result<oxbeam1::GetTLFCryptKeysRes> servedGate::GetTLFCryptKeys(const base::Context& ctx,
                                                                      const oxbeam1::TLFQuery& query) {
  return pass<base::Result<oxbeam1::GetTLFCryptKeysRes>>(
      [&](OxbeamServiceBase& b) { return b.GetTLFCryptKeys(ctx, query); });
}
base::Result<oxbeam1::CanonicalTLFNameAndIDWithBreaks> servedGate::GetPublicCanonicalTLFNameAndID(
    const base::Context& ctx, const oxbeam1::TLFQuery& query) {
  return pass<base::Result<oxbeam1::CanonicalTLFNameAndIDWithBreaks>>(
      [&](OxbeamServiceBase& b) { return b.GetPublicCanonicalTLFNameAndID(ctx, query); });
}
base::Result<oxbeam1::Reachability> servedGate::CheckReachability(const base::Context& ctx) {
  return pass<base::Result<oxbeam1::Reachability>>([&](OxbeamServiceBase& b) { return b.CheckReachability(ctx); });
}
base::Error servedGate::ReachabilityChanged(const base::Context& ctx, const oxbeam1::Reachability& reachability) {
  return pass<base::Error>([&](OxbeamServiceBase& b) { return b.ReachabilityChanged(ctx, reachability); });
}
base::Result<oxbeam1::Reachability> servedGate::StartReachability(const base::Context& ctx) {
  return pass<base::Result<oxbeam1::Reachability>>([&](OxbeamServiceBase& b) { return b.StartReachability(ctx); });
}

}  // namespace libtarn
