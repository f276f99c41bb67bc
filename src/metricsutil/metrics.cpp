/*
 * Turns marked events into rates and timed durations into summary statistics, and hands out both
 * kinds of metric by name. A meter has no thread of its own: Mark and Snapshot first run
 * tickLocked, which catches up on the whole steps that have passed on the clock. A timer marks its
 * own meter and keeps a bounded set of samples, which its Snapshot copies under the lock and
 * passes to Spread outside it. The registry's lock guards just its maps, while each metric locks
 * its own state.
 */
#include "metricsutil/metrics.h"

#include <algorithm>
#include <cmath>

namespace metricsutil {

namespace {

constexpr base::Duration kTick = base::kSecond * 5;
constexpr double kMinutes[3] = {1, 5, 15};
// After this many idle steps every average is 0 to print precision.
constexpr int64_t kMaxTicks = 15 * 12 * 100;

// The spread of the samples: moments over all of them, percentiles
// interpolated between the sorted neighbours.
void Spread(std::vector<int64_t> v, Distribution& d) {
  // Leaves d as it came, so a timer without updates shows zeros, and keeps the size out of the
  // divisions below.
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (int64_t x : v) sum += static_cast<double>(x);
  const double mean = sum / static_cast<double>(v.size());
  double sq = 0;
  for (int64_t x : v) sq += (static_cast<double>(x) - mean) * (static_cast<double>(x) - mean);
  // Divides by n, not n - 1: samples 1, 2, 3, 4 have squares summing to 5, so the result is
  // sqrt(1.25), about 1.118.
  d.stdDev = std::sqrt(sq / static_cast<double>(v.size()));
  const double ps[5] = {0.5, 0.75, 0.95, 0.99, 0.999};
  const double n = static_cast<double>(v.size());
  for (size_t i = 0; i < 5; ++i) {
    // A rank counted from 1. For samples 1, 2, 3, 4 the median's rank is 2.5, halfway between 2
    // and 3; the 0.95 rank is 4.75, past the end, and gives the last sample.
    const double pos = ps[i] * (n + 1);
    if (pos < 1) {
      d.percentiles[i] = static_cast<double>(v.front());
    } else if (pos >= n) {
      d.percentiles[i] = static_cast<double>(v.back());
    } else {
      // Here 1 <= pos < n, so both indexes are in range.
      const auto lower = static_cast<double>(v[static_cast<size_t>(pos) - 1]);
      const auto upper = static_cast<double>(v[static_cast<size_t>(pos)]);
      d.percentiles[i] = lower + (pos - std::floor(pos)) * (upper - lower);
    }
  }
}

}  // namespace

// lastTick_ copies start_, which relies on start_ being declared before it in the class.
Meter::Meter(base::Clock& clock) : clock_(clock), start_(clock.Now()), lastTick_(start_) {}

// The caller holds mu_. It is const so that Snapshot can call it, which is why the fields it
// changes are mutable.
void Meter::tickLocked() const {
  const base::Time now = clock_.Now();
  int64_t ticks = (now - lastTick_) / kTick;
  if (ticks <= 0) return;
  // Moves on by whole steps, not to now, so the remainder counts towards the next one: after 12
  // seconds two steps are taken and 2 seconds carry over.
  lastTick_ = lastTick_ + kTick * ticks;
  // Bounds the catch-up loop after a long idle time. A meter that has not ticked yet goes through
  // the loop, since its first step must seed the averages.
  if (ticked_ && ticks > kMaxTicks) {
    for (double& r : rates_) r = 0;
    uncounted_ = 0;
    return;
  }
  for (; ticks > 0; --ticks) {
    // The first step takes all the waiting events and any later ones see none: 60 events and 10
    // seconds give 12 a second, then 0.
    const double instant = static_cast<double>(uncounted_) / kTick.Seconds();
    uncounted_ = 0;
    for (size_t i = 0; i < 3; ++i) {
      const double alpha = 1 - std::exp(-kTick.Seconds() / 60.0 / kMinutes[i]);
      // The first step sets the average outright; starting from 0 would make it climb slowly to
      // the true rate.
      rates_[i] = ticked_ ? rates_[i] + alpha * (instant - rates_[i]) : instant;
    }
    ticked_ = true;
  }
}

// Ticks before adding, so that new events fall into the current step and not into one already
// over.
void Meter::Mark(int64_t n) {
  std::lock_guard lock(mu_);
  tickLocked();
  count_ += n;
  uncounted_ += n;
}

MeterSnapshot Meter::Snapshot() const {
  std::lock_guard lock(mu_);
  tickLocked();
  // The mean rate needs no steps; it is 0 while no time has passed.
  const double elapsed = (clock_.Now() - start_).Seconds();
  return {count_, {rates_[0], rates_[1], rates_[2], elapsed > 0 ? static_cast<double>(count_) / elapsed : 0}};
}

int64_t Meter::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

void Timer::Update(base::Duration d) {
  rate_.Mark();
  std::lock_guard lock(mu_);
  // next_ stays 0 while the vector grows, so the first overwrite, at sample 1029, hits the oldest
  // one.
  if (samples_.size() < kSamples) {
    samples_.push_back(d.Nanoseconds());
  } else {
    samples_[next_] = d.Nanoseconds();
    next_ = (next_ + 1) % kSamples;
  }
  // The count test matters because min_ starts at zero, which no positive duration would beat.
  if (count_ == 0 || d < min_) min_ = d;
  if (count_ == 0 || d > max_) max_ = d;
  ++count_;
  total_ += d;
}

int64_t Timer::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

base::Duration Timer::Total() const {
  std::lock_guard lock(mu_);
  return total_;
}

base::Duration Timer::Min() const {
  std::lock_guard lock(mu_);
  return min_;
}

base::Duration Timer::Max() const {
  std::lock_guard lock(mu_);
  return max_;
}

base::Duration Timer::Mean() const {
  std::lock_guard lock(mu_);
  return count_ == 0 ? base::Duration() : total_ / count_;
}

// Count, minimum, maximum and mean cover all updates; the deviation and percentiles cover just the
// kept samples.
TimerSnapshot Timer::Snapshot() const {
  TimerSnapshot s;
  s.rates = rate_.Snapshot().rates;
  std::vector<int64_t> samples;
  {
    std::lock_guard lock(mu_);
    s.samples.count = count_;
    s.samples.min = min_.Nanoseconds();
    s.samples.max = max_.Nanoseconds();
    s.samples.mean = count_ == 0 ? 0 : static_cast<double>(total_.Nanoseconds()) / static_cast<double>(count_);
    samples = samples_;
  }
  const double mean = s.samples.mean;
  Spread(std::move(samples), s.samples);
  s.samples.mean = mean;
  return s;
}

namespace {

template <typename M>
std::shared_ptr<M> GetOrMake(std::map<std::string, std::shared_ptr<M>>& metrics, const std::string& name,
                             base::Clock& clock) {
  // A reference into the map: a missing name gets an empty pointer here, filled in on the next
  // line. The caller holds the registry's lock.
  std::shared_ptr<M>& slot = metrics[name];
  if (!slot) slot = std::make_shared<M>(clock);
  return slot;
}

}  // namespace

std::shared_ptr<Meter> Registry::GetOrRegisterMeter(const std::string& name) {
  std::lock_guard lock(mu_);
  return GetOrMake(meters_, name, clock_);
}

std::shared_ptr<Timer> Registry::GetOrRegisterTimer(const std::string& name) {
  std::lock_guard lock(mu_);
  return GetOrMake(timers_, name, clock_);
}

// Walks a copy of the map so that fn runs unlocked and may call the registry itself. The shared
// pointers keep the meters alive meanwhile; one registered during the walk is not visited.
void Registry::EachMeter(const std::function<void(const std::string&, const Meter&)>& fn) const {
  std::map<std::string, std::shared_ptr<Meter>> copy;
  {
    std::lock_guard lock(mu_);
    copy = meters_;
  }
  for (const auto& [name, meter] : copy) fn(name, *meter);
}

void Registry::EachTimer(const std::function<void(const std::string&, const Timer&)>& fn) const {
  std::map<std::string, std::shared_ptr<Timer>> copy;
  {
    std::lock_guard lock(mu_);
    copy = timers_;
  }
  for (const auto& [name, timer] : copy) fn(name, *timer);
}

}  // namespace metricsutil
