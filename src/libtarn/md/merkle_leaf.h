// A folder's leaf in the global merkle tree: its revision, the hash of the
// encoded signed revision, and a timestamp. Sealed, it travels as an
// EncryptedMerkleLeaf (libtarn/data/encrypted_data.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/record.h"
#include "tarnhash/hash.h"
#include "tarnmd/revision.h"

namespace libtarn {

// The typed hash of an encoded signed revision, written as a byte string.
struct MerkleHash {
  tarnhash::Hash h;

  base::Bytes Bytes() const { return h.Bytes(); }
  std::string String() const { return h.String(); }
  base::Result<base::Bytes> MarshalBinary() const { return h.MarshalBinary(); }
  base::Error UnmarshalBinary(std::span<const uint8_t> data) { return h.UnmarshalBinary(data); }

  friend bool operator==(const MerkleHash&, const MerkleHash&) = default;
};

struct MerkleLeaf {
  tarnmd::Revision Revision{};
  MerkleHash Hash;
  int64_t Timestamp = 0;

  TARN_CODEC_RECORD(MerkleLeaf,
                    TARN_CODEC_OPTIONS(codec::kToArray),
                    TARN_CODEC_FIELD(Revision, "Revision"),
                    TARN_CODEC_FIELD(Hash, "Hash"),
                    TARN_CODEC_FIELD(Timestamp, "Timestamp"));

  friend bool operator==(const MerkleLeaf&, const MerkleLeaf&) = default;
};

}  // namespace libtarn
