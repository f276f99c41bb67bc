// Helpers for tests of code that encodes: hex texts and one-call encoding.
#pragma once

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "base/result.h"
#include "codec/codec.h"

namespace codec {

// Any values print in their "%v" form in test failures.
inline void PrintTo(const Any& value, std::ostream* os) { *os << base::Format("%v", value); }

}  // namespace codec

namespace codec::testing {

// A MessagePack handle with the newer forms on, as the RPC layer and the file
// system use it.
inline MsgpackHandle WriteExtHandle() {
  MsgpackHandle h;
  h.WriteExt = true;
  return h;
}

// A stream over bytes, handing out at most `chunk` bytes per read, that
// counts what was taken from it.
class BytesReader : public Reader {
 public:
  explicit BytesReader(base::Bytes data, size_t chunk = 1 << 20) : data_(std::move(data)), chunk_(chunk) {}
  size_t Read(std::span<uint8_t> out, base::Error& err) override {
    size_t n = std::min({out.size(), data_.size() - at_, chunk_});
    std::copy_n(data_.begin() + static_cast<long>(at_), n, out.begin());
    at_ += n;
    if (at_ == data_.size()) err = base::EndOfStream();
    return n;
  }
  size_t taken() const { return at_; }

 private:
  base::Bytes data_;
  size_t chunk_;
  size_t at_ = 0;
};

// "c4 03 01 02 03" (spaces optional) to bytes.
inline base::Bytes FromHex(std::string_view hex) {
  base::Bytes out = base::Bytes::Empty();
  int nibble = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

// Bytes as lower-case hex, one space between bytes.
inline std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

template <typename T>
base::Result<base::Bytes> EncodeToBytes(const Handle& handle, const T& value) {
  base::Bytes out;
  Encoder encoder(handle, &out);
  if (base::Error err = encoder.Encode(value)) return err;
  return out;
}

// The hex of value's encoding, or "error: <message>".
template <typename T>
std::string EncodeHex(const Handle& handle, const T& value) {
  base::Result<base::Bytes> out = EncodeToBytes(handle, value);
  if (!out.ok()) return "error: " + out.error().Message();
  return Hex(*out);
}

// Decodes hex into *target; the error's message, or "" on success.
template <typename T>
std::string DecodeHex(const Handle& handle, std::string_view hex, T* target) {
  base::Bytes in = FromHex(hex);
  Decoder decoder(handle, in.span());
  base::Error err = decoder.Decode(target);
  return err ? err.Message() : std::string();
}

}  // namespace codec::testing
