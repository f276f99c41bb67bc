/*
 * Runs the mount attempts in one loop and decides after each failure whether to clear the path,
 * wait or give up. Each failure goes to clearMountPoint first: its error ends Mount, true repeats
 * the attempt without a pause, and false leads to the pause and retry. The handle in c_ links
 * Mount to Unmount.
 */
#include "libdokan/mounter.h"

#include <thread>

#include "libdokan/mount_point_use.h"

namespace libdokan {
namespace {

constexpr int kFirstDelay = 8;
constexpr int kLastDelay = 128;
constexpr base::Duration kDelayUnit = base::kMillisecond * 100;

}  // namespace

mounter::mounter(StartOptions options, std::shared_ptr<logger::Logger> log, Sleeper sleep)
    : options_(std::move(options)), log_(std::move(log)), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](base::Duration d) { std::this_thread::sleep_for(d.chrono()); };
}

base::Error mounter::Mount() {
  bool cleared = false;
  for (int delay = kFirstDelay;;) {
    base::Result<dokan::MountHandle> h = dokan::Mount(options_.DokanConfig);
    // Drops the handle of an earlier Mount, so handle() is null after a failed attempt.
    c_.reset();
    if (h.ok()) c_.emplace(std::move(h).value());
    if (h.ok()) return {};
    TARN_ASSIGN_OR_RETURN(bool cleared_now, clearMountPoint(cleared));
    if (cleared_now) {
      cleared = true;
      // Skips the pause and the doubling. This happens at most once, since with cleared set
      // clearMountPoint no longer returns true.
      continue;
    }
    // The pauses use 8, 16, 32, 64 and 128, so the sixth failure arrives with 256 and returns.
    if (delay > kLastDelay) return h.error();
    log_->Errorf("Failed to mount dokan filesystem (i=%d): %v", delay, h.error());
    sleep_(kDelayUnit * delay);
    if (options_.ForceMount) {
      (void)dokan::Unmount(options_.DokanConfig.Path);  // whatever is there, if anything
      sleep_(kDelayUnit * delay);
    }
    delay *= 2;
  }
}

base::Result<bool> mounter::clearMountPoint(bool cleared_before) {
  const std::string& path = options_.DokanConfig.Path;
  const MountPointUse use = UseOfMountPoint(path);
  if (use == MountPointUse::kUnmounted) return false;
  // The library removes a dead mount only when it made it.
  if (use == MountPointUse::kDead && !cleared_before && dokan::Unmount(path).ok()) {
    log_->Warning("Removed the stale mount at %s that an earlier run of this program left when it ended "
                   "without unmounting",
                   path);
    return true;
  }
  return base::Error(MountPointInUseError(path, use));
}

base::Error mounter::Unmount() {
  if (!c_) return base::NewError("DokanRemoveMountPoint failed!");
  return c_->Close();
}

}  // namespace libdokan
