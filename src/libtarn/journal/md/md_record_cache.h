// mdRecordCache: the journal's stored records as last written or checked,
// each with the bytes of its files. A read still reads the files, but one
// that finds the same bytes skips decoding and checking them again (the ID's
// hash, the key bundles' hashes, the validity checks): each revision is read
// back by the next put and twice by its flush. Keyed by the record's ID, and
// only ever trusted for the bytes it holds, so it is never stale: a record
// rewritten, damaged, removed or made anew reads as on disk.
//
// Locks itself: the journal's reads run together.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "base/nullable.h"
#include "base/time.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "tarnmd/id.h"

namespace libtarn {

// A record and its key bundles (none before version 3), checked, with the
// bytes of the files they came from.
struct mdStoredRecord {
  base::Bytes info;
  base::Bytes data;
  base::Bytes wkb;
  base::Bytes rkb;
  std::shared_ptr<const MutableBareRootMetadata> md;
  std::shared_ptr<const ExtraMetadataV3> extra;
  base::Time timestamp;
};

// A copy that shares nothing with `md`, of the record kinds the journal
// stores; none for another kind.
std::unique_ptr<MutableBareRootMetadata> CopyBareRootMetadata(const MutableBareRootMetadata& md);

class mdRecordCache {
 public:
  // Records beyond these go, the oldest first: the journal reads back its
  // first and last revisions.
  static constexpr size_t kMaxRecords = 16;

  std::shared_ptr<const mdStoredRecord> find(const tarnmd::ID& id) const;
  void put(const tarnmd::ID& id, mdStoredRecord record);
  void drop(const tarnmd::ID& id);
  void clear();

 private:
  mutable std::mutex mu_;
  std::map<tarnmd::ID, std::shared_ptr<const mdStoredRecord>> records_;
  std::deque<tarnmd::ID> order_;  // oldest first
};

}  // namespace libtarn
