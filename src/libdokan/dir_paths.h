// dirPaths: the directories of one folder that opens walked through, by
// their path from the folder's root, so that an open starts at the deepest
// directory of its path already known instead of looking every component up
// again (a path 200 folders deep would cost 200 lookups per request).
//
// The folder's change notifications drop every path through a changed entry.
// A walk reads the generation before its lookups and adds what it found only
// if no change came in since, so a lookup that raced with a rename or removal
// never leaves its stale answer behind. Every key's prefixes are known while
// the key is: only whole subtrees are dropped.
//
// Thread-safe; the lock is a leaf (nothing is called while it is held).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "libtarn/node/node.h"

namespace libdokan {

class dirPaths {
 public:
  // More than this many directories clear the cache rather than grow it.
  static constexpr size_t kMaxEntries = size_t{1} << 17;

  struct Found {
    size_t depth = 0;  // components it covers; 0: none is known
    std::shared_ptr<libtarn::Node> node;
    std::shared_ptr<libtarn::Node> parent;
  };

  explicit dirPaths(size_t maxEntries = kMaxEntries) : maxEntries_(maxEntries) {}

  uint64_t generation() const;
  // The folder's root, the directory every path starts from. Nothing is
  // known before it is set, nor after clear: set it only while the folder's
  // changes reach the cache.
  void setRoot(const std::shared_ptr<libtarn::Node>& root);
  // The deepest known directory among the first `limit` components of `path`.
  Found deepest(std::span<const std::string> path, size_t limit) const;
  // The directory `node` (in `parent`) is at the first `depth` components of
  // `path`; kept only if nothing changed since `generation`.
  void add(uint64_t generation, std::span<const std::string> path, size_t depth, std::shared_ptr<libtarn::Node> node,
           std::shared_ptr<libtarn::Node> parent);
  // The entry `name` of directory `dir` was made, removed, renamed or replaced.
  void entryChanged(const libtarn::NodeID* dir, const std::string& name);
  // Anything below `dir` may have changed.
  void subtreeChanged(const libtarn::NodeID* dir);
  void clear();
  size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<libtarn::Node> node;
    std::shared_ptr<libtarn::Node> parent;
  };

  // Drops `key` (when `itself`) and every key below it; `key` is changed.
  void dropLocked(std::string& key, bool itself);
  void eraseLocked(std::map<std::string, Entry, std::less<>>::iterator it);

  const size_t maxEntries_;
  mutable std::mutex mu_;
  uint64_t generation_ = 0;
  std::shared_ptr<libtarn::Node> root_;
  std::map<std::string, Entry, std::less<>> byPath_;
  std::map<const libtarn::NodeID*, std::string> keyOf_;
  // Room for the keys that lookups and drops build, under mu_.
  mutable std::string scratch_;
};

}  // namespace libdokan
