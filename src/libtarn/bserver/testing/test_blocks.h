// Encrypted blocks and server halves for the block-server tests and
// benchmarks.
#pragma once

#include <cstdint>

#include "base/nullable.h"
#include "tarnblock/id.h"
#include "tarncrypto/keys.h"

namespace libtarn::testing {

// A block's encrypted bytes and their ID.
struct TestBlock {
  base::Bytes buf;
  tarnblock::ID id;
};

inline TestBlock MakeTestBlock(uint8_t seed, size_t size = 64) {
  TestBlock b;
  for (size_t i = 0; i < size; ++i) b.buf.push_back(static_cast<uint8_t>(seed + i * 7));
  b.id = tarnblock::MakePermanentID(b.buf).value();
  return b;
}

inline tarncrypto::BlockCryptKeyServerHalf Half(uint8_t b) {
  tarncrypto::Byte32 data{};
  data.fill(b);
  return tarncrypto::MakeBlockCryptKeyServerHalf(data);
}

}  // namespace libtarn::testing
