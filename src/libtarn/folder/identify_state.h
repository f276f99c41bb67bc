// Whether a folder's users were identified, and when. Reads that need an
// identify run one until it succeeds; the mark goes when the folder's handle
// changes or the facade finds it too old. An identify runs under the state's
// lock, so that readers arriving together identify once.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/duration.h"
#include "base/error.h"
#include "base/function_ref.h"
#include "base/result.h"
#include "base/time.h"

namespace libtarn {

class identifyState {
 public:
  // `now` reads the time a successful identify is marked with.
  explicit identifyState(std::function<base::Time()> now) : now_(std::move(now)) {}

  // Runs `identify` unless the folder is marked identified and `again` is
  // false. `identify` says whether the folder counts as identified now; if
  // so the mark is set.
  base::Error runOnce(bool again, base::FunctionRef<base::Result<bool>()> identify) {
    std::lock_guard lock(mu_);
    if (done_ && !again) return {};
    base::Result<bool> identified = identify();
    if (!identified.ok()) return identified.error();
    if (*identified) {
      done_ = true;
      time_ = now_();
    }
    return {};
  }

  // Drops the mark when `now` lies before it or more than `validity` after
  // it; gives the time of the mark dropped.
  std::optional<base::Time> expireIfOutside(base::Time now, base::Duration validity) {
    std::lock_guard lock(mu_);
    if (!done_ || (time_ <= now && now <= time_ + validity)) return std::nullopt;
    done_ = false;
    return time_;
  }

  // The folder must be identified again (its handle changed).
  void forget() {
    std::lock_guard lock(mu_);
    done_ = false;
  }

  bool done() {
    std::lock_guard lock(mu_);
    return done_;
  }

 private:
  const std::function<base::Time()> now_;
  std::mutex mu_;
  bool done_ = false;
  base::Time time_;
};

}  // namespace libtarn
