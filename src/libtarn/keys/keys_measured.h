// KeyServerMeasured and KeyCacheMeasured: a key server or key cache that
// times each call of its delegate into the metrics registry, failed calls
// included, and changes nothing else. The cache wrapper also counts the
// lookups that found a key. Metrics are got or registered by name, so two
// wrappers on one registry share them. Safe for concurrent use as far as the
// delegate is.
#pragma once

#include <memory>

#include "libtarn/keys/key_cache.h"
#include "libtarn/keys/key_server.h"

namespace metricsutil {
class Meter;
class Registry;
class Timer;
}  // namespace metricsutil

namespace libtarn {

class KeyServerMeasured : public KeyServer {
 public:
  // The timers "KeyServer.<operation>".
  KeyServerMeasured(std::shared_ptr<KeyServer> delegate, metricsutil::Registry& registry);

  base::Error DeleteTLFCryptKeyServerHalf(const base::Context& ctx, const oxbeam1::UID& uid,
                                          const tarncrypto::CryptPublicKey& key,
                                          const TLFCryptKeyServerHalfID& serverHalfID) override;
  base::Result<tarncrypto::TLFCryptKeyServerHalf> GetTLFCryptKeyServerHalf(
      const base::Context& ctx, const TLFCryptKeyServerHalfID& serverHalfID,
      const tarncrypto::CryptPublicKey& cryptPublicKey) override;
  base::Error PutTLFCryptKeyServerHalves(const base::Context& ctx,
                                         const UserDeviceKeyServerHalves& keyServerHalves) override;
  // Not timed.
  void Shutdown() override;

 private:
  std::shared_ptr<KeyServer> delegate_;
  std::shared_ptr<metricsutil::Timer> getTimer_, putTimer_, deleteTimer_;
};

class KeyCacheMeasured : public KeyCache {
 public:
  // The timers "KeyCache.GetTLFCryptKey" and "KeyCache.PutTLFCryptKey" and
  // the meter "KeyCache.HitCount".
  KeyCacheMeasured(std::shared_ptr<KeyCache> delegate, metricsutil::Registry& registry);

  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen) override;
  base::Error PutTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen, const tarncrypto::TLFCryptKey& key) override;

 private:
  std::shared_ptr<KeyCache> delegate_;
  std::shared_ptr<metricsutil::Timer> getTimer_, putTimer_;
  std::shared_ptr<metricsutil::Meter> hitCountMeter_;
};

std::shared_ptr<KeyServer> NewKeyServerMeasured(std::shared_ptr<KeyServer> delegate, metricsutil::Registry& registry);
std::shared_ptr<KeyCache> NewKeyCacheMeasured(std::shared_ptr<KeyCache> delegate, metricsutil::Registry& registry);

}  // namespace libtarn
