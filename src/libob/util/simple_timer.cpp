/*
 * Adds up clock time measured from a start that stays in place after each stop.
 */
#include "libob/util/simple_timer.h"

#include "base/fatal.h"

namespace libob {

void SimpleTimer::Start() {
  if (!start_) start_ = clock_->Now();
}

base::Duration SimpleTimer::Stop() {
  if (!start_) base::Fatal("SimpleTimer Stop()'ed without being started");
  total_ += clock_->Since(*start_);
  return total_;
}

}  // namespace libob
