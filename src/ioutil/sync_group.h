// SyncGroup: a folder whose files last when the group is synced, not at each
// write. Replacements below its root keep their order (a file is whole before
// it is named) but make no syncs of their own, so that a process that dies
// leaves what its finished calls wrote (the kernel keeps it) at the cost of no
// disk waits. The writes note the files and folders they changed; Sync makes
// everything written below the root before the call last by syncing those
// alone (not the whole file system, whose other writers' pages are none of
// the group's business), in one pass that every caller arriving while it
// waits to start shares (group commit). A root on a file system held in
// memory has nothing to sync.
//
// A group outlives every write below its root. Groups over one root (one
// closing while the next opens) each count every write below it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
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

  // Past this many files and folders noted, a sync takes the root's file
  // system whole rather than one by one.
  static constexpr size_t kMaxNoted = 4096;

  // Makes every change written below the root before the call last; at once
  // when nothing was written since the last sync. "sync %s" (the root).
  base::Error Sync();
  // Sync, even when nothing was written since the last one: what the last
  // `after` hook wrote lasts too (at a clean stop).
  base::Error SyncAlways();

  // `before` runs just before each sync of the noted paths starts, `after` once it
  // succeeded, both on the syncing thread and never during another sync;
  // neither runs for a root held in memory, which has no sync.
  // What `after` writes in place (WriteInPlace, which the group notes but
  // does not count) lasts with a later sync, so that it costs a sync that
  // nothing else needs. Set them before the first Sync.
  void SetHooks(std::function<void()> before, std::function<void()> after);

  // How many callers of Sync wait for one that runs.
  int waitingForTest();

 private:
  // The files and folders whose changes the next sync makes last.
  struct Noted {
    std::set<std::string> files;
    std::set<std::string> folders;
    bool whole = false;
    void Merge(Noted other);
  };
  // Runs `fn` under the lock of each group that covers `path`; whether any does.
  static bool ForEachCovering(std::string_view path, const std::function<void(SyncGroup&)>& fn);
  friend bool NoteDeferredWrite(std::string_view path);
  friend bool NoteDeferredRename(std::string_view from, std::string_view to);
  friend bool NoteDeferredRemoval(std::string_view path);
  friend bool NoteDeferredMkdir(std::string_view path);
  friend bool Deferred(std::string_view path);
  friend void NoteInPlaceWrite(std::string_view path, bool created);
  bool Covers(std::string_view path) const;
  bool RootInMemory() const;
  void NoteLocked(std::string_view path);
  base::Error SyncNow(const Noted& noted) const;
  base::Error Sync(bool always);

  const std::string root_;
  std::mutex mu_;
  std::condition_variable done_;
  // Counts of writes below the root, and of the writes the last good sync covered.
  uint64_t written_ = 0;
  uint64_t durable_ = 0;
  Noted noted_;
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
// which the group's next Sync covers. A path that ends in '/' is a folder
// whose entries changed (a name made, renamed or removed), any other a file
// whose data changed. Called once the write's calls returned.
bool NoteDeferredWrite(std::string_view path);

// A rename below a group: what was noted at or below `from` is synced at
// `to` instead, and both folders' entries changed.
bool NoteDeferredRename(std::string_view from, std::string_view to);

// A removal below a group: nothing at or below `path` needs a sync any
// more, and its folder's entries changed.
bool NoteDeferredRemoval(std::string_view path);

// A folder made below a group (or its root): its name in its parent lasts
// with the next sync.
bool NoteDeferredMkdir(std::string_view path);

// Whether a group defers the syncs of `path`, noting nothing.
bool Deferred(std::string_view path);

// A file written in place below a group (and its folder, when `created`):
// the next sync makes it last, but it asks for none.
void NoteInPlaceWrite(std::string_view path, bool created);

}  // namespace ioutil
