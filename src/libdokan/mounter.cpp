#include "libdokan/mounter.h"

#include <thread>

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
  for (int delay = kFirstDelay;; delay *= 2) {
    base::Result<dokan::MountHandle> h = dokan::Mount(options_.DokanConfig);
    c_.reset();
    if (h.ok()) c_.emplace(std::move(h).value());
    if (h.ok() || delay > kLastDelay) return h.error();
    log_->Errorf("Failed to mount dokan filesystem (i=%d): %v", delay, h.error());
    sleep_(kDelayUnit * delay);
    if (options_.ForceMount) {
      (void)dokan::Unmount(options_.DokanConfig.Path);  // whatever is there, if anything
      sleep_(kDelayUnit * delay);
    }
  }
}

base::Error mounter::Unmount() {
  if (!c_) return base::NewError("DokanRemoveMountPoint failed!");
  return c_->Close();
}

}  // namespace libdokan
