/*
 * Lets the block and metadata operations work over the registry through the narrow interfaces they
 * expect. The views store nothing but a reference to the registry and forward each call, so a
 * component replaced in the registry is found at the next call through a view. The operations only
 * borrow their view, so each factory puts both into one heap object and returns a pointer to the
 * operations that owns the whole.
 */
#include "libtarn/init/registry_views.h"

#include "libtarn/blocks/block_ops_config.h"
#include "libtarn/blocks/block_ops_standard.h"
#include "libtarn/config/config.h"
#include "libtarn/mdops/md_ops_config.h"
#include "libtarn/mdops/md_ops_standard.h"

namespace libtarn {
namespace {

class registryBlockOpsConfig final : public blockOpsConfig {
 public:
  explicit registryBlockOpsConfig(Config& config) : config_(config) {}

  DataVer DataVersion() const override { return config_.DataVersion(); }
  // The return type is qualified because the method of the same name hides the type inside this
  // class; the same holds for the other qualified types here.
  std::shared_ptr<libtarn::BlockCache> BlockCache() const override { return config_.BlockCache(); }
  bool IsSyncedTlf(const tlf::ID& tlf) const override { return config_.IsSyncedTlf(tlf); }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const override {
    return config_.MakeLogger(module);
  }
  // The one call in this view that changes the registry; the others only read from it.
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
  // The members are initialized in declaration order, and `ops` takes references to the two before
  // it, so it must stay last. The clock is read from the registry once and dereferenced, so it
  // must be set by then; a clock set later does not reach these operations.
  BlockOpsOverRegistry(Config& config, int workers, int prefetchWorkers)
      : view(config), clock(config.Clock()), ops(view, workers, prefetchWorkers, *clock) {}
  registryBlockOpsConfig view;
  std::shared_ptr<base::Clock> clock;
  BlockOpsStandard ops;
};

// Read-only: the metadata operations get components from the registry through it but cannot set
// any.
class registryMDOpsConfig final : public mdOpsConfig {
 public:
  explicit registryMDOpsConfig(Config& config) : config_(config) {}

  std::shared_ptr<libtarn::VEVUV> VEVUV() const override { return config_.VEVUV(); }
  std::shared_ptr<libtarn::Crypto> Crypto() const override { return config_.Crypto(); }
  std::shared_ptr<libtarn::MDServer> MDServer() const override { return config_.MDServer(); }
  std::shared_ptr<libtarn::KeyManager> KeyManager() const override { return config_.KeyManager(); }
  std::shared_ptr<libtarn::MDCache> MDCache() const override { return config_.MDCache(); }
  std::shared_ptr<libtarn::KeyBundleCache> KeyBundleCache() const override { return config_.KeyBundleCache(); }
  std::shared_ptr<libtarn::BlockCache> BlockCache() const override { return config_.BlockCache(); }
  std::shared_ptr<libtarn::BlockOps> BlockOps() const override { return config_.BlockOps(); }
  std::shared_ptr<libtarn::BlockSplitter> BlockSplitter() const override { return config_.BlockSplitter(); }
  std::shared_ptr<blockChangesReader> BlockChangesReader() const override { return config_.BlockChangesReader(); }
  std::shared_ptr<libtarn::MDOps> MDOps() const override { return config_.MDOps(); }
  InitMode Mode() const override { return config_.Mode(); }

 private:
  Config& config_;
};

// The operations borrow their configuration; this keeps it alive.
struct MDOpsOverRegistry {
  // `view` has to exist before `ops`, which borrows it. Codec, clock and logger are fetched once
  // here, unlike the components that are reached through the view.
  explicit MDOpsOverRegistry(Config& config)
      : view(newRegistryMDOpsConfig(config)), ops(*view, config.Codec(), config.Clock(), config.MakeLogger("")) {}
  std::unique_ptr<mdOpsConfig> view;
  MDOpsStandard ops;
};

}  // namespace

std::shared_ptr<BlockOps> newRegistryBlockOps(Config& config, int workers, int prefetchWorkers) {
  // Built in place on the heap and not moved afterwards: `ops` refers to `view` inside the same
  // object, and a move would leave that reference behind.
  auto both = std::make_shared<BlockOpsOverRegistry>(config, workers, prefetchWorkers);
  both->ops.Start();
  // Shares ownership of the whole bundle while pointing at `ops`, so view and clock last as long
  // as any copy of this pointer.
  return std::shared_ptr<BlockOps>(both, &both->ops);
}

std::unique_ptr<mdOpsConfig> newRegistryMDOpsConfig(Config& config) {
  return std::make_unique<registryMDOpsConfig>(config);
}

// Ownership works as in newRegistryBlockOps, but there is no start step here.
std::shared_ptr<MDOps> newRegistryMDOps(Config& config) {
  auto both = std::make_shared<MDOpsOverRegistry>(config);
  return std::shared_ptr<MDOps>(both, &both->ops);
}

}  // namespace libtarn
