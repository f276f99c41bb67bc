// Encrypted blocks, server halves and status codes for the block-server
// tests and benchmarks.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/nullable.h"
#include "libob/errors/exportable_error.h"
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

// The protocol status code of an error, 0 for one without.
inline int32_t StatusCodeOf(const base::Error& err) {
  const auto* exported = dynamic_cast<const libob::ExportableError*>(err.get());
  return exported == nullptr ? 0 : static_cast<int32_t>(exported->ToStatus().Code);
}

}  // namespace libtarn::testing
