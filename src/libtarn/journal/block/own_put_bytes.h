// ownPutBytes: the bytes of the puts this process made into a block journal
// and has not flushed yet, as it hashed them. A flush in the same process
// sends these instead of reading the block's file back and hashing it again:
// a HashedBytes is only made by hashing its own immutable bytes, so what is
// sent hashes to the entry's ID by construction. After a restart the table is
// empty, and every file read back is checked against its ID as before.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

#include "tarnblock/hashed_bytes.h"
#include "tarnblock/id.h"
#include "tarncrypto/keys.h"

namespace libtarn {

struct ownPut {
  tarnblock::HashedBytes bytes;
  tarncrypto::BlockCryptKeyServerHalf serverHalf;
};

class ownPutBytes {
 public:
  // What the table holds at most; a put beyond it is read back from disk.
  static constexpr size_t kDefaultMaxBytes = size_t{64} << 20;

  explicit ownPutBytes(size_t maxBytes = kDefaultMaxBytes) : maxBytes_(maxBytes) {}

  void remember(const tarnblock::HashedBytes& bytes, const tarncrypto::BlockCryptKeyServerHalf& serverHalf);
  std::optional<ownPut> find(const tarnblock::ID& id) const;
  void forget(const tarnblock::ID& id);
  size_t heldBytes() const;

 private:
  const size_t maxBytes_;
  mutable std::mutex mu_;
  std::map<tarnblock::ID, ownPut> puts_;
  size_t held_ = 0;
};

}  // namespace libtarn
