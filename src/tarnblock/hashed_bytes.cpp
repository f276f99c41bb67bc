/*
 * Hashes shared bytes into their permanent ID and keeps both together, or returns the hashing
 * error.
 */
#include "tarnblock/hashed_bytes.h"

#include <utility>

namespace tarnblock {

base::Result<HashedBytes> HashedBytes::Hash(base::SharedBytes bytes) {
  TARN_ASSIGN_OR_RETURN(ID id, MakePermanentID(bytes.span()));
  return HashedBytes(std::move(id), std::move(bytes));
}

}  // namespace tarnblock
