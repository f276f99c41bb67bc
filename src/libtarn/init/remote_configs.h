// The registry as the remote server clients see it. Each view reads the
// registry's components when asked, so components set later (the facade,
// the reporter, the disk cache) are found; the registry must outlive it.
#pragma once

#include "libtarn/config/config.h"
#include "libtarn/remote/bserver_remote.h"
#include "libtarn/remote/mdserver_remote.h"
#include "logger/single_context.h"

namespace libtarn {

// A registry without a logger maker gives none; the clients then log nowhere.
inline std::shared_ptr<logger::Logger> loggerOrNull(std::shared_ptr<logger::Logger> log) {
  return log ? log : logger::NewNull();
}

class mdServerRemoteConfigAdapter : public mdServerRemoteConfig {
 public:
  explicit mdServerRemoteConfigAdapter(Config& config) : config_(config) {}

  std::shared_ptr<base::Clock> Clock() const override { return config_.Clock(); }
  std::shared_ptr<tarncodec::Codec> Codec() const override { return config_.Codec(); }
  std::shared_ptr<const CryptoCommon> cryptoPure() const override { return config_.cryptoPure(); }
  std::shared_ptr<tarncrypto::Signer> Signer() const override { return config_.Signer(); }
  std::shared_ptr<CurrentSessionGetter> currentSessionGetter() const override {
    return config_.CurrentSessionGetter();
  }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const override {
    return loggerOrNull(config_.MakeLogger(module));
  }
  MetadataVer MetadataVersion() const override { return config_.MetadataVersion(); }
  InitMode Mode() const override { return config_.Mode(); }
  void PushConnectionStatusChange(const std::string& service, const base::Error& err) override;
  void Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) override;
  void EnqueueRekey(const tlf::ID& id) override;
  void ResetRekeyQueue() override;

 private:
  Config& config_;
};

class blockServerRemoteConfigAdapter : public blockServerRemoteConfig {
 public:
  explicit blockServerRemoteConfigAdapter(Config& config) : config_(config) {}

  std::shared_ptr<tarncodec::Codec> Codec() const override { return config_.Codec(); }
  std::shared_ptr<CurrentSessionGetter> currentSessionGetter() const override {
    return config_.CurrentSessionGetter();
  }
  std::shared_ptr<::libtarn::DiskBlockCache> DiskBlockCache() const override { return config_.DiskBlockCache(); }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const override {
    return loggerOrNull(config_.MakeLogger(module));
  }
  std::shared_ptr<tarncrypto::Signer> Signer() const override { return config_.Signer(); }
  std::shared_ptr<base::Clock> Clock() const override { return config_.Clock(); }

 private:
  Config& config_;
};

}  // namespace libtarn
