#include "platform/dokan1/inodes.h"

#include <algorithm>

#include "platform/dokan1/paths.h"

namespace dokan1 {
namespace {

// Whether `path` is `dir` (when `itself` counts) or lies below it.
bool Below(const std::u16string& path, const std::u16string& dir, bool itself) {
  if (!std::u16string_view(path).starts_with(dir)) return false;
  return path.size() == dir.size() ? itself : path[dir.size()] == u'\\';
}

}  // namespace

Inodes::Inodes(size_t kept_forgotten) : kept_forgotten_(kept_forgotten) {
  inodes_[kRoot].path = std::u16string(1, u'\\');
  by_path_[u"\\"] = kRoot;
}

uint64_t Inodes::Remember(const std::u16string& path) {
  std::lock_guard lock(mu_);
  auto [it, made] = by_path_.try_emplace(path, next_);
  if (made) inodes_[next_++].path = path;
  Inode& inode = inodes_[it->second];
  Unforget(inode);
  ++inode.lookups;
  return it->second;
}

void Inodes::Forget(uint64_t ino, uint64_t lookups) {
  std::lock_guard lock(mu_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end() || ino == kRoot) return;
  it->second.lookups -= std::min(lookups, it->second.lookups);
  DropIfUnused(it);
}

std::optional<std::u16string> Inodes::Path(uint64_t ino) const {
  std::lock_guard lock(mu_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end()) return std::nullopt;
  return it->second.path;
}

void Inodes::Removed(const std::u16string& path) {
  std::lock_guard lock(mu_);
  auto named = by_path_.find(path);
  if (named == by_path_.end()) return;
  auto it = inodes_.find(named->second);
  by_path_.erase(named);
  it->second.path.reset();
  DropIfUnused(it);
}

void Inodes::Moved(const std::u16string& from, const std::u16string& to, bool directory) {
  if (from == to) return;
  std::lock_guard lock(mu_);
  // What `to` named is replaced; a directory only by a directory, and numbers
  // still known below it then name nothing either.
  if (by_path_.count(to) != 0) {
    if (directory) {
      Unname([&](const std::u16string& path) { return Below(path, to, true); });
    } else {
      Unname([&](const std::u16string& path) { return path == to; });
    }
  }
  auto move = [&](uint64_t ino, Inode& inode) {
    for (const auto& weak : inode.open) {
      if (auto file = weak.lock()) {
        std::u16string path = file->path();
        if (RebasePath(path, from, to)) file->set_path(std::move(path));
      }
    }
    if (!inode.path) return;
    std::u16string path = *inode.path;
    if (!RebasePath(path, from, to)) return;
    by_path_.erase(*inode.path);
    by_path_[path] = ino;
    inode.path = std::move(path);
  };
  if (directory) {
    for (auto& [ino, inode] : inodes_) move(ino, inode);
  } else if (auto named = by_path_.find(from); named != by_path_.end()) {
    const uint64_t ino = named->second;
    move(ino, inodes_[ino]);
  }
}

void Inodes::AddOpen(uint64_t ino, const std::shared_ptr<OpenFile>& file) {
  std::lock_guard lock(mu_);
  Inode& inode = inodes_[ino];
  Unforget(inode);
  inode.open.push_back(file);
}

void Inodes::RemoveOpen(uint64_t ino, const OpenFile* file) {
  std::lock_guard lock(mu_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end()) return;
  std::erase_if(it->second.open, [&](const std::weak_ptr<OpenFile>& weak) {
    auto held = weak.lock();
    return held == nullptr || held.get() == file;
  });
  DropIfUnused(it);
}

std::shared_ptr<OpenFile> Inodes::Borrow(uint64_t ino, uint32_t uid, uint32_t rights) const {
  std::lock_guard lock(mu_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end()) return nullptr;
  std::shared_ptr<OpenFile> fallback;
  for (const auto& weak : it->second.open) {
    std::shared_ptr<OpenFile> file = weak.lock();
    if (file == nullptr || file->opener != uid) continue;
    if ((file->access & rights) == rights) return file;
    if (fallback == nullptr) fallback = std::move(file);
  }
  return it->second.path ? nullptr : fallback;
}

bool Inodes::SameContent(uint64_t ino, const ContentVersion& version) {
  std::lock_guard lock(mu_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end()) return false;
  const bool same = it->second.content == version;
  it->second.content = version;
  return same;
}

template <typename Pred>
void Inodes::Unname(Pred named) {
  for (auto it = inodes_.begin(); it != inodes_.end();) {
    auto next = std::next(it);
    if (it->first != kRoot && it->second.path && named(*it->second.path)) {
      by_path_.erase(*it->second.path);
      it->second.path.reset();
      DropIfUnused(it);
    }
    it = next;
  }
}

void Inodes::DropIfUnused(InodeMap::iterator it) {
  Inode& inode = it->second;
  if (it->first == kRoot || inode.lookups > 0) return;
  std::erase_if(inode.open, [](const std::weak_ptr<OpenFile>& weak) { return weak.expired(); });
  if (!inode.open.empty()) return;
  if (!inode.path || kept_forgotten_ == 0) {
    Erase(it);
    return;
  }
  if (inode.forgotten) return;
  inode.forgotten = forgotten_.insert(forgotten_.end(), it->first);
  if (forgotten_.size() > kept_forgotten_) Erase(inodes_.find(forgotten_.front()));
}

void Inodes::Unforget(Inode& inode) {
  if (!inode.forgotten) return;
  forgotten_.erase(*inode.forgotten);
  inode.forgotten.reset();
}

void Inodes::Erase(InodeMap::iterator it) {
  Inode& inode = it->second;
  Unforget(inode);
  if (inode.path) {
    auto named = by_path_.find(*inode.path);
    if (named != by_path_.end() && named->second == it->first) by_path_.erase(named);
  }
  inodes_.erase(it);
}

}  // namespace dokan1
