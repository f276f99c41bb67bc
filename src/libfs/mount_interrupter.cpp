/*
 * Pairs one lock with a stored unmount function, so a mount attempt and Done never overlap.
 */
#include "libfs/mount_interrupter.h"

#include "base/context.h"

namespace libfs {

base::Error MountInterrupter::MountAndSetUnmount(std::shared_ptr<Mounter> mounter) {
  log_->Debug("Starting to mount the filesystem");
  std::lock_guard lock(mu_);
  if (finished_) return base::NewError("MountInterrupter already done");
  if (base::Error err = mounter->Mount()) {
    log_->Errorf("Mounting the filesystem failed: %v", err);
    return err;
  }
  fun_ = [mounter = std::move(mounter)] { return mounter->Unmount(); };
  log_->Info("Mounting the filesystem was a success");
  return {};
}

void MountInterrupter::Done() {
  std::lock_guard lock(mu_);
  if (finished_) return;
  // Set before the unmount runs, so a failed one is not tried again.
  finished_ = true;
  if (fun_) {
    if (base::Error err = fun_()) log_->Errorf("Mount interrupter callback failed: %v", err);
  }
  // Comes after the unmount, so Wait does not return while it is still running.
  done_.Set();
}

base::Error MountInterrupter::Wait(const base::Context& ctx) const { return done_.Wait(ctx); }

}  // namespace libfs
