/*
 * Keeps reported errors in a vector that serves as a ring when a limit is set and grows freely
 * otherwise. currErrorIndex_ is the newest entry's slot, -1 before the first report, and
 * filledOnce_ tells the reader whether older entries follow that slot.
 */
#include "libtarn/reporter/reporter_simple.h"

#include <execinfo.h>

#include "base/clock.h"

namespace libtarn {
namespace {

constexpr int kMaxStackDepth = 20;

std::vector<void*> CallerStack() {
  void* frames[kMaxStackDepth + 2];
  int n = ::backtrace(frames, kMaxStackDepth + 2);
  // Leave out this function and ReportErr.
  int skip = n > 2 ? 2 : 0;
  // With the full 22 frames this keeps frames 2 to 21, exactly 20. With two or fewer, nothing is
  // skipped.
  return std::vector<void*>(frames + skip, frames + std::min(n, skip + kMaxStackDepth));
}

}  // namespace

ReporterSimple::ReporterSimple(std::shared_ptr<base::Clock> clock, int maxErrors)
    : clock_(std::move(clock)), maxErrors_(maxErrors) {
  if (maxErrors_ > 0) errors_.resize(static_cast<size_t>(maxErrors_));
}

void ReporterSimple::ReportErr(const base::Context&, const oxbeam1::CanonicalTlfName&, tlf::Type, ErrorModeType,
                               const base::Error& err) {
  ReportedError rec{clock_ ? clock_->Now() : base::Time::SystemNow(), err, CallerStack()};
  base::WriteGuard guard(lock_);
  ++currErrorIndex_;
  // Without a limit the index stays at size minus one and filledOnce_ stays false, so
  // AllKnownErrors returns the whole vector.
  if (maxErrors_ < 1) {
    errors_.push_back(std::move(rec));
    return;
  }
  // With a limit of 3, the fourth error wraps to slot 0 and replaces the oldest.
  if (currErrorIndex_ >= maxErrors_) {
    currErrorIndex_ = 0;
    filledOnce_ = true;
  }
  errors_[static_cast<size_t>(currErrorIndex_)] = std::move(rec);
}

std::vector<ReportedError> ReporterSimple::AllKnownErrors() {
  base::ReadGuard guard(lock_);
  if (!filledOnce_) return std::vector<ReportedError>(errors_.begin(), errors_.begin() + (currErrorIndex_ + 1));
  // Once wrapped, the oldest entry sits just after the newest: with 3 slots and the index at 0,
  // the order is 1, 2, 0.
  std::vector<ReportedError> out(errors_.begin() + (currErrorIndex_ + 1), errors_.end());
  out.insert(out.end(), errors_.begin(), errors_.begin() + (currErrorIndex_ + 1));
  return out;
}

}  // namespace libtarn
