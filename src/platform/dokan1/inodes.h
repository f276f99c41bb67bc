// The files the kernel knows by number: each number stands for one path of the
// program (none once the name is removed) and counts the kernel's lookups of
// it, so that a number stays valid at least as long as the kernel may use it.
// A name the kernel forgot keeps its number (the most recently forgotten ones,
// up to a bound), so that its next lookup gives it back.
// Programs see another number, the inode number, which they compare to tell
// files apart: the same for every name that reaches one file, where the
// program's file index says so (another letter case of a name, where the
// program matches names without case), and kept across renames. Each name
// keeps a number of its own for the kernel all the same, so that a rename or
// removal through one of them leaves the others reaching what their own path
// reaches, whatever the kernel still holds for them.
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
  // The file index of a program that tells its files apart by none.
  static constexpr uint64_t kNoIndex = 0;

  explicit Inodes(size_t kept_forgotten = kKeptForgotten);
  Inodes(const Inodes&) = delete;
  Inodes& operator=(const Inodes&) = delete;

  // The number of `path`, made on first use; counts one lookup more. `index`
  // is the program's file index of what the path reaches now: a new number
  // of a file known by another name shows that name's inode number, and a
  // known name that now reaches another file takes a new number.
  uint64_t Remember(const std::u16string& path, uint64_t index = kNoIndex);
  // The inode number that programs see for number `ino`: the first number
  // of its file.
  uint64_t InodeNumber(uint64_t ino) const;
  // A stat of number `ino` gave `index`: a number whose index a rename made
  // it forget learns it here as at a lookup. Its inode number.
  uint64_t Stated(uint64_t ino, uint64_t index);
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
  // What the file indexes of the files moved or replaced stood for is
  // learnt anew, under every name: a program may tell files apart by where
  // they are, so that a new file at the old place has the old index.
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
    uint64_t number = 0;        // InodeNumber
    uint64_t index = kNoIndex;  // as the program last gave it for the path
    // The index named a file that is gone: a lookup that gives one makes a
    // new number for the path.
    bool gone = false;
    uint64_t lookups = 0;
    std::vector<std::weak_ptr<OpenFile>> open;
    std::optional<ContentVersion> content;
    // Its place in `forgotten_` while nothing uses it.
    std::optional<std::list<uint64_t>::iterator> forgotten;
  };
  using InodeMap = std::unordered_map<uint64_t, Inode>;

  // The numbers of one file index, and the inode number of the first.
  struct File {
    uint64_t number;
    std::vector<uint64_t> inos;
  };

  // Takes the path from every number whose path `named` accepts.
  template <typename Pred>
  void Unname(Pred named);
  // Takes the path from one number.
  void Unname(InodeMap::iterator it);
  void SetIndex(uint64_t ino, Inode& inode, uint64_t index);
  // The index stands for nothing now: every number of it forgets it. Their
  // file is `gone`, or it moved (and keeps its inode number).
  void ForgetIndex(uint64_t index, bool gone);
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
  std::unordered_map<uint64_t, File> by_index_;
  // The unused named numbers, the longest unused first.
  std::list<uint64_t> forgotten_;
};

}  // namespace dokan1
