// Makes ioutil's file calls fail for a scope, for tests of whatever writes or
// replaces files through ioutil.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ioutil/replace_file.h"

namespace ioutil::testing {

// Installs `calls` for its lifetime; start from SystemCalls() and change the
// steps that should fail. Every folder counts as on a disk, so that a test
// sees the syncs a disk gets wherever its temporary folder lies.
class ScopedFileCalls {
 public:
  explicit ScopedFileCalls(FileCalls calls) : calls_(OnDisk(std::move(calls))), saved_(internal::SetCalls(&calls_)) {}
  ~ScopedFileCalls() { internal::SetCalls(saved_); }
  ScopedFileCalls(const ScopedFileCalls&) = delete;
  ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

 private:
  static FileCalls OnDisk(FileCalls calls) {
    calls.inMemory = nullptr;
    return calls;
  }

  FileCalls calls_;
  const FileCalls* saved_;
};

// A call that fails with `code` in errno.
inline auto Failing(int code) {
  return [code](auto...) {
    errno = code;
    return -1;
  };
}

// `live`, but a sync of a folder fails with `code`: the renames into it
// were made, and may not last.
inline FileCalls FailingFolderSyncs(int code, const FileCalls& live) {
  FileCalls out = live;
  out.fsync = [code, live](int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return (errno = code, -1);
    return live.fsync(fd);
  };
  return out;
}

// `live` until the `n`th call (counting opens, writes, syncs, renames and
// removals),
// then every call fails with EIO: a process that died at that call makes no
// more of them, and whatever it left on disk is what a restart finds.
inline FileCalls DyingAt(int n, const FileCalls& live) {
  auto calls = std::make_shared<int>(0);
  const auto dead = [calls, n] { return ++*calls >= n; };
  FileCalls out = live;
  out.open = [dead, live](const char* path, int flags, uint32_t mode) {
    return dead() ? (errno = EIO, -1) : live.open(path, flags, mode);
  };
  out.write = [dead, live](int fd, const uint8_t* data, size_t size) -> std::ptrdiff_t {
    return dead() ? (errno = EIO, -1) : live.write(fd, data, size);
  };
  out.fsync = [dead, live](int fd) { return dead() ? (errno = EIO, -1) : live.fsync(fd); };
  out.syncfs = [dead, live](int fd) { return dead() ? (errno = EIO, -1) : live.syncfs(fd); };
  out.rename = [dead, live](const char* from, const char* to) {
    return dead() ? (errno = EIO, -1) : live.rename(from, to);
  };
  out.remove = [dead, live](const char* path, bool dir) {
    return dead() ? (errno = EIO, -1) : live.remove(path, dir);
  };
  return out;
}

// `DyingAt`, counting and failing only the calls on paths below `dir`: the
// process that owns that folder died, while servers that keep their own
// files elsewhere in the same test live on.
inline FileCalls DyingAtUnder(const std::string& dir, int n, const FileCalls& live) {
  struct state {
    std::mutex mu;
    int calls = 0;
    std::set<int> fds;  // open files below `dir`
  };
  auto st = std::make_shared<state>();
  const auto below = [dir](const char* path) { return std::string_view(path).starts_with(dir); };
  const auto dead = [st, n] {
    std::lock_guard<std::mutex> lock(st->mu);
    return ++st->calls >= n;
  };
  const auto deadFor = [st, dead](int fd) {
    {
      std::lock_guard<std::mutex> lock(st->mu);
      if (!st->fds.contains(fd)) return false;
    }
    return dead();
  };
  FileCalls out = live;
  out.open = [st, below, dead, live](const char* path, int flags, uint32_t mode) {
    if (!below(path)) return live.open(path, flags, mode);
    if (dead()) return (errno = EIO, -1);
    const int fd = live.open(path, flags, mode);
    std::lock_guard<std::mutex> lock(st->mu);
    if (fd >= 0) st->fds.insert(fd);
    return fd;
  };
  out.close = [st, live](int fd) {
    {
      std::lock_guard<std::mutex> lock(st->mu);
      st->fds.erase(fd);
    }
    return live.close(fd);
  };
  out.write = [deadFor, live](int fd, const uint8_t* data, size_t size) -> std::ptrdiff_t {
    return deadFor(fd) ? (errno = EIO, -1) : live.write(fd, data, size);
  };
  out.fsync = [deadFor, live](int fd) { return deadFor(fd) ? (errno = EIO, -1) : live.fsync(fd); };
  out.syncfs = [deadFor, live](int fd) { return deadFor(fd) ? (errno = EIO, -1) : live.syncfs(fd); };
  out.rename = [below, dead, live](const char* from, const char* to) {
    return below(from) && dead() ? (errno = EIO, -1) : live.rename(from, to);
  };
  out.remove = [below, dead, live](const char* path, bool dir) {
    return below(path) && dead() ? (errno = EIO, -1) : live.remove(path, dir);
  };
  return out;
}

}  // namespace ioutil::testing
