/*
 * Wraps a POSIX file descriptor in an object that owns it. Opening retries interrupted calls and
 * yields a File; reads and writes then turn the raw system results into errors that carry the
 * file's name. A descriptor of -1 marks a File that holds nothing, and moving, closing and
 * destroying all rely on that mark.
 */
#include "ioutil/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/format.h"
#include "ioutil/errors.h"

namespace ioutil {

// A close error is lost here, so a caller that needs to know of it must call Close itself.
File::~File() { (void)Close(); }

// The source is left with -1, so its destructor does not close the descriptor that has moved.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the file's own descriptor.
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

base::Result<size_t> File::Read(std::span<uint8_t> out) {
  while (true) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n > 0) return static_cast<size_t>(n);
    // read(2) also returns 0 for an empty buffer, so pass a span with room in it.
    if (n == 0) return base::EndOfStream();
    if (errno != EINTR) return base::Error(PathError("read", name_, errno));
  }
}

base::Error File::Write(std::span<const uint8_t> data) {
  // write(2) may take only part: if 4 of 10 bytes go out, the loop goes on with the other 6. After
  // an error, earlier parts may already be in the file.
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("write", name_, errno);
    // Returning here keeps a call that makes no progress from looping forever.
    if (n == 0) return ShortWriteError();
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

base::Error File::WriteAt(std::span<const uint8_t> data, int64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd_, data.data(), data.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("write", name_, errno);
    if (n == 0) return ShortWriteError();
    data = data.subspan(static_cast<size_t>(n));
    // pwrite does not move the file's offset, so the position has to advance along with the data.
    offset += n;
  }
  return {};
}

base::Error File::Truncate(int64_t size) {
  if (::ftruncate(fd_, size) != 0) return PathError("truncate", name_, errno);
  return {};
}

base::Error File::Sync() {
  if (::fsync(fd_) != 0) return PathError("sync", name_, errno);
  return {};
}

base::Error File::Close() {
  if (fd_ < 0) return {};
  // The descriptor is gone after close(2) whatever it answers, EINTR included.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return PathError("close", name_, errno);
  return {};
}

namespace internal {

base::Result<File> Open(std::string_view path, int flags, uint32_t perm) {
  std::string name(path);
  int fd;
  do {
    // O_CLOEXEC is added whatever flags are passed, so that programs started by this one do not
    // inherit the descriptor.
    fd = ::open(name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(perm));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Error(PathError("open", std::move(name), errno));
  return File(fd, std::move(name));
}

}  // namespace internal

base::Result<File> OpenFile(std::string_view path, int flags, uint32_t perm) {
  base::Result<File> file = internal::Open(path, flags, perm);
  // Adds a message around the PathError.
  if (!file.ok()) return base::Wrap(file.error(), base::Format("failed to open %q", path));
  return file;
}

}  // namespace ioutil
