// The decoder's input: a byte list held in memory (reads return views of it)
// or a byte stream (read exactly as far as the value goes, never ahead).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "base/format.h"
#include "codec/stream.h"

namespace codec {

class StreamInput;

class Input {
 public:
  Input();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  void ResetBytes(std::span<const uint8_t> data);
  void ResetStream(Reader* reader);

  bool in_memory() const { return stream_ == nullptr; }
  // Bytes consumed so far.
  size_t Pos() const;

  // A failure with the read position: "[pos %d]: " and the message.
  template <typename... Args>
  [[noreturn]] void Failf(std::string_view format, const Args&... args) const {
    Fail(base::Format(format, args...));
  }
  [[noreturn]] void Fail(const std::string& message) const;

  uint8_t ReadByte() {
    if (stream_ != nullptr) return StreamReadByte();
    if (p_ == end_) RaiseEndOfStream();
    return *p_++;
  }
  // The next byte, or false at the end of the input.
  bool TryReadByte(uint8_t& b) {
    if (stream_ != nullptr) return StreamTryReadByte(b);
    if (p_ == end_) return false;
    b = *p_++;
    return true;
  }
  // The next n bytes, valid until the next read: a view of an in-memory input,
  // or of the input's own storage for a stream.
  std::span<const uint8_t> ReadN(size_t n) {
    if (stream_ != nullptr) return StreamReadN(n);
    if (n == 0) return {};
    size_t left = static_cast<size_t>(end_ - p_);
    if (left < n) RaiseShort(left);
    const uint8_t* at = p_;
    p_ += n;
    return {at, n};
  }
  // Reads and drops n bytes without holding them.
  void SkipN(size_t n);
  // Gives the last byte read back.
  void Unread();

  // Tracking: the bytes read between StartTrack and StopTrack, valid until the
  // next read. Tracks may nest.
  size_t StartTrack();
  std::span<const uint8_t> StopTrack(size_t token);

 private:
  [[noreturn]] static void RaiseEndOfStream();
  [[noreturn]] static void RaiseShort(size_t left);
  uint8_t StreamReadByte();
  bool StreamTryReadByte(uint8_t& b);
  std::span<const uint8_t> StreamReadN(size_t n);

  const uint8_t* begin_ = nullptr;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  std::unique_ptr<StreamInput> stream_storage_;
  StreamInput* stream_ = nullptr;
};

}  // namespace codec
