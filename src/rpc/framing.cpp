#include "rpc/framing.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rpc {
namespace {

// An array of values written one after the other.
struct MessageArray {
  std::span<const codec::ValueRef> elements;

  void CodecEncodeSelf(codec::Encoder& e) const {
    e.EncodeArrayStart(elements.size());
    for (const codec::ValueRef& element : elements) element.type->encode(e, element.value);
  }
};

// Reads and drops one value.
struct Skipped {
  void CodecDecodeSelf(codec::Decoder& d) { d.swallow(); }
};

}  // namespace

const codec::MsgpackHandle& RpcHandle() {
  static const codec::MsgpackHandle* handle = [] {
    auto* h = new codec::MsgpackHandle;
    h->WriteExt = true;
    h->RawToString = true;
    return h;
  }();
  return *handle;
}

base::Result<Frame> MakeFrame(std::span<const codec::ValueRef> elements) {
  // A fresh encoder per frame: it costs little beside a round trip, and one
  // kept per thread would hold memory in every pool thread for good.
  constexpr size_t kRoom = 9;  // the longest prefix: 0xcf and eight bytes
  Frame frame;
  codec::Encoder encoder(RpcHandle(), &frame.bytes);
  TARN_RETURN_IF_ERROR(encoder.Encode(std::numeric_limits<uint64_t>::max()));  // exactly kRoom bytes
  TARN_RETURN_IF_ERROR(encoder.Encode(MessageArray{elements}));
  const uint64_t length = frame.bytes.size() - kRoom;
  uint8_t* room = frame.bytes.data();
  // The shortest unsigned form, as the encoder writes it.
  if (length < 0x80) {
    frame.begin = kRoom - 1;
    room[frame.begin] = static_cast<uint8_t>(length);
  } else {
    const int size = length <= 0xff ? 1 : length <= 0xffff ? 2 : length <= 0xffffffff ? 4 : 8;
    const uint8_t marker = size == 1 ? 0xcc : size == 2 ? 0xcd : size == 4 ? 0xce : 0xcf;
    frame.begin = kRoom - 1 - size;
    room[frame.begin] = marker;
    for (int i = 0; i < size; ++i) room[kRoom - 1 - i] = static_cast<uint8_t>(length >> (8 * i));
  }
  return frame;
}

base::Result<base::Bytes> encodeFrame(std::span<const codec::ValueRef> elements) {
  TARN_ASSIGN_OR_RETURN(Frame frame, MakeFrame(elements));
  return base::Bytes(frame.span());
}

size_t BufferedReader::Read(std::span<uint8_t> out, base::Error& error) {
  if (out.empty()) return 0;
  if (begin_ == end_) {
    // Large reads bypass the buffer.
    if (out.size() >= buffer_.size()) {
      base::Result<size_t> n = conn_.Read(out);
      if (!n.ok()) conn_error_ = error = n.error();
      return n.has_value() ? *n : 0;
    }
    base::Result<size_t> n = conn_.Read(buffer_);
    if (!n.ok()) conn_error_ = error = n.error();
    begin_ = 0;
    end_ = n.has_value() ? *n : 0;
  }
  const size_t count = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, count);
  begin_ += count;
  return count;
}

base::Error BufferedReader::ReadFull(std::span<uint8_t> out) {
  size_t got = 0;
  return Fill(out, got, out.size());
}

base::Error BufferedReader::Fill(std::span<uint8_t> out, size_t& got, size_t desired) {
  while (got < out.size()) {
    base::Error err;
    const size_t n = Read(out.subspan(got), err);
    got += n;
    if (err) return got == desired ? base::Error() : err;
    if (n == 0) {
      return base::Errorf("Unable to read desired length. Desired: %d, actual: %d", desired, got);
    }
  }
  return {};
}

namespace {

// The first room for a long frame, and the most kept for the next frame.
constexpr size_t kFirstRoom = size_t{64} << 10;
constexpr size_t kKeptRoom = size_t{1} << 20;

}  // namespace

base::Error FrameBuffer::ReadFrom(BufferedReader& reader, size_t length) {
  size_ = 0;
  while (size_ < length) {
    if (size_ == capacity_) Grow(std::min(length, std::max(kFirstRoom, capacity_ * 2)));
    TARN_RETURN_IF_ERROR(reader.Fill(std::span(data_.get(), std::min(capacity_, length)), size_, length));
  }
  return {};
}

void FrameBuffer::Grow(size_t capacity) {
  // Not value-initialised: only bytes that arrive are ever touched.
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

void FrameBuffer::Done() {
  size_ = 0;
  if (capacity_ <= kKeptRoom) return;
  data_.reset();
  capacity_ = 0;
}

base::Error FrameDecoder::Skip() {
  Skipped skipped;
  return Decode(&skipped);
}

base::Error FrameDecoder::Counted(base::Error err) {
  const int position = fields_++;
  if (!err) return {};
  return base::Errorf("error decoding message field at position %d, error: %v", position, err);
}

}  // namespace rpc
