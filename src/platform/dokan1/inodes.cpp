/*
 * Keeps three maps in step under one mutex: numbers to their state, paths to numbers, and file
 * indexes to the numbers that share them. Remember adds names and lookups; Forget and RemoveOpen
 * take uses away and end in DropIfUnused, which parks a named number or erases a nameless one.
 * Removed and Moved change names and drop the indexes that may no longer hold. The private helpers
 * take no lock: their callers already hold the mutex, which is not recursive.
 */
#include "platform/dokan1/inodes.h"

#include <algorithm>

#include "platform/dokan1/paths.h"

namespace dokan1 {
namespace {

// Whether `path` is `dir` (when `itself` counts) or lies below it.
bool Below(const std::u16string& path, const std::u16string& dir, bool itself) {
  if (!std::u16string_view(path).starts_with(dir)) return false;
  // The separator test keeps siblings apart: for dir "\a", path "\ab" has 'b' at position 2 and is
  // not below it, while "\a\b" has the backslash there. The read is in range because a path that
  // starts with dir and differs in size is longer.
  return path.size() == dir.size() ? itself : path[dir.size()] == u'\\';
}

}  // namespace

Inodes::Inodes(size_t kept_forgotten) : kept_forgotten_(kept_forgotten) {
  inodes_[kRoot].path = std::u16string(1, u'\\');
  inodes_[kRoot].number = kRoot;
  by_path_[u"\\"] = kRoot;
}

uint64_t Inodes::Remember(const std::u16string& path, uint64_t index) {
  std::lock_guard lock(mu_);
  auto named = by_path_.find(path);
  if (named != by_path_.end() && index != kNoIndex) {
    auto it = inodes_.find(named->second);
    const uint64_t known = it->second.index;
    // Say "\A" and "\a" have index 7 and numbers 2 and 3, both shown as 2. A lookup of "\a" that
    // gives 9 marks both gone, leaves 3 nameless and makes 4. A later lookup of "\A" that gives 9
    // leaves 2 nameless and makes 5, shown as 4.
    if (it->second.gone || (known != kNoIndex && known != index)) {
      // The name reaches another file now (replaced, or replaced from
      // elsewhere): that file gets numbers of its own.
      ForgetIndex(known, true);
      Unname(it);
      named = by_path_.end();
    }
  }
  uint64_t ino;
  if (named != by_path_.end()) {
    ino = named->second;
  } else {
    ino = next_++;
    Inode& made = inodes_[ino];
    made.path = path;
    made.number = ino;
    if (auto same = by_index_.find(index); index != kNoIndex && same != by_index_.end()) {
      made.number = same->second.number;
    }
    by_path_[path] = ino;
  }
  Inode& inode = inodes_[ino];
  // A known name keeps the inode number it already shows; only its index is learnt here, for
  // instance after a move made it forget the old one.
  if (index != kNoIndex) SetIndex(ino, inode, index);
  Unforget(inode);
  ++inode.lookups;
  return ino;
}

uint64_t Inodes::InodeNumber(uint64_t ino) const {
  std::lock_guard lock(mu_);
  auto it = inodes_.find(ino);
  return it == inodes_.end() ? ino : it->second.number;
}

uint64_t Inodes::Stated(uint64_t ino, uint64_t index) {
  std::lock_guard lock(mu_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end()) return ino;
  Inode& inode = it->second;
  // Only a named number without an index learns one here. One marked gone is left to Remember,
  // which gives the path a new number.
  if (index != kNoIndex && inode.index == kNoIndex && inode.path && !inode.gone) SetIndex(ino, inode, index);
  return inode.number;
}

void Inodes::Forget(uint64_t ino, uint64_t lookups) {
  std::lock_guard lock(mu_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end() || ino == kRoot) return;
  // Clamped because the count is unsigned: forgetting 3 of 2 lookups leaves 0 instead of wrapping
  // to a huge count that would keep the number forever.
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
  if (named == by_path_.end() || named->second == kRoot) return;
  auto it = inodes_.find(named->second);
  // The file is gone under its other names too.
  ForgetIndex(it->second.index, true);
  // Has to follow ForgetIndex: it clears the index that leads to the file's other names, and it
  // may erase the entry.
  Unname(it);
}

void Inodes::Moved(const std::u16string& from, const std::u16string& to, bool directory) {
  if (from == to) return;
  std::lock_guard lock(mu_);
  // The indexes of what moves or is replaced: for a directory, of everything
  // at or below any name of it or of the one it replaces.
  std::vector<uint64_t> moved_indexes, replaced_indexes;
  // The indexes are collected before any name changes, since both this lookup and the scan below
  // go by the old paths.
  auto index_of = [&](const std::u16string& path) {
    auto named = by_path_.find(path);
    return named == by_path_.end() ? kNoIndex : inodes_[named->second].index;
  };
  if (directory) {
    // The names of the directory (and of the one it replaces): the paths of
    // every number of its index.
    auto names_of = [&](const std::u16string& path) {
      std::vector<std::u16string> names = {path};
      if (auto same = by_index_.find(index_of(path)); same != by_index_.end()) {
        for (uint64_t ino : same->second.inos) {
          if (const auto& name = inodes_[ino].path) names.push_back(*name);
        }
      }
      return names;
    };
    const std::vector<std::u16string> sources = names_of(from), targets = names_of(to);
    auto below_any = [](const std::u16string& path, const std::vector<std::u16string>& tops) {
      return std::any_of(tops.begin(), tops.end(),
                         [&](const std::u16string& top) { return Below(path, top, true); });
    };
    for (const auto& [ino, inode] : inodes_) {
      if (inode.index == kNoIndex || !inode.path) continue;
      if (below_any(*inode.path, sources)) moved_indexes.push_back(inode.index);
      if (below_any(*inode.path, targets)) replaced_indexes.push_back(inode.index);
    }
  } else {
    moved_indexes = {index_of(from)};
    replaced_indexes = {index_of(to)};
  }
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
    // Handles are rebased before the check for a path, because a nameless number can still have
    // open files below a moved directory.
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
    // The lambda changes entries and by_path_ but neither adds to nor erases from inodes_, so the
    // iteration stays valid.
    for (auto& [ino, inode] : inodes_) move(ino, inode);
  } else if (auto named = by_path_.find(from); named != by_path_.end()) {
    const uint64_t ino = named->second;
    move(ino, inodes_[ino]);
  }
  // A file renamed to another name of its own replaces nothing.
  for (uint64_t index : replaced_indexes) {
    // When "\a" becomes "\A" and both have index 7, the index is in both lists. It is then
    // forgotten as moved, not as gone, and the names left keep their inode number.
    if (std::find(moved_indexes.begin(), moved_indexes.end(), index) == moved_indexes.end()) {
      ForgetIndex(index, true);
    }
  }
  // With `gone` false, the next lookup or stat registers the index it gives under the inode number
  // already shown.
  for (uint64_t index : moved_indexes) ForgetIndex(index, false);
}

void Inodes::AddOpen(uint64_t ino, const std::shared_ptr<OpenFile>& file) {
  std::lock_guard lock(mu_);
  Inode& inode = inodes_[ino];
  Unforget(inode);
  // Held weakly, so the table does not keep a file open; RemoveOpen and DropIfUnused clear out
  // expired entries.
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
  // A number without lookups may have been held by this file alone, so closing it can park or
  // erase the number.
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
    // All requested bits must be present: access 3 serves rights 1, but access 1 does not serve
    // rights 3.
    if ((file->access & rights) == rights) return file;
    if (fallback == nullptr) fallback = std::move(file);
  }
  // While the name exists, null sends the caller to open by path with the rights it needs. Without
  // a name, the first live file of this user is the only way left.
  return it->second.path ? nullptr : fallback;
}

bool Inodes::SameContent(uint64_t ino, const ContentVersion& version) {
  std::lock_guard lock(mu_);
  auto it = inodes_.find(ino);
  if (it == inodes_.end()) return false;
  // The first open compares against an empty optional and gives false. The version is replaced
  // either way, so each open is compared with the one just before it.
  const bool same = it->second.content == version;
  it->second.content = version;
  return same;
}

template <typename Pred>
void Inodes::Unname(Pred named) {
  for (auto it = inodes_.begin(); it != inodes_.end();) {
    // Taken first because Unname may erase this entry. It erases no other, since a number without
    // a path is never parked and so pushes none out.
    auto next = std::next(it);
    if (it->first != kRoot && it->second.path && named(*it->second.path)) Unname(it);
    it = next;
  }
}

void Inodes::Unname(InodeMap::iterator it) {
  // The number must still have a path here. After the call `it` may be invalid, as DropIfUnused
  // erases a nameless number that nothing uses.
  by_path_.erase(*it->second.path);
  it->second.path.reset();
  SetIndex(it->first, it->second, kNoIndex);
  DropIfUnused(it);
}

void Inodes::SetIndex(uint64_t ino, Inode& inode, uint64_t index) {
  if (inode.index == index) return;
  // Finds nothing for kNoIndex, which is never a key of by_index_. The entry goes with its last
  // number, so a later file with the same index starts with an inode number of its own.
  if (auto same = by_index_.find(inode.index); same != by_index_.end()) {
    std::erase(same->second.inos, ino);
    if (same->second.inos.empty()) by_index_.erase(same);
  }
  inode.index = index;
  if (index == kNoIndex) return;
  inode.gone = false;
  // Only the first number of an index sets the File's inode number; for later ones try_emplace
  // leaves the entry as it is.
  auto [same, made] = by_index_.try_emplace(index, File{inode.number, {}});
  same->second.inos.push_back(ino);
}

void Inodes::ForgetIndex(uint64_t index, bool gone) {
  auto same = by_index_.find(index);
  if (same == by_index_.end()) return;
  // Sets the fields directly, because SetIndex would remove numbers from the very list being
  // walked.
  for (uint64_t ino : same->second.inos) {
    if (auto it = inodes_.find(ino); it != inodes_.end()) {
      it->second.index = kNoIndex;
      it->second.gone = gone;
    }
  }
  by_index_.erase(same);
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
  // The front is never the number just added: the bound is at least 1 here, so exceeding it takes
  // two entries. With a bound of 2, parking 5, 6 and then 7 erases 5.
  if (forgotten_.size() > kept_forgotten_) Erase(inodes_.find(forgotten_.front()));
}

void Inodes::Unforget(Inode& inode) {
  if (!inode.forgotten) return;
  forgotten_.erase(*inode.forgotten);
  inode.forgotten.reset();
}

void Inodes::Erase(InodeMap::iterator it) {
  Inode& inode = it->second;
  // Must come before the entry goes, or forgotten_ would keep a number that inodes_ no longer has.
  Unforget(inode);
  SetIndex(it->first, inode, kNoIndex);
  if (inode.path) {
    auto named = by_path_.find(*inode.path);
    // The name is erased only if it still leads to this number, so that another number's entry for
    // the same path survives.
    if (named != by_path_.end() && named->second == it->first) by_path_.erase(named);
  }
  inodes_.erase(it);
}

}  // namespace dokan1
