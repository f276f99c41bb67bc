// Values for tests of the change model: block IDs of any length (valid or
// not), full pointers, and the twin codec's encoding of a record.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "codec/codec.h"
#include "libtarn/data/block_pointer.h"
#include "tarnblock/id.h"
#include "tarncodec/codec.h"
#include "tarnhash/errors.h"
#include "tarnhash/hash.h"

namespace libtarn::testing {

// A block ID of `length` bytes: `first`, then bytes counting up. Lengths and
// first bytes that make no valid hash still give a (non-empty) ID.
inline tarnblock::ID BlockIDOfLength(size_t length, uint8_t first = 1) {
  base::Bytes bytes(length, 0);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i == 0 ? first : i);
  base::Result<tarnhash::Hash> h = tarnhash::HashFromBytes(bytes);
  if (h.ok()) return tarnblock::ID(*h);
  return tarnblock::ID(base::errorAs<tarnhash::InvalidHashError>(h.error())->H);
}

// The ID of a block holding the byte `seed`.
inline tarnblock::ID BlockIDOf(uint8_t seed) {
  const uint8_t data[1] = {seed};
  return *tarnblock::MakePermanentID(data);
}

inline tarnblock::RefNonce NonceOf(uint8_t seed) {
  return tarnblock::RefNonce({seed, 0, 0, 0, 0, 0, 0, seed});
}

// A pointer with every field set from `seed`.
inline BlockPointer FullPointer(uint8_t seed = 1) {
  BlockPointer p;
  p.ID = BlockIDOf(seed);
  p.KeyGen = seed + 1;
  p.DataVer = 3;
  p.DirectType = BlockDirectType::Direct;
  p.Context.Creator = oxbeam1::UserOrTeamID("c" + std::to_string(seed));
  p.Context.Writer = oxbeam1::UserOrTeamID("w" + std::to_string(seed));
  p.Context.RefNonce = NonceOf(seed);
  p.Context.BlockType = oxbeam1::BlockType{1};
  return p;
}

// A pointer to the block of `seed` with only its ID set.
inline BlockPointer PointerTo(uint8_t seed) {
  BlockPointer p;
  p.ID = BlockIDOf(seed);
  return p;
}

// Five distinct pointers, for tests that relate a few.
inline const BlockPointer P1 = PointerTo(1), P2 = PointerTo(2), P3 = PointerTo(3), P4 = PointerTo(4), P5 = PointerTo(5);

// What the twin codec (byte strings in the str family, no str8) writes for
// `value`: the payload of the value written as a registered extension.
template <typename T>
base::Result<base::Bytes> TwinEncode(const T& value) {
  std::shared_ptr<tarncodec::Codec> c = tarncodec::NewCodecMsgpack();
  c->RegisterType<T>(42);
  base::Result<base::Bytes> ext = c->Encode(value);
  if (!ext.ok()) return ext;
  std::span<const uint8_t> b = ext->span();
  size_t header = 0;
  switch (b.empty() ? 0 : b[0]) {
    case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0xd8: header = 2; break;
    case 0xc7: header = 3; break;
    case 0xc8: header = 4; break;
    case 0xc9: header = 6; break;
    default: return base::NewError("not an extension value");
  }
  return base::Bytes(b.subspan(header));
}

}  // namespace libtarn::testing
