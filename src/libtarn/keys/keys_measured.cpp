#include "libtarn/keys/keys_measured.h"

#include <utility>

#include "metricsutil/metrics.h"

namespace libtarn {

KeyServerMeasured::KeyServerMeasured(std::shared_ptr<KeyServer> delegate, metricsutil::Registry& registry)
    : delegate_(std::move(delegate)),
      getTimer_(registry.GetOrRegisterTimer("KeyServer.GetTLFCryptKeyServerHalf")),
      putTimer_(registry.GetOrRegisterTimer("KeyServer.PutTLFCryptKeyServerHalves")),
      deleteTimer_(registry.GetOrRegisterTimer("KeyServer.DeleteTLFCryptKeyServerHalf")) {}

base::Error KeyServerMeasured::DeleteTLFCryptKeyServerHalf(const base::Context& ctx, const oxbeam1::UID& uid,
                                                           const tarncrypto::CryptPublicKey& key,
                                                           const TLFCryptKeyServerHalfID& serverHalfID) {
  return metricsutil::Timed(*deleteTimer_,
                            [&] { return delegate_->DeleteTLFCryptKeyServerHalf(ctx, uid, key, serverHalfID); });
}

base::Result<tarncrypto::TLFCryptKeyServerHalf> KeyServerMeasured::GetTLFCryptKeyServerHalf(
    const base::Context& ctx, const TLFCryptKeyServerHalfID& serverHalfID,
    const tarncrypto::CryptPublicKey& cryptPublicKey) {
  return metricsutil::Timed(*getTimer_,
                            [&] { return delegate_->GetTLFCryptKeyServerHalf(ctx, serverHalfID, cryptPublicKey); });
}

base::Error KeyServerMeasured::PutTLFCryptKeyServerHalves(const base::Context& ctx,
                                                          const UserDeviceKeyServerHalves& keyServerHalves) {
  return metricsutil::Timed(*putTimer_, [&] { return delegate_->PutTLFCryptKeyServerHalves(ctx, keyServerHalves); });
}

void KeyServerMeasured::Shutdown() { delegate_->Shutdown(); }

KeyCacheMeasured::KeyCacheMeasured(std::shared_ptr<KeyCache> delegate, metricsutil::Registry& registry)
    : delegate_(std::move(delegate)),
      getTimer_(registry.GetOrRegisterTimer("KeyCache.GetTLFCryptKey")),
      putTimer_(registry.GetOrRegisterTimer("KeyCache.PutTLFCryptKey")),
      hitCountMeter_(registry.GetOrRegisterMeter("KeyCache.HitCount")) {}

base::Result<tarncrypto::TLFCryptKey> KeyCacheMeasured::GetTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen) {
  base::Result<tarncrypto::TLFCryptKey> key =
      metricsutil::Timed(*getTimer_, [&] { return delegate_->GetTLFCryptKey(tlf, keyGen); });
  if (key.ok()) hitCountMeter_->Mark(1);
  return key;
}

base::Error KeyCacheMeasured::PutTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen, const tarncrypto::TLFCryptKey& key) {
  return metricsutil::Timed(*putTimer_, [&] { return delegate_->PutTLFCryptKey(tlf, keyGen, key); });
}

std::shared_ptr<KeyServer> NewKeyServerMeasured(std::shared_ptr<KeyServer> delegate, metricsutil::Registry& registry) {
  return std::make_shared<KeyServerMeasured>(std::move(delegate), registry);
}

std::shared_ptr<KeyCache> NewKeyCacheMeasured(std::shared_ptr<KeyCache> delegate, metricsutil::Registry& registry) {
  return std::make_shared<KeyCacheMeasured>(std::move(delegate), registry);
}

}  // namespace libtarn
