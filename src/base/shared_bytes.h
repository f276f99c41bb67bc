// SharedBytes: an immutable byte string whose copies share one buffer, for
// large bytes that several owners hold at once (an encrypted block on its way
// from the sync that made it to the servers and the journal): copying one
// copies a pointer, never the bytes. A default one is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "base/nullable.h"

namespace base {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes the bytes over (a copy of them, given a name to copy from).
  SharedBytes(Bytes bytes)  // NOLINT: implicit: a Bytes value becomes one.
      : bytes_(std::make_shared<const Bytes>(std::move(bytes))) {}

  const Bytes& bytes() const { return bytes_ ? *bytes_ : Empty(); }
  std::span<const uint8_t> span() const { return bytes().span(); }
  size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }

  // By content, as Bytes compare.
  friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.bytes() == b.bytes(); }

 private:
  static const Bytes& Empty() {
    static const Bytes empty;
    return empty;
  }

  std::shared_ptr<const Bytes> bytes_;
};

}  // namespace base
