/*
 * Keeps version-3 key bundles in a byte-bounded cache and, through a wrapper, measures its use.
 * The standard cache turns an ID into its text and passes it to Lookup or Store, which wrap and
 * unwrap the bundle. Reader and writer bundles live in the same underlying cache, so a lookup
 * checks the type of what it finds. The measured cache forwards each call to its delegate, timing
 * it and, for lookups, counting attempts and hits.
 */
#include "libtarn/md/key_bundle_cache.h"

namespace libtarn {

namespace {

using metricsutil::Timed;

// A bundle as the cache holds it, measured by its own estimate.
template <typename Bundle>
class cachedBundle : public cache::Measurable {
 public:
  explicit cachedBundle(std::shared_ptr<const Bundle> b) : bundle(std::move(b)) {}
  // Asks the bundle itself, so the pointer must not be null; Store keeps null bundles out.
  int64_t Size() const override { return bundle->Size(); }
  // Shared ownership lets a bundle already handed out outlive its eviction from the cache.
  std::shared_ptr<const Bundle> bundle;
};

template <typename Bundle>
base::Result<std::shared_ptr<const Bundle>> Lookup(cache::Cache& c, const std::string& key) {
  // Holding the entry in a local keeps it alive until its bundle pointer has been copied, even if
  // another task evicts it meanwhile.
  std::shared_ptr<const cache::Measurable> value = c.Get(key);
  if (value == nullptr) return std::shared_ptr<const Bundle>();
  // A key can lead to either kind of bundle, as both share one cache. The wrong kind is reported
  // as an error, whereas a miss is a successful result holding null.
  const auto* entry = dynamic_cast<const cachedBundle<Bundle>*>(value.get());
  if (entry == nullptr) return base::NewError("Invalid key bundle type");
  return entry->bundle;
}

template <typename Bundle>
void Store(cache::Cache& c, const std::string& key, std::shared_ptr<const Bundle> b) {
  // A null bundle would crash when measured, and a lookup could not tell it from a miss.
  if (b == nullptr) return;
  c.Add(key, std::make_shared<cachedBundle<Bundle>>(std::move(b)));
}

template <typename Bundle>
base::Result<std::shared_ptr<const Bundle>> MeasuredGet(metricsutil::Meter& attempts, metricsutil::Meter& hits,
                                                        metricsutil::Timer& timer, auto&& get) {
  // Marked before the call, so misses and errors count as attempts too. Three lookups that give a
  // bundle, a miss and an error add 3 attempts and 1 hit, and all three are timed.
  attempts.Mark(1);
  base::Result<std::shared_ptr<const Bundle>> got = Timed(timer, get);
  if (got.ok() && *got != nullptr) hits.Mark(1);
  return got;
}

}  // namespace

base::Result<std::shared_ptr<const TLFReaderKeyBundleV3>> KeyBundleCacheStandard::GetTLFReaderKeyBundle(
    const TLFReaderKeyBundleID& id) {
  // The template argument sets which kind of bundle is accepted under this key; asking for the
  // other kind would turn a hit into an error.
  return Lookup<TLFReaderKeyBundleV3>(*cache_, id.String());
}

base::Result<std::shared_ptr<const TLFWriterKeyBundleV3>> KeyBundleCacheStandard::GetTLFWriterKeyBundle(
    const TLFWriterKeyBundleID& id) {
  return Lookup<TLFWriterKeyBundleV3>(*cache_, id.String());
}

void KeyBundleCacheStandard::PutTLFReaderKeyBundle(const TLFReaderKeyBundleID& id,
                                                   std::shared_ptr<const TLFReaderKeyBundleV3> rkb) {
  Store(*cache_, id.String(), std::move(rkb));
}

void KeyBundleCacheStandard::PutTLFWriterKeyBundle(const TLFWriterKeyBundleID& id,
                                                   std::shared_ptr<const TLFWriterKeyBundleV3> wkb) {
  Store(*cache_, id.String(), std::move(wkb));
}

std::unique_ptr<KeyBundleCache> NewKeyBundleCacheLRU(int64_t maxBytes) {
  // One budget covers both kinds, so many large writer bundles can push out reader bundles and the
  // reverse.
  return std::make_unique<KeyBundleCacheStandard>(cache::NewLRUEvictedCache(maxBytes));
}

// The registry is used only during construction; the metrics are then held by shared pointers. The
// delegate must not be null, since the calls below use it unchecked.
KeyBundleCacheMeasured::KeyBundleCacheMeasured(std::shared_ptr<KeyBundleCache> delegate,
                                               metricsutil::Registry& registry)
    : delegate_(std::move(delegate)),
      getReaderBundleTimer_(registry.GetOrRegisterTimer("KeyBundleCache.GetTLFReaderKeyBundle")),
      getWriterBundleTimer_(registry.GetOrRegisterTimer("KeyBundleCache.GetTLFWriterKeyBundle")),
      putReaderBundleTimer_(registry.GetOrRegisterTimer("KeyBundleCache.PutTLFReaderKeyBundle")),
      putWriterBundleTimer_(registry.GetOrRegisterTimer("KeyBundleCache.PutTLFWriterKeyBundle")),
      hitReaderBundleCountMeter_(registry.GetOrRegisterMeter("KeyBundleCache.TLFReaderKeyBundleHitCount")),
      hitWriterBundleCountMeter_(registry.GetOrRegisterMeter("KeyBundleCache.TLFWriterKeyBundleHitCount")),
      attemptReaderBundleCountMeter_(registry.GetOrRegisterMeter("KeyBundleCache.TLFReaderKeyBundleAttemptCount")),
      attemptWriterBundleCountMeter_(registry.GetOrRegisterMeter("KeyBundleCache.TLFWriterKeyBundleAttemptCount")) {}

base::Result<std::shared_ptr<const TLFReaderKeyBundleV3>> KeyBundleCacheMeasured::GetTLFReaderKeyBundle(
    const TLFReaderKeyBundleID& id) {
  return MeasuredGet<TLFReaderKeyBundleV3>(*attemptReaderBundleCountMeter_, *hitReaderBundleCountMeter_,
                                           *getReaderBundleTimer_,
                                           [&] { return delegate_->GetTLFReaderKeyBundle(id); });
}

base::Result<std::shared_ptr<const TLFWriterKeyBundleV3>> KeyBundleCacheMeasured::GetTLFWriterKeyBundle(
    const TLFWriterKeyBundleID& id) {
  return MeasuredGet<TLFWriterKeyBundleV3>(*attemptWriterBundleCountMeter_, *hitWriterBundleCountMeter_,
                                           *getWriterBundleTimer_,
                                           [&] { return delegate_->GetTLFWriterKeyBundle(id); });
}

void KeyBundleCacheMeasured::PutTLFReaderKeyBundle(const TLFReaderKeyBundleID& id,
                                                   std::shared_ptr<const TLFReaderKeyBundleV3> rkb) {
  // The lambda moves the caller's pointer out through its reference capture, so its body is good
  // for one run only.
  Timed(*putReaderBundleTimer_, [&] { delegate_->PutTLFReaderKeyBundle(id, std::move(rkb)); });
}

void KeyBundleCacheMeasured::PutTLFWriterKeyBundle(const TLFWriterKeyBundleID& id,
                                                   std::shared_ptr<const TLFWriterKeyBundleV3> wkb) {
  Timed(*putWriterBundleTimer_, [&] { delegate_->PutTLFWriterKeyBundle(id, std::move(wkb)); });
}

std::unique_ptr<KeyBundleCache> NewKeyBundleCacheMeasured(std::shared_ptr<KeyBundleCache> delegate,
                                                          metricsutil::Registry& registry) {
  return std::make_unique<KeyBundleCacheMeasured>(std::move(delegate), registry);
}

}  // namespace libtarn
