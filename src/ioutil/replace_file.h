// Crash-safe replacement of a file, the one way every package rewrites one:
// the new content goes to a temporary file beside the target, is flushed to
// the disk and closed, then renamed over the target, and the folder is synced
// so that the rename itself lasts. A crash or a failure leaves the old file or
// the new one, never a torn one, and a failure removes the temporary file.
//
// Below the root of a SyncGroup (ioutil/sync_group.h) the syncs wait for the
// group's: the order stays, the disk waits go.
//
// Every system call goes through FileCalls, so that tests can make any step
// fail (ioutil/testing/file_faults.h installs other calls for a scope).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace ioutil {

// The system calls of file writes and replacements; a reader whose failures
// tests need to reach opens through them too.
struct FileCalls {
  std::function<int(const char* path, int flags, uint32_t mode)> open;
  std::function<std::ptrdiff_t(int fd, const uint8_t* data, size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const char* from, const char* to)> rename;
  // Syncs the whole file system that holds the open file.
  std::function<int(int fd)> syncfs;
  // Removes a file, or an empty directory; `dir` tells which the caller
  // expects, which is tried first.
  std::function<int(const char* path, bool dir)> remove;
  // Whether the file system that holds `path` keeps its files in memory
  // alone, where a sync has nothing to write; null for never.
  std::function<bool(const char* path)> inMemory;
};

// The real system calls.
const FileCalls& SystemCalls();
// The calls in use: the real ones unless a test installed others.
const FileCalls& Calls();

// How the new file's permission bits are chosen.
enum class Perm {
  kKeepExisting,  // an existing target keeps its bits; a new one gets perm less the umask
  kUmask,         // perm less the umask, whatever the target had
  kExact,         // perm exactly: files that must stay private
};

// One replacement under way. Dropping it before Commit or Keep removes the
// temporary file.
class Replacement {
 public:
  // A new temporary file with a unique name beside `target`. A failure to
  // create it is wrapped with "failed to open %q" (the target).
  static base::Result<Replacement> Begin(std::string_view target, uint32_t perm, Perm rule,
                                         const FileCalls& calls = Calls());
  // The temporary file at `temp`, which the caller named, created or emptied:
  // for a rewrite that keeps its temporary file between writes.
  static base::Result<Replacement> BeginAt(std::string_view temp, std::string_view target, uint32_t perm,
                                           Perm rule, const FileCalls& calls = Calls());
  // The temporary file `temp` that the caller created beside the target and
  // opened for writing as `fd`, which the replacement now owns.
  static base::Result<Replacement> Adopt(int fd, std::string_view temp, std::string_view target, uint32_t perm,
                                         Perm rule, const FileCalls& calls = Calls());

  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  ~Replacement();

  const std::string& temp_path() const { return temp_; }
  const std::string& target() const { return target_; }

  // Writes all of `data`. Failures name the target and carry a stack.
  base::Error Write(std::span<const uint8_t> data);
  // Flushes the content to the disk (below a SyncGroup: leaves that to the
  // group) and closes the temporary file.
  base::Error Finish();
  // Finishes, then renames the temporary file over the target.
  base::Error Commit();
  // Finishes and leaves the temporary file for the caller's RenameOver.
  base::Error Keep();

  // For several files flushed together (FileBatch): StartFlush begins
  // writing the content to the disk without waiting, so that the Finish of
  // each file that follows waits for all of them about once; Install renames
  // a finished file over the target and leaves the folder's sync to the
  // caller.
  void StartFlush();
  base::Error Install();

 private:
  Replacement(const FileCalls& calls, std::string temp, std::string target, int fd);

  const FileCalls* calls_;
  std::string temp_;
  std::string target_;
  int fd_;
  bool done_ = false;  // committed or kept: the temporary file is not ours to remove
};

// Renames `from` over `to` and syncs to's folder. "failed to rename %q to %q".
base::Error RenameOver(std::string_view from, std::string_view to, const FileCalls& calls = Calls());

// Makes the names last that renames into `dir` gave. Until it succeeds a
// crash may bring back the old files (whole: their data was synced first), so
// a failure means the change may not last. "sync %s" (the folder).
base::Error SyncFolder(const std::string& dir, const FileCalls& calls = Calls());

// The whole content at once, an existing target keeping its permission bits.
base::Error ReplaceFile(std::string_view path, std::span<const uint8_t> data, uint32_t perm,
                        const FileCalls& calls = Calls());

namespace internal {
// Installs `calls` (null: the real ones) and returns what was installed.
const FileCalls* SetCalls(const FileCalls* calls);
}  // namespace internal

}  // namespace ioutil
