// HashedBytes: a block's final bytes with the ID this process hashed them
// to. Only hashing makes one, and the shared bytes never change, so its ID
// is that of its bytes: a store handed one need not hash them again, while
// bytes that come as a plain buffer with an ID (from a server, a disk or a
// caller) are still checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/nullable.h"
#include "base/result.h"
#include "base/shared_bytes.h"
#include "tarnblock/id.h"

namespace tarnblock {

class HashedBytes {
 public:
  // No bytes, and an ID that is not valid.
  HashedBytes() = default;

  static base::Result<HashedBytes> Hash(base::SharedBytes bytes);

  const ID& id() const { return id_; }
  const base::SharedBytes& shared() const { return bytes_; }
  const base::Bytes& bytes() const { return bytes_.bytes(); }
  std::span<const uint8_t> span() const { return bytes_.span(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  HashedBytes(ID id, base::SharedBytes bytes) : id_(std::move(id)), bytes_(std::move(bytes)) {}

  ID id_;
  base::SharedBytes bytes_;
};

}  // namespace tarnblock
