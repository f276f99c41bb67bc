// The encoder's output: a byte list that it writes from offset 0 (reusing the
// caller's storage) or a byte stream that gets every write at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/nullable.h"
#include "codec/stream.h"

namespace codec {

class Output {
 public:
  void ResetBytes(base::Bytes* slot);
  void ResetStream(Writer* writer);

  void WriteByte(uint8_t b) {
    if (n_ == cap_) return WriteSlow(&b, 1);
    buf_[n_++] = b;
  }
  void Write2(uint8_t a, uint8_t b) {
    if (cap_ - n_ < 2) {
      uint8_t two[2] = {a, b};
      return WriteSlow(two, 2);
    }
    buf_[n_] = a;
    buf_[n_ + 1] = b;
    n_ += 2;
  }
  void Write(const uint8_t* p, size_t n) {
    if (cap_ - n_ < n) return WriteSlow(p, n);
    if (n > 0) std::memcpy(buf_ + n_, p, n);
    n_ += n;
  }
  void Write(std::span<const uint8_t> s) { Write(s.data(), s.size()); }
  void Write(std::string_view s) { Write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

  // Bytes written to a byte list since the reset; 0 for a stream.
  size_t Mark() const { return n_; }
  // A byte list after a failed encode: keeps what earlier encodes wrote.
  void Rollback(size_t mark);
  // A byte list after a successful encode: the caller's slot holds everything
  // written since the reset.
  void Finish();

 private:
  void WriteSlow(const uint8_t* p, size_t n);

  base::Bytes* slot_ = nullptr;
  uint8_t* buf_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;  // the slot's length: room before it must grow
  Writer* stream_ = nullptr;
};

}  // namespace codec
