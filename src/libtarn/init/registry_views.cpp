#include "libtarn/init/registry_views.h"

#include "libtarn/blocks/block_ops_config.h"
#include "libtarn/blocks/block_ops_standard.h"
#include "libtarn/config/config.h"

namespace libtarn {
namespace {

class registryBlockOpsConfig final : public blockOpsConfig {
 public:
  explicit registryBlockOpsConfig(Config& config) : config_(config) {}

  DataVer DataVersion() const override { return config_.DataVersion(); }
  std::shared_ptr<libtarn::BlockCache> BlockCache() const override { return config_.BlockCache(); }
  bool IsSyncedTlf(const tlf::ID& tlf) const override { return config_.IsSyncedTlf(tlf); }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const override {
    return config_.MakeLogger(module);
  }
  base::Error SetTlfSyncState(const tlf::ID& tlf, bool isSynced) override {
    return config_.SetTlfSyncState(tlf, isSynced);
  }
  std::shared_ptr<libtarn::BlockServer> BlockServer() const override { return config_.BlockServer(); }
  std::shared_ptr<const tarncodec::Codec> Codec() const override { return config_.Codec(); }
  std::shared_ptr<libtarn::DiskBlockCache> DiskBlockCache() const override { return config_.DiskBlockCache(); }
  std::shared_ptr<const CryptoCommon> cryptoPure() const override { return config_.cryptoPure(); }
  std::shared_ptr<blockKeyGetter> keyGetter() const override { return config_.keyGetter(); }

 private:
  Config& config_;
};

// The operations borrow their configuration and clock; this keeps both alive.
struct BlockOpsOverRegistry {
  BlockOpsOverRegistry(Config& config, int workers, int prefetchWorkers)
      : view(config), clock(config.Clock()), ops(view, workers, prefetchWorkers, *clock) {}
  registryBlockOpsConfig view;
  std::shared_ptr<base::Clock> clock;
  BlockOpsStandard ops;
};

}  // namespace

std::shared_ptr<BlockOps> newRegistryBlockOps(Config& config, int workers, int prefetchWorkers) {
  auto both = std::make_shared<BlockOpsOverRegistry>(config, workers, prefetchWorkers);
  both->ops.Start();
  return std::shared_ptr<BlockOps>(both, &both->ops);
}

}  // namespace libtarn
