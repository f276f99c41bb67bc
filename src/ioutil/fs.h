// Local file operations for the on-disk stores. Each does what the system call
// does and, on failure, wraps the system's error (which stays testable with
// IsExist and IsNotExist) with a message naming the path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "base/time.h"

namespace ioutil {

struct FileInfo {
  std::string name;  // the last element of the path
  int64_t size = 0;
  uint32_t mode = 0;  // type and permission bits, as st_mode
  base::Time mod_time;

  bool IsDir() const;
  bool IsRegular() const;
};

// The directory's entries (not following links), sorted by name.
// "failed to read dir %q".
base::Result<std::vector<FileInfo>> ReadDir(std::string_view dir);

// "failed to read file %q".
base::Result<base::Bytes> ReadFile(std::string_view path);

// ReadFile for a file whose absence is an answer rather than a failure: none
// when it does not exist, which costs no error (an error takes a stack).
base::Result<std::optional<base::Bytes>> ReadFileIfExists(std::string_view path);

// Makes a new, uniquely named directory in `parent` (the system's temporary
// directory when empty) whose name begins with `prefix`, and gives its path.
// "failed to make temp dir in %q with prefix %q".
base::Result<std::string> TempDir(std::string_view parent, std::string_view prefix);

// Makes the directory and any missing parents; success when it exists.
// "failed to mkdir (all) %q".
base::Error MkdirAll(std::string_view path, uint32_t perm);
// MkdirAll for a path that most likely does not exist yet: each directory is
// made before anything is looked at, from the path up to the first parent
// that exists, so that a new one costs a call per level made and one more.
base::Error MkdirAllNew(std::string_view path, uint32_t perm);
// Makes the directory and its parent, the parent first, for a path whose
// parent is as likely missing as not: a call per level, whether the parent
// was there or not. Any missing parents above come as with MkdirAllNew.
// Whether it made the directory itself; false when it was there already.
// "failed to mkdir %q".
base::Result<bool> MkdirWithParent(std::string_view path, uint32_t perm);

// "failed to stat %q".
base::Result<FileInfo> Stat(std::string_view path);

// Whether the path exists; false for a missing one costs no error. Any other
// failure is Stat's.
base::Result<bool> Exists(std::string_view path);

// Removes a file or an empty directory. "failed to remove %q".
base::Error Remove(std::string_view path);
// Remove, for a path expected to be a directory, which spares the removal
// of a file it tries first.
base::Error RemoveDir(std::string_view path);

// Removes the path and everything below it; success when it does not exist.
// "failed to remove (all) %q".
base::Error RemoveAll(std::string_view path);
// RemoveAll for everything the directory holds but the entry named `kept`
// (none when empty), keeping the directory itself; success when it does not
// exist.
base::Error RemoveAllIn(std::string_view dir, std::string_view kept = {});

// "failed to rename %q to %q".
base::Error Rename(std::string_view old_path, std::string_view new_path);

}  // namespace ioutil
