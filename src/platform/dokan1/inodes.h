// The files the kernel knows by number: each number stands for one path of the
// program (none once the name is removed) and counts the kernel's lookups of
// it, so that a number stays valid at least as long as the kernel may use it.
// The number is also the file's inode number, which programs compare across
// a rename: a name the kernel forgot keeps its number (the most recently
// forgotten ones, up to a bound), so that its next lookup gives it back.
// Open files are kept by number as well, so that a request on a number can be
// answered through a handle the program already gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dokan1/calls.h"

namespace dokan1 {

// What the kernel's cached pages of a file were read from: its size and last
// write time as the program reported them.
struct ContentVersion {
  uint64_t size;
  uint64_t written;
  friend bool operator==(const ContentVersion&, const ContentVersion&) = default;
};

class Inodes {
 public:
  static constexpr uint64_t kRoot = 1;  // the mount's root, "\", never forgotten

  // How many forgotten names keep their numbers by default.
  static constexpr size_t kKeptForgotten = size_t{1} << 16;

  explicit Inodes(size_t kept_forgotten = kKeptForgotten);
  Inodes(const Inodes&) = delete;
  Inodes& operator=(const Inodes&) = delete;

  // The number of `path`, made on first use; counts one lookup more.
  uint64_t Remember(const std::u16string& path);
  // The kernel drops `lookups` of its lookups; a number with none left and no
  // open file waits for its name's next lookup, and is gone once the name is
  // or once enough names were forgotten since.
  void Forget(uint64_t ino, uint64_t lookups);
  // The current path; none for a removed name or an unknown number.
  std::optional<std::u16string> Path(uint64_t ino) const;

  // The name at `path` is gone (unlinked, or replaced by a rename).
  void Removed(const std::u16string& path);
  // `from` (and, for a directory, everything below it) is now at `to`;
  // whatever `to` named is replaced. Open files move along, removed ones too.
  void Moved(const std::u16string& from, const std::u16string& to, bool directory);

  void AddOpen(uint64_t ino, const std::shared_ptr<OpenFile>& file);
  void RemoveOpen(uint64_t ino, const OpenFile* file);
  // An open file of `ino` that `uid` opened with every right in `rights`;
  // failing that, once the name is removed, any file of it that `uid` opened
  // (a removed file can be reached no other way). Null when there is none.
  std::shared_ptr<OpenFile> Borrow(uint64_t ino, uint32_t uid, uint32_t rights) const;

  // Records what a new open of `ino` reads; true when it is what the last open
  // read, so that pages cached since then are still the program's content.
  bool SameContent(uint64_t ino, const ContentVersion& version);

 private:
  struct Inode {
    std::optional<std::u16string> path;
    uint64_t lookups = 0;
    std::vector<std::weak_ptr<OpenFile>> open;
    std::optional<ContentVersion> content;
    // Its place in `forgotten_` while nothing uses it.
    std::optional<std::list<uint64_t>::iterator> forgotten;
  };
  using InodeMap = std::unordered_map<uint64_t, Inode>;

  // Takes the path from every number whose path `named` accepts.
  template <typename Pred>
  void Unname(Pred named);
  // An unused number is kept while it has a name, else dropped; keeping one
  // drops the longest forgotten other one when there are too many.
  void DropIfUnused(InodeMap::iterator it);
  void Unforget(Inode& inode);
  void Erase(InodeMap::iterator it);

  mutable std::mutex mu_;
  const size_t kept_forgotten_;
  uint64_t next_ = kRoot + 1;
  InodeMap inodes_;
  std::unordered_map<std::u16string, uint64_t> by_path_;
  // The unused named numbers, the longest unused first.
  std::list<uint64_t> forgotten_;
};

}  // namespace dokan1
