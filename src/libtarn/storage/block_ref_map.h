// blockRefMap: the references of one block, by nonce, each with its full
// context, whether it is live or archived, and the tag of the operation that
// stored it last. A plain value; its owner serialises access.
#pragma once

#include <string>

#include "base/error.h"
#include "base/nullable.h"
#include "codec/record.h"
#include "tarnblock/context.h"
#include "tarnblock/ref_nonce.h"

namespace libtarn {

enum class blockRefStatus : int64_t {
  liveBlockRef = 1,
  archivedBlockRef = 2,
};

struct blockRefEntry {
  blockRefStatus Status{};
  tarnblock::Context Context;
  // Empty when the caller gave no tag.
  std::string MostRecentTag;

  TARN_CODEC_RECORD(blockRefEntry,
      TARN_CODEC_FIELD(Status, "Status"),
      TARN_CODEC_FIELD(Context, "Context"),
      TARN_CODEC_FIELD(MostRecentTag, "MostRecentTag"));

  friend bool operator==(const blockRefEntry&, const blockRefEntry&) = default;
};

// A stored reference and a given context share a nonce but differ.
class blockContextMismatchError : public base::ErrorBase {
 public:
  blockContextMismatchError(tarnblock::Context expected, tarnblock::Context actual)
      : expected(std::move(expected)), actual(std::move(actual)) {}
  // "Context mismatch: expected %s, got %s".
  std::string Message() const override;

  tarnblock::Context expected;
  tarnblock::Context actual;
};

// The number of entries is the block's reference count.
class blockRefMap : public base::Map<tarnblock::RefNonce, blockRefEntry> {
 public:
  using Entries = base::Map<tarnblock::RefNonce, blockRefEntry>;
  using Entries::Nullable;
  blockRefMap() = default;
  blockRefMap(const Entries& m) : Entries(m) {}  // NOLINT: implicit.

  // Whether a reference with exactly this context is held; a held nonce with
  // another context is a blockContextMismatchError.
  base::Result<bool> lookupRef(const tarnblock::Context& context) const;
  // Records the reference, replacing the status and tag of the same nonce.
  base::Error storeRef(const tarnblock::Context& context, blockRefStatus status, const std::string& tag);
  // Removes the reference unless it was stored last under a tag other than a
  // non-empty `tag`. An unknown nonce is already gone: no error.
  base::Error dropRef(const tarnblock::Context& context, const std::string& tag);
  bool hasNonArchivedRef() const;
  // A copy; null when this is empty.
  blockRefMap deepCopy() const;
};

}  // namespace libtarn
