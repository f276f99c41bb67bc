// The kind of sig chain a loader reads: where its tail lives in the local
// database and which triple of a user's merkle leaf names its tip. Only the
// public chain exists.
#pragma once

#include <cstdint>
#include <optional>

#include "libob/merkle/merkle_path.h"
#include "libob/sigchain/merkle_triple.h"

namespace libob {

struct ChainType {
  uint8_t DbType = 0;
  bool Private = false;
  bool Encrypted = false;
  std::optional<MerkleTriple> (*GetMerkleTriple)(const MerkleUserLeaf& leaf) = nullptr;
};

// Tail records of type 0xe7; the leaf's public triple, possibly none.
const ChainType& PublicChain();

}  // namespace libob
