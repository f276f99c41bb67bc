#include "rpc/framing.h"

#include <algorithm>
#include <cstring>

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

base::Result<base::Bytes> encodeFrame(std::span<const codec::ValueRef> elements) {
  base::Bytes body;
  {
    codec::Encoder encoder(RpcHandle(), &body);
    TARN_RETURN_IF_ERROR(encoder.Encode(MessageArray{elements}));
  }
  base::Bytes prefix;
  {
    codec::Encoder encoder(RpcHandle(), &prefix);
    TARN_RETURN_IF_ERROR(encoder.Encode(static_cast<uint64_t>(body.size())));
  }
  body.insert(body.begin(), prefix.begin(), prefix.end());
  return body;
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
  while (got < out.size()) {
    base::Error err;
    const size_t n = Read(out.subspan(got), err);
    got += n;
    if (err) return got == out.size() ? base::Error() : err;
    if (n == 0) {
      return base::Errorf("Unable to read desired length. Desired: %d, actual: %d", out.size(), got);
    }
  }
  return {};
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
