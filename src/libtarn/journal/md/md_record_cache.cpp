/*
 * Keeps records in a map by ID, beside a queue of the same IDs in the order they were first put;
 * both change together under one mutex. Records are handed out as shared pointers, so one already
 * found outlives its eviction, drop or clear.
 */
#include "libtarn/journal/md/md_record_cache.h"

#include <algorithm>
#include <utility>

#include "libtarn/md/bare_root_metadata_v2.h"

namespace libtarn {

std::unique_ptr<MutableBareRootMetadata> CopyBareRootMetadata(const MutableBareRootMetadata& md) {
  // The records hold values only: a copy is as deep as a decode.
  if (const auto* v3 = dynamic_cast<const BareRootMetadataV3*>(&md)) return std::make_unique<BareRootMetadataV3>(*v3);
  if (const auto* v2 = dynamic_cast<const BareRootMetadataV2*>(&md)) return std::make_unique<BareRootMetadataV2>(*v2);
  return nullptr;
}

std::shared_ptr<const mdStoredRecord> mdRecordCache::find(const tarnmd::ID& id) const {
  std::lock_guard lock(mu_);
  auto it = records_.find(id);
  if (it == records_.end()) return nullptr;
  return it->second;
}

void mdRecordCache::put(const tarnmd::ID& id, mdStoredRecord record) {
  std::lock_guard lock(mu_);
  auto [it, added] = records_.insert_or_assign(id, std::make_shared<const mdStoredRecord>(std::move(record)));
  // A known ID gets the new record but keeps its old place, so the queue holds each ID once.
  if (!added) return;
  order_.push_back(id);
  if (order_.size() <= kMaxRecords) return;
  // With 16 records kept, a 17th ID pushes out the one at the front.
  records_.erase(order_.front());
  order_.pop_front();
}

void mdRecordCache::drop(const tarnmd::ID& id) {
  std::lock_guard lock(mu_);
  if (records_.erase(id) == 0) return;
  order_.erase(std::find(order_.begin(), order_.end(), id));
}

void mdRecordCache::clear() {
  std::lock_guard lock(mu_);
  records_.clear();
  order_.clear();
}

}  // namespace libtarn
