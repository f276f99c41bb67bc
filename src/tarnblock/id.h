// ID: a block's identity, the hash of its encoded and encrypted bytes, or a
// random placeholder before its content is final. Validity, binary form and
// text form (which the block server takes) are those of the hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "codec/compiled_once.h"
#include "crypto/entropy/source.h"
#include "tarnhash/hash.h"
#include "tarnhash/hash_holder.h"

namespace tarnblock {

class ID : public tarnhash::HashHolder<ID> {
 public:
  using HashHolder::HashHolder;
};

// The ID of a block's final bytes: their default hash.
base::Result<ID> MakePermanentID(std::span<const uint8_t> encoded);

// Nothing when id is the ID of the bytes; else the errors of the hash's Verify
// (the bytes' hash is the expected one).
base::Error VerifyID(std::span<const uint8_t> encoded, const ID& id);

// The default type byte followed by 32 random bytes.
base::Result<ID> MakeTemporaryID(entropy::Source& rand = entropy::System());

// An ID at a random point of the fraction [start, end) of the ID space: its
// first 8 digest bytes place it, the other 24 are zero. The range must lie in
// [0, 1] with start < end ("Expected range within the interval [0.0, 1.0)").
base::Result<ID> MakeRandomIDInRange(double start, double end, entropy::Source& rand = entropy::System());

base::Result<ID> IDFromString(std::string_view text);
base::Result<ID> IDFromBytes(std::span<const uint8_t> data);

}  // namespace tarnblock

// Hashes every byte: a placeholder from MakeRandomIDInRange differs from
// another only in its first ones.
template <>
struct std::hash<tarnblock::ID> {
  size_t operator()(const tarnblock::ID& id) const;
};

TARN_CODEC_EXTERN(tarnblock::ID);
