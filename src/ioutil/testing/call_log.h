// Records the file calls that a change makes through ioutil, so that a test
// can ask what a power loss at any moment could leave: a name whose data was
// never flushed (a torn file), a name that was never made to last, or a name
// that lasts while one it points at may be lost.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ioutil/path.h"
#include "ioutil/replace_file.h"

namespace ioutil::testing {

class CallLog {
 public:
  struct Event {
    enum Kind { kOpen, kWrite, kSync, kRename, kSyncAll, kRemove } kind;
    std::string path;  // the file opened, written, synced or removed, or the rename's source;
                       // for kSyncAll, a folder of the file system synced whole
    std::string to;    // the rename's target
  };

  CallLog() : calls_(SystemCalls()) {
    calls_.open = [this](const char* path, int flags, uint32_t mode) {
      const int fd = ::open(path, flags, static_cast<mode_t>(mode));
      Record(Event::kOpen, path);
      std::lock_guard<std::mutex> lock(mu_);
      if (fd >= 0) paths_[fd] = path;
      return fd;
    };
    calls_.write = [this](int fd, const uint8_t* data, size_t size) -> std::ptrdiff_t {
      Record(Event::kWrite, PathOf(fd));
      return ::write(fd, data, size);
    };
    calls_.fsync = [this](int fd) {
      Record(Event::kSync, PathOf(fd));
      return ::fsync(fd);
    };
    calls_.syncfs = [this](int fd) {
      Record(Event::kSyncAll, PathOf(fd));
      return ::syncfs(fd);
    };
    calls_.rename = [this](const char* from, const char* to) {
      Record(Event::kRename, from, to);
      return ::rename(from, to);
    };
    calls_.remove = [this, live = calls_.remove](const char* path, bool dir) {
      Record(Event::kRemove, path);
      return live(path, dir);
    };
  }
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  const FileCalls& calls() const { return calls_; }
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

  // The targets of the renames, in order.
  std::vector<std::string> Renamed() const {
    std::vector<std::string> out;
    for (const Event& e : events()) {
      if (e.kind == Event::kRename) out.push_back(e.to);
    }
    return out;
  }
  // How many syncs there were, of files and folders alike.
  size_t Syncs() const { return Count(Event::kSync); }
  // The files and folders synced, each once.
  std::set<std::string> Synced() const {
    std::set<std::string> out;
    for (const Event& e : events()) {
      if (e.kind == Event::kSync) out.insert(e.path);
    }
    return out;
  }
  // How many syncs of a whole file system there were.
  size_t FileSystemSyncs() const { return Count(Event::kSyncAll); }

  // Renames whose source was not synced after its last write: a power loss
  // could leave the target torn.
  std::vector<std::string> Torn() const {
    const std::vector<Event> log = events();
    std::vector<std::string> out;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].kind != Event::kRename) continue;
      bool synced = false;
      for (size_t j = 0; j < i; ++j) {
        if (log[j].kind == Event::kSyncAll) synced = true;
        if (log[j].path != log[i].path || log[j].kind == Event::kRename || log[j].kind == Event::kOpen) continue;
        synced = log[j].kind == Event::kSync;
      }
      if (!synced) out.push_back(log[i].to);
    }
    return out;
  }
  // Renames not followed by a sync of the target's folder: the new name may
  // not last.
  std::vector<std::string> Unsettled() const {
    const std::vector<Event> log = events();
    std::vector<std::string> out;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].kind == Event::kRename && !FolderSyncedBetween(log, i, log.size())) out.push_back(log[i].to);
    }
    return out;
  }
  // Whether every rename before the one onto `target` had its folder synced
  // before it: then `target`'s new name never lasts without theirs.
  bool LastsAfterEarlier(const std::string& target) const {
    const std::vector<Event> log = events();
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].kind != Event::kRename || log[i].to != target) continue;
      for (size_t j = 0; j < i; ++j) {
        if (log[j].kind == Event::kRename && !FolderSyncedBetween(log, j, i)) return false;
      }
    }
    return true;
  }

 private:
  static bool FolderSyncedBetween(const std::vector<Event>& log, size_t rename, size_t end) {
    const std::string folder = Dir(log[rename].to);
    for (size_t k = rename + 1; k < end; ++k) {
      if (log[k].kind == Event::kSyncAll) return true;
      if (log[k].kind == Event::kSync && log[k].path == folder) return true;
    }
    return false;
  }
  size_t Count(Event::Kind kind) const {
    size_t n = 0;
    for (const Event& e : events()) n += e.kind == kind ? 1 : 0;
    return n;
  }
  std::string PathOf(int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    return paths_[fd];
  }
  void Record(Event::Kind kind, std::string path, std::string to = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(Event{kind, std::move(path), std::move(to)});
  }

  FileCalls calls_;
  mutable std::mutex mu_;
  std::map<int, std::string> paths_;
  std::vector<Event> events_;
};

}  // namespace ioutil::testing
