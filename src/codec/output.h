// The encoder's output: a byte list that it writes from offset 0 (reusing the
// caller's storage) or a byte stream that gets every write at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/nullable.h"
#include "codec/stream.h"

// The writes on the hot path are small; inlining them is most of the speed.
// Code compiled without optimisation gains nothing from it: there every
// caller would carry its own copies of them.
#ifdef __OPTIMIZE__
#define TARN_CODEC_INLINE [[gnu::always_inline]] inline
#else
#define TARN_CODEC_INLINE inline
#endif

namespace codec {

// Copies n bytes without a library call for the short runs that field names
// and small values make.
TARN_CODEC_INLINE void CopyBytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

class Output {
 public:
  void ResetBytes(base::Bytes* slot);
  void ResetStream(Writer* writer);

  TARN_CODEC_INLINE void WriteByte(uint8_t b) {
    if (n_ == cap_) return WriteSlow(&b, 1);
    buf_[n_++] = b;
  }
  TARN_CODEC_INLINE void Write2(uint8_t a, uint8_t b) {
    if (cap_ - n_ < 2) {
      uint8_t two[2] = {a, b};
      return WriteSlow(two, 2);
    }
    buf_[n_] = a;
    buf_[n_ + 1] = b;
    n_ += 2;
  }
  // `marker` and the low `size` (2, 4 or 8) bytes of v, most significant first.
  TARN_CODEC_INLINE void WriteBigEndian(uint8_t marker, uint64_t v, int size) {
    uint8_t buf[9];
    uint8_t* p = cap_ - n_ >= 9 ? buf_ + n_ : buf;  // straight into the output when it has room
    p[0] = marker;
    if (size == 2) {
      uint16_t x = __builtin_bswap16(static_cast<uint16_t>(v));
      std::memcpy(p + 1, &x, 2);
    } else if (size == 4) {
      uint32_t x = __builtin_bswap32(static_cast<uint32_t>(v));
      std::memcpy(p + 1, &x, 4);
    } else {
      uint64_t x = __builtin_bswap64(v);
      std::memcpy(p + 1, &x, 8);
    }
    if (p == buf) return WriteSlow(buf, static_cast<size_t>(size) + 1);
    n_ += static_cast<size_t>(size) + 1;
  }

  TARN_CODEC_INLINE void Write(const uint8_t* p, size_t n) {
    if (cap_ - n_ < n) return WriteSlow(p, n);
    CopyBytes(buf_ + n_, p, n);
    n_ += n;
  }
  TARN_CODEC_INLINE void Write(std::span<const uint8_t> s) { Write(s.data(), s.size()); }
  TARN_CODEC_INLINE void Write(std::string_view s) { Write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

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
