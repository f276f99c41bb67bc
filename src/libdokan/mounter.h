// mounter: the drive's Mounter. Mount retries a failing mount five times with
// doubling pauses (0.8 s up to 12.8 s); in force mode each pause is taken
// twice, around the removal of whatever is mounted at the path. A mount point
// that something occupies is no case for retries: the stale mount of an
// earlier run that died is removed and the mount tried again at once, and
// anything else ends Mount with a MountPointInUseError. The handle of the
// successful attempt is kept for Unmount and for waiting on the loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/duration.h"
#include "dokan/mount.h"
#include "libdokan/start_options.h"
#include "libfs/mount_interrupter.h"
#include "logger/logger.h"

namespace libdokan {

using Sleeper = std::function<void(base::Duration)>;

class mounter : public libfs::Mounter {
 public:
  mounter(StartOptions options, std::shared_ptr<logger::Logger> log, Sleeper sleep);

  base::Error Mount() override;
  base::Error Unmount() override;

  // The running mount, once an attempt succeeded.
  dokan::MountHandle* handle() { return c_ ? &*c_ : nullptr; }

 private:
  // After a failed attempt: true when the mount point held the stale mount
  // of a dead run, now removed; an error when something else occupies it;
  // false when nothing is mounted there. A second stale mount in one Mount
  // is not removed again.
  base::Result<bool> clearMountPoint(bool cleared_before);

  StartOptions options_;
  std::optional<dokan::MountHandle> c_;
  std::shared_ptr<logger::Logger> log_;
  Sleeper sleep_;
};

}  // namespace libdokan
