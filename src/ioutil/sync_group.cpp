#include "ioutil/sync_group.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "ioutil/errors.h"
#include "ioutil/path.h"
#include "ioutil/replace_file.h"

namespace ioutil {
namespace {

std::mutex& RegistryMu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::vector<SyncGroup*>& Registry() {
  static std::vector<SyncGroup*>* groups = new std::vector<SyncGroup*>;
  return *groups;
}

}  // namespace

SyncGroup::SyncGroup(std::string root) : root_(std::move(root)) {
  if (root_.empty()) return;
  std::lock_guard<std::mutex> lock(RegistryMu());
  Registry().push_back(this);
}

SyncGroup::~SyncGroup() {
  std::lock_guard<std::mutex> lock(RegistryMu());
  std::vector<SyncGroup*>& groups = Registry();
  groups.erase(std::remove(groups.begin(), groups.end(), this), groups.end());
}

bool SyncGroup::Covers(std::string_view path) const {
  return path.size() > root_.size() && path.substr(0, root_.size()) == root_ && path[root_.size()] == '/';
}

namespace {

// Whether `path` is `top` or below it.
bool AtOrBelow(std::string_view path, std::string_view top) {
  return path.substr(0, top.size()) == top && (path.size() == top.size() || path[top.size()] == '/');
}

// Takes the paths at or below `top` out of `paths`.
std::vector<std::string> TakeAtOrBelow(std::set<std::string>& paths, std::string_view top) {
  std::vector<std::string> taken;
  for (auto it = paths.lower_bound(std::string(top)); it != paths.end() && it->starts_with(top);) {
    if (!AtOrBelow(*it, top)) {
      ++it;
      continue;
    }
    taken.push_back(std::move(paths.extract(it++).value()));
  }
  return taken;
}

// Moves the paths at or below `from` to `to`.
void Move(std::set<std::string>& paths, std::string_view from, std::string_view to) {
  for (const std::string& path : TakeAtOrBelow(paths, from)) paths.insert(std::string(to) + path.substr(from.size()));
}

// Opens `path` and syncs it; 0, or errno. A path that is gone has nothing
// left to last: whoever removed it noted its folder.
int SyncPath(const FileCalls& calls, const std::string& path, int flags) {
  const int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | flags, 0);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  // EINVAL: a file system that cannot sync folders, which has nothing to wait for.
  const int code = calls.fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  (void)calls.close(fd);
  return code;
}

}  // namespace

void SyncGroup::Noted::Merge(Noted other) {
  files.merge(other.files);
  folders.merge(other.folders);
  whole = whole || other.whole;
}

void SyncGroup::NoteLocked(std::string_view path) {
  ++written_;
  if (noted_.whole) return;
  if (path.ends_with('/')) {
    noted_.folders.emplace(path.substr(0, path.size() - 1));
  } else {
    noted_.files.emplace(path);
  }
  // Too many to sync one by one: the next sync takes the root's file system whole.
  if (noted_.files.size() + noted_.folders.size() > kMaxNoted) noted_ = Noted{.whole = true};
}

bool SyncGroup::ForEachCovering(std::string_view path, const std::function<void(SyncGroup&)>& fn) {
  std::lock_guard<std::mutex> registry(RegistryMu());
  bool deferred = false;
  // Every group over the path counts it: two journals over one folder (one
  // closing, one opening) both answer for it.
  for (SyncGroup* group : Registry()) {
    if (!group->Covers(path)) continue;
    std::lock_guard<std::mutex> lock(group->mu_);
    fn(*group);
    deferred = true;
  }
  return deferred;
}

bool NoteDeferredWrite(std::string_view path) {
  return SyncGroup::ForEachCovering(path, [&](SyncGroup& group) { group.NoteLocked(path); });
}

bool NoteDeferredRename(std::string_view from, std::string_view to) {
  const std::string fromFolder = Dir(std::string(from)) + "/";
  const std::string toFolder = Dir(std::string(to)) + "/";
  return SyncGroup::ForEachCovering(to, [&](SyncGroup& group) {
    Move(group.noted_.files, from, to);
    Move(group.noted_.folders, from, to);
    if (group.Covers(fromFolder)) group.NoteLocked(fromFolder);
    group.NoteLocked(toFolder);
  });
}

bool NoteDeferredRemoval(std::string_view path) {
  const std::string folder = Dir(std::string(path)) + "/";
  return SyncGroup::ForEachCovering(path, [&](SyncGroup& group) {
    // What is gone needs no sync; its folder's entries changed.
    TakeAtOrBelow(group.noted_.files, path);
    TakeAtOrBelow(group.noted_.folders, path);
    if (group.Covers(folder)) group.NoteLocked(folder);
  });
}

bool NoteDeferredMkdir(std::string_view path) {
  std::string made(path);
  while (made.size() > 1 && made.back() == '/') made.pop_back();
  // The root itself counts: its name lasts in a folder outside it.
  return SyncGroup::ForEachCovering(made + "/", [&](SyncGroup& group) { group.NoteLocked(Dir(made) + "/"); });
}

bool Deferred(std::string_view path) {
  return SyncGroup::ForEachCovering(path, [](SyncGroup&) {});
}

void NoteInPlaceWrite(std::string_view path, bool created) {
  SyncGroup::ForEachCovering(path, [&](SyncGroup& group) {
    // Noted as a write is, but not counted: it asks for no sync of its own.
    const uint64_t written = group.written_;
    group.NoteLocked(path);
    if (created) group.NoteLocked(Dir(std::string(path)) + "/");
    group.written_ = written;
  });
}

bool SyncGroup::RootInMemory() const {
  const FileCalls& calls = Calls();
  return calls.inMemory && calls.inMemory(root_.c_str());
}

base::Error SyncGroup::SyncNow(const Noted& noted) const {
  const FileCalls& calls = Calls();
  if (noted.whole) {
    const int fd = calls.open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    // No root: nothing was ever written below it.
    if (fd < 0 && errno == ENOENT) return {};
    if (fd < 0) return base::Wrap(PathError("open", root_, errno));
    const bool synced = calls.syncfs(fd) == 0;
    const int sync_errno = errno;
    (void)calls.close(fd);
    if (!synced) return base::Wrap(PathError("sync", root_, sync_errno));
    return {};
  }
  // The files' data first, then the names of them and of the folders made.
  for (const std::string& file : noted.files) {
    if (const int code = SyncPath(calls, file, 0)) return base::Wrap(PathError("sync", root_, code));
  }
  for (const std::string& folder : noted.folders) {
    if (const int code = SyncPath(calls, folder, O_DIRECTORY)) return base::Wrap(PathError("sync", root_, code));
  }
  return {};
}

int SyncGroup::waitingForTest() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}

void SyncGroup::SetHooks(std::function<void()> before, std::function<void()> after) {
  std::lock_guard<std::mutex> lock(mu_);
  before_ = std::move(before);
  after_ = std::move(after);
}

base::Error SyncGroup::Sync() { return Sync(false); }
base::Error SyncGroup::SyncAlways() { return Sync(true); }

base::Error SyncGroup::Sync(bool always) {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t want = written_;
  const uint64_t arrived = started_;
  // One sync of its own, started after the caller came, is what `always` asks.
  bool own = !always;
  while (durable_ < want || !own) {
    if (running_) {
      ++waiting_;
      done_.wait(lock);
      --waiting_;
      // A sync that started after the caller arrived was to cover its writes.
      if (durable_ < want && failed_ > arrived) return failure_;
      continue;
    }
    running_ = true;
    const uint64_t run = ++started_;
    own = true;
    lock.unlock();
    // Nothing to write: what a sync would make last is where it already is,
    // and no power loss leaves anything for the hooks' records to vouch for.
    const bool inMemory = RootInMemory();
    if (before_ && !inMemory) before_();
    // Taken after `before`, so that the sync covers whatever it saw.
    lock.lock();
    const uint64_t covers = written_;
    Noted noted = std::exchange(noted_, Noted{});
    lock.unlock();
    base::Error err = inMemory ? base::Error() : SyncNow(noted);
    if (!err && after_ && !inMemory) after_();
    lock.lock();
    running_ = false;
    if (err) {
      failed_ = run;
      failure_ = err;
      // The next sync tries them again.
      noted_.Merge(std::move(noted));
    } else {
      durable_ = std::max(durable_, covers);
    }
    done_.notify_all();
    if (err) return err;
  }
  return {};
}

}  // namespace ioutil
