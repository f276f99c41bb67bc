// File: an open file that closes itself. Its failures are PathErrors naming it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace ioutil {

class File {
 public:
  File() = default;
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  // Reads up to out.size() bytes; base::EndOfStream() at the end of the file.
  base::Result<size_t> Read(std::span<uint8_t> out);
  // Writes all of data at the current offset.
  base::Error Write(std::span<const uint8_t> data);
  // Writes all of data at `offset`, leaving the current offset alone.
  base::Error WriteAt(std::span<const uint8_t> data, int64_t offset);
  base::Error Truncate(int64_t size);
  // Flushes the file's data to the disk.
  base::Error Sync();
  // Closes the file; later calls do nothing.
  base::Error Close();

 private:
  int fd_ = -1;
  std::string name_;
};

namespace internal {
// OpenFile without the message: the PathError itself.
base::Result<File> Open(std::string_view path, int flags, uint32_t perm);
}  // namespace internal

// The open flags of open(2), for example O_WRONLY | O_CREAT; the permission bits
// apply when the file is created.
base::Result<File> OpenFile(std::string_view path, int flags, uint32_t perm);

}  // namespace ioutil
