// KeyBundleCache: recently used version-3 key bundles by ID, kept in one
// cache bounded by the bundles' estimated memory (reader and writer bundles
// share it). A bundle handed out is shared with the cache and must be
// deep-copied before it is changed. Any task may call it.
#pragma once

#include <memory>

#include "base/result.h"
#include "cache/lru_evicted_cache.h"
#include "libtarn/md/key_bundle_v3.h"
#include "metricsutil/metrics.h"

namespace libtarn {

class KeyBundleCache {
 public:
  virtual ~KeyBundleCache() = default;
  // No bundle and no error on a miss.
  virtual base::Result<std::shared_ptr<const TLFReaderKeyBundleV3>> GetTLFReaderKeyBundle(
      const TLFReaderKeyBundleID& id) = 0;
  virtual base::Result<std::shared_ptr<const TLFWriterKeyBundleV3>> GetTLFWriterKeyBundle(
      const TLFWriterKeyBundleID& id) = 0;
  virtual void PutTLFReaderKeyBundle(const TLFReaderKeyBundleID& id,
                                     std::shared_ptr<const TLFReaderKeyBundleV3> rkb) = 0;
  virtual void PutTLFWriterKeyBundle(const TLFWriterKeyBundleID& id,
                                     std::shared_ptr<const TLFWriterKeyBundleV3> wkb) = 0;
};

class KeyBundleCacheStandard : public KeyBundleCache {
 public:
  explicit KeyBundleCacheStandard(std::unique_ptr<cache::Cache> c) : cache_(std::move(c)) {}

  base::Result<std::shared_ptr<const TLFReaderKeyBundleV3>> GetTLFReaderKeyBundle(
      const TLFReaderKeyBundleID& id) override;
  base::Result<std::shared_ptr<const TLFWriterKeyBundleV3>> GetTLFWriterKeyBundle(
      const TLFWriterKeyBundleID& id) override;
  void PutTLFReaderKeyBundle(const TLFReaderKeyBundleID& id,
                             std::shared_ptr<const TLFReaderKeyBundleV3> rkb) override;
  void PutTLFWriterKeyBundle(const TLFWriterKeyBundleID& id,
                             std::shared_ptr<const TLFWriterKeyBundleV3> wkb) override;

 private:
  std::unique_ptr<cache::Cache> cache_;
};

// Over a new byte-bounded cache; start-up gives it 10 MiB.
std::unique_ptr<KeyBundleCache> NewKeyBundleCacheLRU(int64_t maxBytes);

// Times every call and counts attempts and hits of each kind. Adds no lock.
class KeyBundleCacheMeasured : public KeyBundleCache {
 public:
  KeyBundleCacheMeasured(std::shared_ptr<KeyBundleCache> delegate, metricsutil::Registry& registry);

  base::Result<std::shared_ptr<const TLFReaderKeyBundleV3>> GetTLFReaderKeyBundle(
      const TLFReaderKeyBundleID& id) override;
  base::Result<std::shared_ptr<const TLFWriterKeyBundleV3>> GetTLFWriterKeyBundle(
      const TLFWriterKeyBundleID& id) override;
  void PutTLFReaderKeyBundle(const TLFReaderKeyBundleID& id,
                             std::shared_ptr<const TLFReaderKeyBundleV3> rkb) override;
  void PutTLFWriterKeyBundle(const TLFWriterKeyBundleID& id,
                             std::shared_ptr<const TLFWriterKeyBundleV3> wkb) override;

 private:
  std::shared_ptr<KeyBundleCache> delegate_;
  std::shared_ptr<metricsutil::Timer> getReaderBundleTimer_;
  std::shared_ptr<metricsutil::Timer> getWriterBundleTimer_;
  std::shared_ptr<metricsutil::Timer> putReaderBundleTimer_;
  std::shared_ptr<metricsutil::Timer> putWriterBundleTimer_;
  std::shared_ptr<metricsutil::Meter> hitReaderBundleCountMeter_;
  std::shared_ptr<metricsutil::Meter> hitWriterBundleCountMeter_;
  std::shared_ptr<metricsutil::Meter> attemptReaderBundleCountMeter_;
  std::shared_ptr<metricsutil::Meter> attemptWriterBundleCountMeter_;
};

std::unique_ptr<KeyBundleCache> NewKeyBundleCacheMeasured(std::shared_ptr<KeyBundleCache> delegate,
                                                          metricsutil::Registry& registry);

}  // namespace libtarn
