// File workloads shared by the benchmarks that compare mounts: sequential
// writes and reads and random reads of one file in a directory.
//
// Reads drop the pages they are about to read from the page cache first, so
// that a mount's reads reach the mount instead of the kernel's cache (tmpfs
// keeps its pages regardless: they are its only copy).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace bench {

constexpr size_t kFileSize = 64 << 20;
constexpr size_t kLarge = 1 << 20;
constexpr size_t kSmall = 4 << 10;

class File {
 public:
  explicit File(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT, 0644)), err_(fd_ < 0 ? errno : 0) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  // Why the file could not be opened, or empty.
  std::string error() const { return fd_ < 0 ? std::string("cannot create a file: ") + std::strerror(err_) : ""; }

 private:
  int fd_;
  int err_;
};

inline bool Fill(int fd) {
  std::vector<char> block(kLarge, 'x');
  for (size_t at = 0; at < kFileSize; at += kLarge) {
    if (pwrite(fd, block.data(), kLarge, at) != static_cast<ssize_t>(kLarge)) return false;
  }
  return true;
}

inline void SequentialWrite(benchmark::State& state, const std::string& dir, size_t size) {
  File file(dir + "/write.bin");
  if (file.fd() < 0) return state.SkipWithError(file.error().c_str());
  std::vector<char> block(size, 'w');
  size_t at = 0;
  for (auto _ : state) {
    if (pwrite(file.fd(), block.data(), size, at) != static_cast<ssize_t>(size)) {
      return state.SkipWithError("write failed");
    }
    at = (at + size) % kFileSize;
  }
  state.SetBytesProcessed(state.iterations() * size);
}

inline void Read(benchmark::State& state, const std::string& dir, size_t size, bool random) {
  File file(dir + "/read.bin");
  if (file.fd() < 0) return state.SkipWithError(file.error().c_str());
  if (!Fill(file.fd())) return state.SkipWithError("filling the file failed");
  if (random) posix_fadvise(file.fd(), 0, 0, POSIX_FADV_RANDOM);
  std::vector<char> block(size);
  std::mt19937_64 rng(1);
  size_t at = 0;
  for (auto _ : state) {
    if (random) at = (rng() % (kFileSize / size)) * size;
    posix_fadvise(file.fd(), at, size, POSIX_FADV_DONTNEED);
    if (pread(file.fd(), block.data(), size, at) != static_cast<ssize_t>(size)) {
      return state.SkipWithError("read failed");
    }
    if (!random) at = (at + size) % kFileSize;
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// Removes what the workloads above leave in `dir`.
inline void RemoveFiles(const std::string& dir) {
  for (const char* name : {"/write.bin", "/read.bin"}) unlink((dir + name).c_str());
}

}  // namespace bench
