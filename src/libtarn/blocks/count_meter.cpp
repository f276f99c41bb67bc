/*
 * Keeps sixteen one-minute buckets with the current minute in front, plus a running total. Marks
 * add to the front bucket, a timer shifts the buckets and re-arms itself, and the rates are sums
 * over the first buckets. mtx_ guards the figures, while timer_mu_ guards the timer against a
 * concurrent Shutdown.
 */
#include "libtarn/blocks/count_meter.h"

#include "base/fatal.h"

namespace libtarn {

void MeterSnapshot::Mark(int64_t) { base::Fatal("Mark called on a MeterSnapshot"); }

std::shared_ptr<const Meter> MeterSnapshot::Snapshot() const { return std::make_shared<MeterSnapshot>(*this); }

std::shared_ptr<CountMeter> CountMeter::NewCountMeter(base::Clock& clock) {
  std::shared_ptr<CountMeter> m(new CountMeter(clock));
  // Arm uses weak_from_this, which works only once a shared_ptr owns the meter, so the constructor
  // cannot do this.
  m->Arm();
  return m;
}

CountMeter::~CountMeter() { (void)Shutdown(); }

void CountMeter::Arm() {
  std::lock_guard lock(timer_mu_);
  // Stops the chain when Shutdown ran between a tick and its re-arming.
  if (shutdownCh_.IsSet()) return;
  std::weak_ptr<CountMeter> weak = weak_from_this();
  timer_ = clock_.AfterFunc(kTick, [weak] {
    if (std::shared_ptr<CountMeter> self = weak.lock()) {
      self->tick();
      self->Arm();
    }
  });
}

base::Event CountMeter::Shutdown() {
  std::lock_guard lock(timer_mu_);
  if (shutdownCh_.Set() && timer_) (void)timer_->Stop();
  return shutdownCh_;
}

void CountMeter::tick() {
  std::unique_lock lock(mtx_);
  // Goes from the oldest bucket down, so that no value is overwritten before it has moved; the
  // oldest falls out.
  for (size_t i = counters_.size() - 1; i > 0; --i) counters_[i] = counters_[i - 1];
  counters_[0] = 0;
}

void CountMeter::Mark(int64_t n) {
  std::unique_lock lock(mtx_);
  counters_[0] += n;
  overall_ += n;
}

// The caller holds mtx_, and n must not exceed the 16 buckets. The current, unfinished minute is
// included.
int64_t CountMeter::rateN(int n) const {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += counters_[i];
  return sum;
}

int64_t CountMeter::Count() const {
  std::shared_lock lock(mtx_);
  return overall_;
}

double CountMeter::Rate1() const {
  std::shared_lock lock(mtx_);
  return static_cast<double>(counters_[0]);
}

double CountMeter::Rate5() const {
  std::shared_lock lock(mtx_);
  return static_cast<double>(rateN(5));
}

double CountMeter::Rate15() const {
  std::shared_lock lock(mtx_);
  return static_cast<double>(rateN(15));
}

double CountMeter::RateMean() const {
  std::shared_lock lock(mtx_);
  // The total itself, not divided by any time.
  return static_cast<double>(overall_);
}

std::shared_ptr<const Meter> CountMeter::Snapshot() const {
  std::shared_lock lock(mtx_);
  return std::make_shared<MeterSnapshot>(overall_, static_cast<double>(counters_[0]), static_cast<double>(rateN(5)),
                                         static_cast<double>(rateN(15)), static_cast<double>(overall_));
}

}  // namespace libtarn
