// The order in which start-up makes the registry's components, seen through
// recording makers: the registry's own makers, the service factory and the
// context's RPC log factories. Before each maker runs, the recorder notes
// which of the registry's components were set or replaced since the last
// maker, so the record shows what start-up installed between two makers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/config/config.h"
#include "libtarn/init/init.h"
#include "libtarn/init/registry_makers.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/servicecn/oxbeam_service_cn.h"
#include "libtarn/testing/local_config.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

using base::testing::kCtx;

// The registry's components the record follows, in the order it lists the
// ones that changed between two makers.
struct Slot {
  const char* name;
  std::function<const void*(Config&)> get;
};
#define TARN_SLOT(getter) \
  Slot { #getter, [](Config& c) -> const void* { return c.getter().get(); } }
const Slot kSlots[] = {
    TARN_SLOT(Reporter),      TARN_SLOT(MDCache),      TARN_SLOT(KeyCache),     TARN_SLOT(KeyBundleCache),
    TARN_SLOT(BlockCache),    TARN_SLOT(DirtyBlockCache), TARN_SLOT(Codec),     TARN_SLOT(KeyOps),
    TARN_SLOT(RekeyQueue),    TARN_SLOT(BlockOps),     TARN_SLOT(BlockSplitter), TARN_SLOT(TARNOps),
    TARN_SLOT(Notifier),      TARN_SLOT(KeyManager),   TARN_SLOT(MDOps),        TARN_SLOT(OxbeamService),
    TARN_SLOT(VEVUV),         TARN_SLOT(Crypto),       TARN_SLOT(MDServer),     TARN_SLOT(KeyServer),
    TARN_SLOT(BlockServer),   TARN_SLOT(DiskLimiter),  TARN_SLOT(DiskBlockCache),
    Slot{"JournalServer",
         [](Config& c) -> const void* {
           base::Result<std::shared_ptr<JournalServer>> j = GetJournalServer(c);
           return j.ok() ? j.value().get() : nullptr;
         }},
};
#undef TARN_SLOT

class StartUpRecorder {
 public:
  // A maker is about to make its component. Only a maker handed the
  // registry may read it: the others can run under the registry's own lock.
  void Made(const std::string& maker, bool readRegistry = true) {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    if (readRegistry) noteChangesLocked();
    events_.push_back(maker);
  }
  // The registry, as the first maker given it passes it on.
  void See(Config& config) {
    std::lock_guard lock(mu_);
    if (!config_) config_ = &config;
  }
  // Notes the last changes and ignores what comes after.
  std::vector<std::string> Stop() {
    std::lock_guard lock(mu_);
    noteChangesLocked();
    stopped_ = true;
    return events_;
  }

 private:
  void noteChangesLocked() {
    if (!config_) return;
    for (size_t i = 0; i < std::size(kSlots); ++i) {
      const void* now = kSlots[i].get(*config_);
      if (now == seen_[i]) continue;
      seen_[i] = now;
      events_.push_back(std::string("+") + kSlots[i].name);
    }
  }

  std::mutex mu_;
  Config* config_ = nullptr;
  const void* seen_[std::size(kSlots)] = {};
  std::vector<std::string> events_;
  bool stopped_ = false;
};

template <typename T>
void SeeConfig(StartUpRecorder&, T&&) {}
void SeeConfig(StartUpRecorder& r, Config& c) { r.See(c); }

// Wraps a set maker so that it tells the recorder before it makes anything.
template <typename R, typename... A>
void Record(StartUpRecorder& r, std::function<R(A...)>& maker, const char* name) {
  if (!maker) return;
  maker = [&r, inner = maker, name](A... args) -> R {
    (SeeConfig(r, args), ...);
    r.Made(name, (std::is_same_v<std::decay_t<A>, Config> || ...));
    return inner(std::forward<A>(args)...);
  };
}

// The standard makers, each wrapped to tell the recorder first.
RegistryMakers RecordingMakers(StartUpRecorder& r) {
  RegistryMakers m = StandardRegistryMakers();
  Record(r, m.NewReporterSimple, "NewReporterSimple");
  Record(r, m.NewWriterDeviceDateConflictRenamer, "NewWriterDeviceDateConflictRenamer");
  Record(r, m.NewMDCacheStandard, "NewMDCacheStandard");
  Record(r, m.NewKeyCacheStandard, "NewKeyCacheStandard");
  Record(r, m.NewKeyBundleCacheLRU, "NewKeyBundleCacheLRU");
  Record(r, m.NewBlockCacheStandard, "NewBlockCacheStandard");
  Record(r, m.NewDirtyBlockCacheStandard, "NewDirtyBlockCacheStandard");
  Record(r, m.RegisterOps, "RegisterOps");
  Record(r, m.NewKeyOpsStandard, "NewKeyOpsStandard");
  Record(r, m.NewRekeyQueueStandard, "NewRekeyQueueStandard");
  Record(r, m.makeJournalServer, "makeJournalServer");
  Record(r, m.newDiskBlockCacheWrapped, "newDiskBlockCacheWrapped");
  return m;
}

// The standard service factory, telling the recorder first.
class RecordingFactory : public oxbeamDaemon {
 public:
  explicit RecordingFactory(StartUpRecorder& r) : r_(r) {}
  base::Result<std::shared_ptr<Crypto>> NewCrypto(Config& config, const InitParams& params, Context& ctx,
                                                  std::shared_ptr<logger::Logger> log) override {
    r_.Made("NewCrypto");
    return oxbeamDaemon::NewCrypto(config, params, ctx, std::move(log));
  }
  base::Result<std::shared_ptr<OxbeamService>> NewOxbeamService(Config& config, const InitParams& params,
                                                                Context& ctx,
                                                                std::shared_ptr<logger::Logger> log) override {
    r_.Made("NewOxbeamService");
    return oxbeamDaemon::NewOxbeamService(config, params, ctx, std::move(log));
  }

 private:
  StartUpRecorder& r_;
};

// A run mode with a local user, telling the recorder of each RPC log factory
// it hands out: one per remote-capable server.
class RecordingEnvironment : public testing::NoServiceEnvironment {
 public:
  explicit RecordingEnvironment(StartUpRecorder& r) : r_(r) {}
  std::string GetRunMode() const override { return "prod"; }
  std::shared_ptr<rpc::LogFactory> NewRPCLogFactory() override {
    r_.Made("NewRPCLogFactory");
    return NoServiceEnvironment::NewRPCLogFactory();
  }

 private:
  StartUpRecorder& r_;
};

TEST(StartUpOrderTest, AMemoryStartUpMakesEveryComponentInTheSequencesOrder) {
  char tmpl[] = "/tmp/tarn-order-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  StartUpRecorder recorder;
  std::vector<std::string> record;
  {
    RecordingEnvironment env(recorder);
    InitParams params = DefaultInitParams(env);
    params.BServerAddr = params.MDServerAddr = "memory";
    params.LocalUser = "u1";
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = root + "/storage";
    params.EnableJournal = true;
    params.EnableDiskCache = true;
    base::Result<std::shared_ptr<Config>> config =
        doInit(kCtx, env, params, std::make_shared<RecordingFactory>(recorder), RecordingMakers(recorder),
               logger::NewNull(), "tarn");
    record = recorder.Stop();
    ASSERT_TRUE(config.ok()) << config.error().Message();
    EXPECT_FALSE(Shutdown(kCtx, **config));
  }
  std::filesystem::remove_all(root);

  const std::vector<std::string> want = {
      // The registry's own construction: the reporter, the conflict renamer,
      // the cache reset, the codec with its operation records, the key
      // operations and the rekey queue. A maker given the registry shows what
      // came before it.
      "NewReporterSimple", "+Reporter", "NewWriterDeviceDateConflictRenamer", "NewMDCacheStandard",
      "NewKeyCacheStandard", "NewKeyBundleCacheLRU", "NewBlockCacheStandard", "NewDirtyBlockCacheStandard",
      "RegisterOps", "+MDCache", "+KeyCache", "+KeyBundleCache", "+BlockCache", "+DirtyBlockCache", "+Codec",
      "NewKeyOpsStandard", "+KeyOps", "NewRekeyQueueStandard",
      // The block operations, the splitter, the measured key caches, the
      // facade as notifier, the key manager and the metadata operations come
      // before the service client.
      "+KeyCache", "+KeyBundleCache", "+RekeyQueue", "+BlockOps", "+BlockSplitter", "+TARNOps", "+Notifier",
      "+KeyManager", "+MDOps", "NewOxbeamService",
      // The service client, the VEVUV client and the service's reporter
      // before the crypto.
      "+Reporter", "+OxbeamService", "+VEVUV", "NewCrypto",
      // The metadata server, then the key server over the same address, then
      // the block server, each remote-capable one with a log factory of its own.
      "+Crypto", "NewRPCLogFactory", "+MDServer", "+KeyServer", "NewRPCLogFactory",
      // The disk limiter before the journal, which then wraps the metadata
      // operations, the block server and both block caches (a cache maker
      // does not read the registry, so the changes show at the next one).
      "+BlockServer", "+DiskLimiter", "makeJournalServer", "NewDirtyBlockCacheStandard", "+BlockCache",
      "+DirtyBlockCache", "+MDOps", "+BlockServer", "+JournalServer",
      // The disk cache comes last.
      "newDiskBlockCacheWrapped", "+DiskBlockCache",
  };
  std::string whole;
  for (const std::string& step : record) whole += step + " ";
  EXPECT_EQ(record, want) << whole;
}

}  // namespace
}  // namespace libtarn
