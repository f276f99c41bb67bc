// The revisions an engine put with their block changes moved out into
// blocks, from just before the put until it swapped the changes back into
// the record it shares with the metadata cache. A journal may report such a
// revision flushed in between, when that record reads as if the revision
// unreferenced nothing, or changes under the reader; the report is then
// kept for the writer, which archives the revision once its changes are
// back. Until then the report counts among the engine's unfinished flush
// handlers, so that a stop waiting for them waits for that archive too.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "tarnmd/revision.h"
#include "tarnsync/repeated_wait_group.h"

namespace libtarn {

class heldFlushReports {
 public:
  explicit heldFlushReports(tarnsync::RepeatedWaitGroup& handlers) : handlers_(handlers) {}

  void hold(tarnmd::Revision rev) {
    std::lock_guard lock(mu_);
    held_[rev] = false;
  }
  // Whether the report of `rev`'s flush is kept for its writer; a kept one
  // counts among the handlers until handled() follows its release.
  bool keep(tarnmd::Revision rev) {
    std::lock_guard lock(mu_);
    auto it = held_.find(rev);
    if (it == held_.end()) return false;
    if (!it->second) handlers_.Add(1);
    it->second = true;
    return true;
  }
  // Lets go of `rev`: whether its flush was reported meanwhile.
  bool release(tarnmd::Revision rev) {
    std::lock_guard lock(mu_);
    auto node = held_.extract(rev);
    return !node.empty() && node.mapped();
  }
  // A report that release() gave back was archived or handed on.
  void handled() { handlers_.Done(); }

 private:
  tarnsync::RepeatedWaitGroup& handlers_;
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
  using reportFn = std::function<void(tarnmd::Revision)>;

  flushReportHold() = default;
  flushReportHold(heldFlushReports& reports, tarnmd::Revision rev, reportFn unclaimed)
      : reports_(&reports), rev_(rev), unclaimed_(std::move(unclaimed)) {
    reports.hold(rev);
  }
  flushReportHold(flushReportHold&& other) noexcept
      : reports_(std::exchange(other.reports_, nullptr)), rev_(other.rev_), unclaimed_(std::move(other.unclaimed_)) {}
  flushReportHold& operator=(flushReportHold&&) = delete;
  ~flushReportHold() { letGo(unclaimed_); }

  // Lets go; when the revision's flush was reported meanwhile, `archive`
  // takes the report.
  void release(const reportFn& archive) { letGo(archive); }

 private:
  void letGo(const reportFn& take) {
    heldFlushReports* reports = std::exchange(reports_, nullptr);
    if (reports == nullptr || !reports->release(rev_)) return;
    if (take) take(rev_);
    reports->handled();
  }

  heldFlushReports* reports_ = nullptr;
  tarnmd::Revision rev_{};
  reportFn unclaimed_;
};

}  // namespace libtarn
