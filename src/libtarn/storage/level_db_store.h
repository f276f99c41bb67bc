// LevelDbStore: an ordered key-value store on disk in the LevelDB format,
// opened with the options every store of the file system shares (64 KiB
// blocks, no compression, 10 open table files, which the library raises to
// its own floor). Unlike the client library's local database it never deletes
// itself: a store that fails to open as corrupt is repaired once, and what
// cannot be repaired is an error for its owner. Safe for concurrent use; not
// copyable.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"

namespace libtarn {

inline constexpr int kLevelDbBlockSize = 65536;
inline constexpr int kLevelDbMaxOpenFiles = 10;

class LevelDbStore {
 public:
  // Opens the store at `path`, creating it (and its folder, 0700) if missing.
  // A FolderInUseError while another open store holds the folder, until it
  // is closed.
  static base::Result<std::unique_ptr<LevelDbStore>> Open(const std::string& path);
  // A store in memory only; its records vanish with it.
  static base::Result<std::unique_ptr<LevelDbStore>> OpenInMemory();
  ~LevelDbStore();
  LevelDbStore(const LevelDbStore&) = delete;
  LevelDbStore& operator=(const LevelDbStore&) = delete;

  base::Error Put(std::string_view key, std::span<const uint8_t> value);
  // Writes every record or none.
  base::Error PutAll(const std::vector<std::pair<std::string, base::Bytes>>& records);
  // Deleting a missing key is no error.
  base::Error Delete(std::string_view key);
  // Nothing when the key is absent.
  base::Result<std::optional<base::Bytes>> Get(std::string_view key);
  // Calls `fn` for every record whose key begins with `prefix`, in key order;
  // the first error of `fn` or of the walk ends it and is returned.
  base::Error ForEachWithPrefix(
      std::string_view prefix, const std::function<base::Error(std::string_view key, std::span<const uint8_t> value)>& fn);
  // Calls `fn` for at most `maxRecords` records with keys in [start, limit),
  // in key order; the first error of `fn` or of the walk ends it.
  base::Error ForEachInRange(
      std::string_view start, std::string_view limit, size_t maxRecords,
      const std::function<base::Error(std::string_view key, std::span<const uint8_t> value)>& fn);
  // Deletes every key or none.
  base::Error DeleteAll(const std::vector<std::string>& keys);
  // Later calls fail.
  void Close();

 private:
  struct Impl;
  explicit LevelDbStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace libtarn
