// Frames: each message is one MessagePack array preceded by its length, a
// MessagePack unsigned integer in its shortest form.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/conn.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/codec.h"

namespace rpc {

// The handle of all RPC encoding and decoding: WriteExt and RawToString on,
// nothing else.
const codec::MsgpackHandle& RpcHandle();

// The longest frame read by default; longer ones end the transport before
// anything is allocated for them.
inline constexpr size_t kDefaultMaxFrameLength = size_t{64} << 20;

// An encoded frame: its bytes from `begin` on. The message is encoded after
// room for the longest length prefix, and the prefix fills the end of that
// room, so that the message is never moved.
struct Frame {
  base::Bytes bytes;
  size_t begin = 0;

  std::span<const uint8_t> span() const { return bytes.span().subspan(begin); }
  size_t size() const { return bytes.size() - begin; }
};

// The frame of the message array whose elements are `elements`.
base::Result<Frame> MakeFrame(std::span<const codec::ValueRef> elements);
// The same as plain bytes.
base::Result<base::Bytes> encodeFrame(std::span<const codec::ValueRef> elements);

// A buffered reader over a connection: frames are read from it, and the
// length prefix is decoded from it byte by byte.
class BufferedReader : public codec::Reader {
 public:
  explicit BufferedReader(base::Conn& conn, size_t size = 4096) : conn_(conn), buffer_(size) {}

  size_t Read(std::span<uint8_t> out, base::Error& error) override;
  // Fills `out` completely, or fails with the connection's error, or with
  // "Unable to read desired length. Desired: %d, actual: %d" when it stopped
  // short without one.
  base::Error ReadFull(std::span<uint8_t> out);
  // Fills the rest of `out`, whose first `got` bytes are there already,
  // counting in `got`; fails as ReadFull does for `desired` bytes in all.
  base::Error Fill(std::span<uint8_t> out, size_t& got, size_t desired);
  // The connection's last error, if any.
  const base::Error& conn_error() const { return conn_error_; }
  // The bytes read from the connection and not yet taken, to be used in place
  // until Consume takes them.
  std::span<const uint8_t> Buffered() const { return {buffer_.data() + begin_, end_ - begin_}; }
  void Consume(size_t n) { begin_ += std::min(n, end_ - begin_); }

 private:
  base::Conn& conn_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  base::Error conn_error_;
};

// The bytes of an incoming frame that did not arrive with the bytes before
// it. The buffer grows as they arrive, so that a peer that declares a long
// frame and sends little costs little; a large one is let go after its frame.
class FrameBuffer {
 public:
  // Reads `length` bytes: the failures of BufferedReader::ReadFull.
  base::Error ReadFrom(BufferedReader& reader, size_t length);
  std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }
  // After the frame: keeps the buffer for the next one only if it is small.
  void Done();

 private:
  void Grow(size_t capacity);

  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// The decoder of the current frame, counting the elements it has decoded,
// failed or not. Reused for every frame.
class FrameDecoder {
 public:
  FrameDecoder() : decoder_(RpcHandle(), std::span<const uint8_t>()) {}
  void Load(std::span<const uint8_t> frame) {
    decoder_.ResetBytes(frame);
    fields_ = 0;
  }

  template <typename T>
  base::Error Decode(T* target) {
    return Counted(decoder_.Decode(target));
  }
  base::Error DecodeRef(codec::TargetRef target) { return Counted(decoder_.DecodeRef(target)); }
  // Reads and drops the next element.
  base::Error Skip();

 private:
  // "error decoding message field at position %d, error: %v" for a failure.
  base::Error Counted(base::Error err);

  codec::Decoder decoder_;
  int fields_ = 0;
};

}  // namespace rpc
