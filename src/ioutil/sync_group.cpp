#include "ioutil/sync_group.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "ioutil/errors.h"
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

bool NoteDeferredWrite(std::string_view path) {
  std::lock_guard<std::mutex> registry(RegistryMu());
  bool deferred = false;
  // Every group over the path counts it: two journals over one folder (one
  // closing, one opening) both answer for it.
  for (SyncGroup* group : Registry()) {
    if (!group->Covers(path)) continue;
    std::lock_guard<std::mutex> lock(group->mu_);
    ++group->written_;
    deferred = true;
  }
  return deferred;
}

base::Error SyncGroup::SyncNow() const {
  const FileCalls& calls = Calls();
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
    const uint64_t covers = written_;
    own = true;
    lock.unlock();
    if (before_) before_();
    base::Error err = SyncNow();
    if (!err && after_) after_();
    lock.lock();
    running_ = false;
    if (err) {
      failed_ = run;
      failure_ = err;
    } else {
      durable_ = std::max(durable_, covers);
    }
    done_.notify_all();
    if (err) return err;
  }
  return {};
}

}  // namespace ioutil
