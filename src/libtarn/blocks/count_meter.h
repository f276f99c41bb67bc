// CountMeter: counts events in one-minute buckets, so a cache can tell how
// many happened in the last 1, 5 and 15 minutes and in all. The minutes run
// from the meter's creation on its clock; the tick re-arms a timer of that
// clock, so no thread is started. Any task may mark and read it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/clock.h"
#include "base/event.h"

namespace libtarn {

class Meter {
 public:
  virtual ~Meter() = default;

  virtual int64_t Count() const = 0;
  virtual void Mark(int64_t n) = 0;
  // The count of the current minute, not a per-second rate.
  virtual double Rate1() const = 0;
  virtual double Rate15() const = 0;
  virtual double Rate5() const = 0;
  virtual double RateMean() const = 0;
  virtual std::shared_ptr<const Meter> Snapshot() const = 0;
};

// A frozen copy of a meter's figures.
class MeterSnapshot : public Meter {
 public:
  MeterSnapshot(int64_t count, double rate1, double rate5, double rate15, double rateMean)
      : count_(count), rate1_(rate1), rate5_(rate5), rate15_(rate15), rateMean_(rateMean) {}

  int64_t Count() const override { return count_; }
  // A programming error.
  void Mark(int64_t n) override;
  double Rate1() const override { return rate1_; }
  double Rate15() const override { return rate15_; }
  double Rate5() const override { return rate5_; }
  double RateMean() const override { return rateMean_; }
  std::shared_ptr<const Meter> Snapshot() const override;

 private:
  int64_t count_;
  double rate1_, rate5_, rate15_, rateMean_;
};

class CountMeter : public Meter, public std::enable_shared_from_this<CountMeter> {
 public:
  static constexpr base::Duration kTick = base::kMinute;

  // Ticks on `clock`, which must outlive the meter or its Shutdown.
  static std::shared_ptr<CountMeter> NewCountMeter(base::Clock& clock = base::SystemClock());
  ~CountMeter() override;
  CountMeter(const CountMeter&) = delete;
  CountMeter& operator=(const CountMeter&) = delete;

  int64_t Count() const override;
  void Mark(int64_t n) override;
  double Rate1() const override;
  double Rate15() const override;
  double Rate5() const override;
  double RateMean() const override;
  std::shared_ptr<const Meter> Snapshot() const override;
  // Stops the ticks; set once stopped. A second call is harmless.
  base::Event Shutdown();

 private:
  explicit CountMeter(base::Clock& clock) : clock_(clock) {}
  void Arm();
  void tick();
  int64_t rateN(int n) const;

  base::Clock& clock_;
  mutable std::shared_mutex mtx_;
  std::array<int64_t, 16> counters_{};
  int64_t overall_ = 0;
  base::Event shutdownCh_;
  std::mutex timer_mu_;
  std::unique_ptr<base::Timer> timer_;
};

}  // namespace libtarn
