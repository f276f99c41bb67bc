// A local metadata server that forwards every call to another one, except
// that a test's fault hook may fail a put before it arrives. Copies (other
// devices' clients of the same data) share the hook.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "libtarn/mdserver/md_server.h"

namespace libtarn::testing {

// Wraps a server so that tests can make puts fail while all else behaves as the inner server does.
// SetFault stores a hook in a small shared block, and Put reads it from there and runs it before
// forwarding. copy wraps a copy of the inner server around the same block, so a fault set through
// one wrapper reaches the whole family, whichever was made first. The block has its own mutex, as
// clients may put on different threads.
class FaultyMDServer : public mdServerLocal {
 public:
  // Called before each put; an error fails the put unforwarded.
  using FaultHook = std::function<base::Error(const base::Context&)>;

  // Starts with an empty hook of its own, so puts are forwarded until SetFault is called. Two
  // wrappers built this way do not share faults, even around one inner server; only copy links
  // them.
  explicit FaultyMDServer(std::shared_ptr<mdServerLocal> inner)
      : FaultyMDServer(std::move(inner), std::make_shared<Hook>()) {}

  // Takes effect for puts that read the hook after this returns; a put that has already fetched
  // the old hook still runs it. An empty function removes the fault.
  void SetFault(FaultHook hook) {
    std::lock_guard lock(hook_->mu);
    hook_->fn = std::move(hook);
  }

  void CancelRegistration(const base::Context& ctx, const tlf::ID& id) override { inner_->CancelRegistration(ctx, id); }
  base::ErrorHandOff CheckForRekeys(const base::Context& ctx) override { return inner_->CheckForRekeys(ctx); }
  void CheckReachability(const base::Context& ctx) override { inner_->CheckReachability(ctx); }
  void DisableRekeyUpdatesForTesting() override { inner_->DisableRekeyUpdatesForTesting(); }
  void FastForwardBackoff() override { inner_->FastForwardBackoff(); }
  base::Result<MDServerHead> GetForHandle(const base::Context& ctx, const tlf::Handle& handle,
                                          MergeStatus mStatus) override {
    return inner_->GetForHandle(ctx, handle, mStatus);
  }
  // Reads bypass the hook, so after a faulted put this still shows the inner server's state
  // without that revision.
  base::Result<RootMetadataSignedPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                                MergeStatus mStatus) override {
    return inner_->GetForTLF(ctx, id, bid, mStatus);
  }
  base::Result<KeyBundles> GetKeyBundles(const base::Context& ctx, const tlf::ID& id,
                                         const TLFWriterKeyBundleID& wkbID,
                                         const TLFReaderKeyBundleID& rkbID) override {
    return inner_->GetKeyBundles(ctx, id, wkbID, rkbID);
  }
  base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) override {
    return inner_->GetLatestHandleForTLF(ctx, id);
  }
  base::Result<std::vector<RootMetadataSignedPtr>> GetRange(const base::Context& ctx, const tlf::ID& id,
                                                            const BranchID& bid, MergeStatus mStatus,
                                                            tarnmd::Revision start, tarnmd::Revision stop) override {
    return inner_->GetRange(ctx, id, bid, mStatus, start, stop);
  }
  bool IsConnected() override { return inner_->IsConnected(); }
  ServerTimeOffset OffsetFromServerTime() override { return inner_->OffsetFromServerTime(); }
  base::Error PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) override {
    return inner_->PruneBranch(ctx, id, bid);
  }
  base::Error Put(const base::Context& ctx, const RootMetadataSigned& md,
                  std::shared_ptr<const ExtraMetadata> extra) override {
    // The hook is copied under the lock and run outside it, so it may call SetFault itself, or
    // block without holding up other clients. For example, a hook that calls SetFault with an
    // empty function and then returns an error fails this one put, and the next put is forwarded.
    // Puts on several threads can run the hook at the same time, so whatever it captures must
    // allow for that.
    FaultHook hook;
    {
      std::lock_guard lock(hook_->mu);
      hook = hook_->fn;
    }
    if (hook) {
      // Returning here means the inner server never sees the put, so the caller may retry the same
      // revision as if it had not been sent.
      if (base::Error err = hook(ctx)) return err;
    }
    return inner_->Put(ctx, md, std::move(extra));
  }
  void RefreshAuthToken(const base::Context& ctx) override { inner_->RefreshAuthToken(ctx); }
  base::Result<base::ErrorHandOff> RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                     tarnmd::Revision currHead) override {
    return inner_->RegisterForUpdate(ctx, id, currHead);
  }
  // Leaves the hook in place, since other copies may still be using it.
  void Shutdown() override { inner_->Shutdown(); }
  base::Result<bool> TruncateLock(const base::Context& ctx, const tlf::ID& id) override {
    return inner_->TruncateLock(ctx, id);
  }
  base::Result<bool> TruncateUnlock(const base::Context& ctx, const tlf::ID& id) override {
    return inner_->TruncateUnlock(ctx, id);
  }

  base::Error addNewAssertionForTest(const oxbeam1::UID& uid, const oxbeam1::SocialAssertion& assertion) override {
    return inner_->addNewAssertionForTest(uid, assertion);
  }
  std::shared_ptr<mdServerLocal> copy(std::shared_ptr<const mdServerLocalConfig> config) override {
    // Passes this wrapper's own hook block on instead of making a new one. The constructor used is
    // private, which std::make_shared could not call, hence the plain new.
    return std::shared_ptr<FaultyMDServer>(new FaultyMDServer(inner_->copy(std::move(config)), hook_));
  }
  base::Result<tarnmd::Revision> getCurrentMergedHeadRevision(const base::Context& ctx, const tlf::ID& id) override {
    return inner_->getCurrentMergedHeadRevision(ctx, id);
  }
  bool isShutdown() override { return inner_->isShutdown(); }

 private:
  // Held by shared pointer so that it lives as long as any wrapper in the family, even once the
  // first is gone.
  struct Hook {
    std::mutex mu;
    FaultHook fn;  // under mu
  };
  FaultyMDServer(std::shared_ptr<mdServerLocal> inner, std::shared_ptr<Hook> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}

  // The pointer is fixed at construction, so forwarding calls read it without a lock; any locking
  // of the data behind it is the inner server's.
  const std::shared_ptr<mdServerLocal> inner_;
  const std::shared_ptr<Hook> hook_;
};

}  // namespace libtarn::testing
