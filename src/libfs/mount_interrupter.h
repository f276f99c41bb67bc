// MountInterrupter ties a mount to the process's interrupt: once mounting
// succeeded it remembers how to unmount, and the first Done runs that unmount
// exactly once and lets Wait return. Safe to use from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "logger/logger.h"

namespace libfs {

class Mounter {
 public:
  virtual ~Mounter() = default;
  virtual base::Error Mount() = 0;
  virtual base::Error Unmount() = 0;
};

class MountInterrupter {
 public:
  explicit MountInterrupter(std::shared_ptr<logger::Logger> log) : log_(std::move(log)) {}
  MountInterrupter(const MountInterrupter&) = delete;
  MountInterrupter& operator=(const MountInterrupter&) = delete;

  // Mounts under the interrupter's lock, so that an interrupt during the
  // attempt waits for it and then unmounts. Refused once Done has run. The
  // interrupter keeps the mounter: the interrupt may come after the caller
  // stopped waiting on the mount (a drive unmounted from outside).
  base::Error MountAndSetUnmount(std::shared_ptr<Mounter> mounter);
  // Runs the remembered unmount, once, and lets Wait return.
  void Done();
  // Returns once Done has run, or with the context's error.
  base::Error Wait(const base::Context& ctx) const;

 private:
  std::mutex mu_;
  bool finished_ = false;  // the run-once guard, under mu_
  base::Event done_;
  std::function<base::Error()> fun_;
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace libfs
