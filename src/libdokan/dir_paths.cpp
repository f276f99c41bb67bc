#include "libdokan/dir_paths.h"

#include <algorithm>
#include <string_view>

namespace libdokan {
namespace {

// Engine names never hold a slash, so it separates components unambiguously.
constexpr char kSeparator = '/';

// The key of the first `depth` components, into `key`, reusing its room.
void KeyInto(std::string& key, std::span<const std::string> path, size_t depth) {
  key.clear();
  for (size_t i = 0; i < depth; ++i) {
    if (i > 0) key += kSeparator;
    key += path[i];
  }
}

std::string Key(std::span<const std::string> path, size_t depth) {
  std::string key;
  KeyInto(key, path, depth);
  return key;
}

}  // namespace

uint64_t dirPaths::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

void dirPaths::setRoot(const std::shared_ptr<libtarn::Node>& root) {
  std::lock_guard lock(mu_);
  if (root_ == root) return;
  // Another root: nothing known below the old one holds.
  byPath_.clear();
  keyOf_.clear();
  ++generation_;
  root_ = root;
  if (root_) keyOf_[root_->GetID().get()] = std::string();
}

dirPaths::Found dirPaths::deepest(std::span<const std::string> path, size_t limit) const {
  std::lock_guard lock(mu_);
  if (byPath_.empty()) return {};
  // Every open asks: the key goes into room the cache keeps.
  std::string& full = scratch_;
  KeyInto(full, path, std::min(limit, path.size()));
  // The prefixes end where components do; try the longest first.
  size_t depth = std::min(limit, path.size());
  size_t end = full.size();
  while (depth > 0) {
    auto it = byPath_.find(std::string_view(full).substr(0, end));
    if (it != byPath_.end()) return {depth, it->second.node, it->second.parent};
    --depth;
    end = depth == 0 ? 0 : full.rfind(kSeparator, end - 1);
  }
  return {};
}

void dirPaths::add(uint64_t generation, std::span<const std::string> path, size_t depth,
                   std::shared_ptr<libtarn::Node> node, std::shared_ptr<libtarn::Node> parent) {
  if (depth == 0 || depth > path.size() || node == nullptr) return;
  std::string key = Key(path, depth);
  std::lock_guard lock(mu_);
  if (generation != generation_ || root_ == nullptr) return;
  // Its parent must be known, so that a change above it finds it.
  const std::string_view parentKey =
      depth == 1 ? std::string_view() : std::string_view(key).substr(0, key.rfind(kSeparator));
  if (depth > 1 && byPath_.find(parentKey) == byPath_.end()) return;
  if (byPath_.size() >= maxEntries_) {
    byPath_.clear();
    keyOf_.clear();
    keyOf_[root_->GetID().get()] = std::string();
    ++generation_;
    return;
  }
  const libtarn::NodeID* id = node->GetID().get();
  if (keyOf_.count(id) != 0) return;  // known already, here or (stale) elsewhere
  keyOf_[id] = key;
  byPath_.emplace(std::move(key), Entry{std::move(node), std::move(parent)});
}

void dirPaths::entryChanged(const libtarn::NodeID* dir, const std::string& name) {
  std::lock_guard lock(mu_);
  ++generation_;
  auto known = keyOf_.find(dir);
  if (known == keyOf_.end()) return;
  scratch_ = known->second;
  if (!scratch_.empty()) scratch_ += kSeparator;
  scratch_ += name;
  dropLocked(scratch_, true);
}

void dirPaths::subtreeChanged(const libtarn::NodeID* dir) {
  std::lock_guard lock(mu_);
  ++generation_;
  auto known = keyOf_.find(dir);
  if (known == keyOf_.end()) return;
  if (known->second.empty()) {
    byPath_.clear();
    keyOf_.clear();
    if (root_) keyOf_[root_->GetID().get()] = std::string();
    return;
  }
  scratch_ = known->second;
  dropLocked(scratch_, false);
}

void dirPaths::clear() {
  std::lock_guard lock(mu_);
  ++generation_;
  byPath_.clear();
  keyOf_.clear();
  root_ = nullptr;
}

size_t dirPaths::size() const {
  std::lock_guard lock(mu_);
  return byPath_.size();
}

void dirPaths::dropLocked(std::string& key, bool itself) {
  if (itself) {
    if (auto it = byPath_.find(key); it != byPath_.end()) eraseLocked(it);
  }
  // Keys below `key` sort from key + separator up to (not including) key
  // followed by the next character after the separator; both bounds are
  // `key` with one character more, in its own room.
  key += kSeparator;
  auto it = byPath_.lower_bound(std::string_view(key));
  key.back() = static_cast<char>(kSeparator + 1);
  const std::string_view to(key);
  while (it != byPath_.end() && it->first < to) eraseLocked(it++);
}

void dirPaths::eraseLocked(std::map<std::string, Entry, std::less<>>::iterator it) {
  const libtarn::NodeID* id = it->second.node->GetID().get();
  if (auto known = keyOf_.find(id); known != keyOf_.end() && known->second == it->first) keyOf_.erase(known);
  byPath_.erase(it);
}

}  // namespace libdokan
