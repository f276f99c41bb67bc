// Byte sources and sinks, and the file-descriptor forms of both.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace libob {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `data` or fails; gives the bytes written.
  virtual base::Result<size_t> Write(std::span<const uint8_t> data) = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to out.size() bytes; base::EndOfStream() at the end.
  virtual base::Result<size_t> Read(std::span<uint8_t> out) = 0;
};

// A file descriptor, which the caller owns. `name` is for error texts.
class FdSink : public ByteSink {
 public:
  FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  base::Result<size_t> Write(std::span<const uint8_t> data) override;

 private:
  int fd_;
  std::string name_;
};

class FdSource : public ByteSource {
 public:
  FdSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override;

 private:
  int fd_;
  std::string name_;
};

}  // namespace libob
