// The revisions an engine put with their block changes moved out into
// blocks, from just before the put until it swapped the changes back into
// the record it shares with the metadata cache. A journal may report such a
// revision flushed in between, when that record reads as if the revision
// unreferenced nothing, or changes under the reader; the report is then
// kept for the writer, which archives the revision once its changes are
// back.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "tarnmd/revision.h"

namespace libtarn {

class heldFlushReports {
 public:
  void hold(tarnmd::Revision rev) {
    std::lock_guard lock(mu_);
    held_[rev] = false;
  }
  // Whether the report of `rev`'s flush is kept for its writer.
  bool keep(tarnmd::Revision rev) {
    std::lock_guard lock(mu_);
    auto it = held_.find(rev);
    if (it == held_.end()) return false;
    it->second = true;
    return true;
  }
  // Lets go of `rev`: whether its flush was reported meanwhile.
  bool release(tarnmd::Revision rev) {
    std::lock_guard lock(mu_);
    auto node = held_.extract(rev);
    return !node.empty() && node.mapped();
  }

 private:
  std::mutex mu_;
  std::map<tarnmd::Revision, bool> held_;
};

// A writer's hold on the reports of one revision, let go at the latest when
// it ends; a default one holds nothing. A writer that ends without taking a
// report kept for it (its put failed after the journal took the revision,
// say) hands the report to `unclaimed`, or the revision would never be
// archived.
class flushReportHold {
 public:
  using unclaimedFn = std::function<void(tarnmd::Revision)>;

  flushReportHold() = default;
  flushReportHold(heldFlushReports& reports, tarnmd::Revision rev, unclaimedFn unclaimed)
      : reports_(&reports), rev_(rev), unclaimed_(std::move(unclaimed)) {
    reports.hold(rev);
  }
  flushReportHold(flushReportHold&& other) noexcept
      : reports_(std::exchange(other.reports_, nullptr)), rev_(other.rev_), unclaimed_(std::move(other.unclaimed_)) {}
  flushReportHold& operator=(flushReportHold&&) = delete;
  ~flushReportHold() {
    if (release() && unclaimed_) unclaimed_(rev_);
  }

  // Lets go: whether the revision's flush was reported meanwhile, which the
  // caller then archives.
  bool release() {
    heldFlushReports* reports = std::exchange(reports_, nullptr);
    return reports != nullptr && reports->release(rev_);
  }

 private:
  heldFlushReports* reports_ = nullptr;
  tarnmd::Revision rev_{};
  unclaimedFn unclaimed_;
};

}  // namespace libtarn
