// The order in which start-up makes the registry's components, seen from
// what start-up calls out to: the lines it logs, the service factory and the
// context's RPC log factories. At each of those the recorder notes which of
// the registry's components were set or replaced since the last one, so the
// record shows what start-up installed between two of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/config/config.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/init/init.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/keys/keys_measured.h"
#include "libtarn/md/key_bundle_cache.h"
#include "libtarn/servicecn/oxbeam_service_cn.h"
#include "libtarn/testing/local_config.h"
#include "logger/test_logger.h"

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
  // Start-up is about to call out to `what`, or has logged it.
  void Saw(const std::string& what) {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    noteChangesLocked();
    events_.push_back(what);
  }
  // The registry, as the service factory is first handed it.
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

// Start-up's own log, each line's message told to the recorder.
class RecordingLog : public logger::TestLogSink {
 public:
  explicit RecordingLog(StartUpRecorder& r) : r_(r) {}
  void Logf(std::string_view line) override {
    const size_t level = line.find("] ");
    r_.Saw(std::string(level == std::string_view::npos ? line : line.substr(level + 2)));
  }
  void Fatalf(std::string_view line) override { Logf(line); }

 private:
  StartUpRecorder& r_;
};

// The standard service factory, telling the recorder first.
class RecordingFactory : public oxbeamDaemon {
 public:
  explicit RecordingFactory(StartUpRecorder& r) : r_(r) {}
  base::Result<std::shared_ptr<Crypto>> NewCrypto(Config& config, const InitParams& params, Context& ctx,
                                                  std::shared_ptr<logger::Logger> log) override {
    r_.See(config);
    r_.Saw("NewCrypto");
    return oxbeamDaemon::NewCrypto(config, params, ctx, std::move(log));
  }
  base::Result<std::shared_ptr<OxbeamService>> NewOxbeamService(Config& config, const InitParams& params,
                                                                Context& ctx,
                                                                std::shared_ptr<logger::Logger> log) override {
    r_.See(config);
    r_.Saw("NewOxbeamService");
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
    r_.Saw("NewRPCLogFactory");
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
        doInit(kCtx, env, params, std::make_shared<RecordingFactory>(recorder),
               std::make_shared<logger::TestLogger>(std::make_shared<RecordingLog>(recorder)), "tarn");
    record = recorder.Stop();
    ASSERT_TRUE(config.ok()) << config.error().Message();
    // Start-up replaced the registry's key caches before the service client.
    EXPECT_NE(dynamic_cast<KeyCacheMeasured*>((*config)->KeyCache().get()), nullptr);
    EXPECT_NE(dynamic_cast<KeyBundleCacheMeasured*>((*config)->KeyBundleCache().get()), nullptr);
    EXPECT_EQ(UnsetRequiredParts(**config), std::vector<std::string>{}) << "start-up sets every part callers rely on";
    EXPECT_FALSE(Shutdown(kCtx, **config));
  }
  std::filesystem::remove_all(root);

  const std::vector<std::string> want = {
      "Initializing in default mode",
      // Before the service client: what the registry's construction installs
      // (the reporter, the caches, the codec, the key operations, the rekey
      // queue), then the splitter and the measured key caches.
      "+Reporter", "+MDCache", "+KeyCache", "+KeyBundleCache", "+BlockCache", "+DirtyBlockCache", "+Codec",
      "+KeyOps", "+RekeyQueue", "+BlockSplitter", "NewOxbeamService",
      // The service client, the VEVUV client and the service's reporter
      // before the crypto.
      "+Reporter", "+OxbeamService", "+VEVUV", "NewCrypto",
      // The metadata server, then the key server over the same address, then
      // the block server, each remote-capable one with a log factory of its own.
      "+Crypto", "NewRPCLogFactory", "Using in-memory mdserver", "+MDServer", "Using in-memory keyserver",
      "+KeyServer", "NewRPCLogFactory", "Using in-memory bserver",
      // The block server, the disk limiter, the key manager and the metadata
      // operations, then the journal, whose wrappers replace both block
      // caches, the metadata operations and the block server ...
      "+BlockCache", "+DirtyBlockCache", "+KeyManager", "+MDOps", "+BlockServer", "+DiskLimiter", "+JournalServer",
      "Journal wraps the block server, metadata operations and block caches",
      // ... before the block operations and the facade, whose engines are
      // made over them; the existing journals are enabled last.
      "+BlockOps", "+TARNOps", "+Notifier", "Journaling enabled",
      // The disk cache comes last.
      "+DiskBlockCache", "Disk cache enabled", "Enabling a dir op batch size of 100",
  };
  std::string whole;
  for (const std::string& step : record) whole += step + " ";
  EXPECT_EQ(record, want) << whole;
}

}  // namespace
}  // namespace libtarn
