// SyncGroup: a folder whose files last when the group is synced, not at each
// write. Replacements below its root keep their order (a file is whole before
// it is named) but make no syncs of their own, so that a process that dies
// leaves what its finished calls wrote (the kernel keeps it) at the cost of no
// disk waits. Sync makes everything written below the root before the call
// last, with one sync of the root's file system that every caller arriving
// while it waits to start shares (group commit).
//
// A group outlives every write below its root. Groups over one root (one
// closing while the next opens) each count every write below it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ioutil {

class SyncGroup {
 public:
  // Defers the syncs below `root` (a path without a trailing slash) for the
  // group's lifetime; an empty root defers nothing.
  explicit SyncGroup(std::string root);
  ~SyncGroup();
  SyncGroup(const SyncGroup&) = delete;
  SyncGroup& operator=(const SyncGroup&) = delete;

  const std::string& root() const { return root_; }

  // Makes every change written below the root before the call last; at once
  // when nothing was written since the last sync. "sync %s" (the root).
  base::Error Sync();
  // Sync, even when nothing was written since the last one: what the last
  // `after` hook wrote lasts too (at a clean stop).
  base::Error SyncAlways();

  // `before` runs just before each sync of the root starts, `after` once it
  // succeeded, both on the syncing thread and never during another sync.
  // What `after` writes through the file calls themselves (not by a
  // replacement, which the group would count) lasts with a later sync, so
  // that it costs a sync that nothing else needs. Set them before the first
  // Sync.
  void SetHooks(std::function<void()> before, std::function<void()> after);

  // How many callers of Sync wait for one that runs.
  int waitingForTest();

 private:
  friend bool NoteDeferredWrite(std::string_view path);
  bool Covers(std::string_view path) const;
  base::Error SyncNow() const;
  base::Error Sync(bool always);

  const std::string root_;
  std::mutex mu_;
  std::condition_variable done_;
  // Counts of writes below the root, and of the writes the last good sync covered.
  uint64_t written_ = 0;
  uint64_t durable_ = 0;
  // Syncs started; the last that failed and its error.
  uint64_t started_ = 0;
  bool running_ = false;
  int waiting_ = 0;
  uint64_t failed_ = 0;
  base::Error failure_;
  std::function<void()> before_;
  std::function<void()> after_;
};

// Whether a group defers the syncs of `path`; if so, counts a write to it,
// which the group's next Sync covers. Called once the write's calls returned.
bool NoteDeferredWrite(std::string_view path);

}  // namespace ioutil
