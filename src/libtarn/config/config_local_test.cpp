/*
 * Checks what a ConfigLocal holds after construction and how its setters, views, traces and cache
 * resets behave. The fixture swaps the process-wide table of makers for ones that note their
 * arguments in made_ and mostly return fakes, so a test builds a registry with NewConfigLocal and
 * then compares made_ with what the getters answer. The memory size is faked too, because the
 * cache capacities are derived from it. Both overrides are global state and must be in place
 * before a registry is built.
 */
#include "libtarn/config/config_local.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/testing/bytes.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/config/makers.h"
#include "libtarn/cr/testing/fake_cr.h"
#include "libtarn/crypto/testing/fake_crypto.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/limiter/quota_usage.h"
#include "libtarn/keys/key_ops.h"
#include "libtarn/keys/key_server.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/md/key_bundle_cache.h"
#include "libtarn/md/testing/fake_md.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/rekey/testing/fake_rekey.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/service/oxbeam_service.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"
#include "logger/test_logger.h"
#include "metricsutil/metrics.h"
#include "metricsutil/request_trace.h"
#include "platform/kernel32/memory.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

// Drops ordinary and fatal lines alike, so logging by the registry neither prints nor fails a test
// through this sink.
class NullSink : public logger::TestLogSink {
 public:
  void Logf(std::string_view) override {}
  void Fatalf(std::string_view) override {}
};

// The logger factory start-up passes, recording the names it made.
struct Loggers {
  std::mutex mu;
  std::vector<std::string> names;
  // The returned function keeps a pointer to this object, which must therefore outlive any
  // registry given it. As a fixture member it does, since the registries are locals of the tests.
  // A name is noted at every call, even for a module asked for before.
  LoggerMaker Maker() {
    return [this](const std::string& module) {
      std::lock_guard lock(mu);
      names.push_back(ModuleLoggerName("tarn", module));
      return std::make_shared<logger::TestLogger>(std::make_shared<NullSink>());
    };
  }
};

// A registered type, as the operation records are.
struct Probe {
  int64_t n = 0;
  TARN_CODEC_RECORD(Probe, TARN_CODEC_FIELD(n, "n"));
  friend bool operator==(const Probe&, const Probe&) = default;
};
// Carries a Probe as a field, so the codec test can compare the same nested value written with and
// without the type registered.
struct Holder {
  Probe p;
  TARN_CODEC_RECORD(Holder, TARN_CODEC_FIELD(p, "p"));
};

// What the makers were asked for.
struct Made {
  int reporterErrors = 0;
  // Kept for comparing addresses and never dereferenced, so it does not matter whether the clock
  // is still alive.
  base::Clock* reporterClock = nullptr;
  int renamers = 0;
  int mdcacheEntries = 0;
  int kcacheEntries = 0;
  int64_t kbcacheBytes = 0;
  int transient = 0;
  // Gains an entry for each clean cache made, so back() is the capacity passed by the latest
  // construction or reset.
  std::vector<uint64_t> cleanCapacities;
  std::vector<std::vector<int64_t>> dirty;  // min, max, start
  int registered = 0;
  int keyOps = 0;
  int rekeyQueues = 0;
  // Shared with the registry, which lets a test script replies on the cache in use. A second
  // registry or a reset overwrites it.
  std::shared_ptr<testing::FakeBlockCache> lastBlockCache;
};

class ConfigLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before the first assignment below, as Makers() gives access to the shared table
    // itself and the old entries would otherwise be lost.
    saved_ = Makers();
    RegistryMakers& m = Makers();
    m.NewReporterSimple = [this](std::shared_ptr<base::Clock> clock, int maxErrors) {
      made_.reporterClock = clock.get();
      made_.reporterErrors = maxErrors;
      return std::make_shared<testing::FakeReporter>();
    };
    m.NewWriterDeviceDateConflictRenamer = [this](Config&) {
      ++made_.renamers;
      return std::make_shared<testing::FakeConflictRenamer>();
    };
    m.NewMDCacheStandard = [this](int n) {
      made_.mdcacheEntries = n;
      return std::make_shared<testing::FakeMDCache>();
    };
    m.NewKeyCacheStandard = [this](int n) {
      made_.kcacheEntries = n;
      return std::make_shared<testing::FakeKeyCache>();
    };
    // Builds the real cache, unlike its neighbours, so its size is checked through the noted
    // argument.
    m.NewKeyBundleCacheLRU = [this](int64_t bytes) {
      made_.kbcacheBytes = bytes;
      return std::shared_ptr<KeyBundleCache>(NewKeyBundleCacheLRU(bytes));
    };
    m.NewBlockCacheStandard = [this](int transient, uint64_t capacity) {
      made_.transient = transient;
      made_.cleanCapacities.push_back(capacity);
      made_.lastBlockCache = std::make_shared<testing::FakeBlockCache>();
      return made_.lastBlockCache;
    };
    m.NewDirtyBlockCacheStandard = [this](std::shared_ptr<base::Clock>, std::shared_ptr<logger::Logger>, int64_t min,
                                          int64_t max, int64_t start) {
      made_.dirty.push_back({min, max, start});
      return std::make_shared<testing::FakeDirtyBlockCache>();
    };
    // Runs for every codec a registry is given: once while NewConfigLocal builds its own and again
    // at SetCodec.
    m.RegisterOps = [this](tarncodec::Codec& c) {
      ++made_.registered;
      c.RegisterType<Probe>(1);
    };
    m.NewKeyOpsStandard = [this](Config&) {
      ++made_.keyOps;
      return std::make_shared<testing::FakeKeyServer>();
    };
    m.NewRekeyQueueStandard = [this](Config&) {
      ++made_.rekeyQueues;
      return std::make_shared<testing::FakeRekeyQueue>();
    };
    // A machine of 256 MiB.
    kernel32::SetSysconfForTesting([](int name) -> long {
      // 65536 pages of 4096 bytes are 268435456 bytes, and an eighth of that is the 33554432 the
      // tests expect as clean capacity. Without the override the figure would depend on the
      // machine running the tests.
      if (name == _SC_PAGESIZE) return 4096;
      if (name == _SC_PHYS_PAGES) return 65536;
      return 0;
    });
  }
  // The installed makers hold a pointer to this fixture, so leaving them in the table would let a
  // later test call into a destroyed object.
  void TearDown() override {
    Makers() = saved_;
    kernel32::SetSysconfForTesting(nullptr);
  }

  RegistryMakers saved_;
  Made made_;
  Loggers loggers_;
};

TEST_F(ConfigLocalTest, QuotaUsageCachesAreKeptPerUserOrTeam) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, loggers_.Maker(), "/root");
  auto bserv = std::make_shared<testing::FakeBlockServer>();
  tarnblock::QuotaInfo info;
  info.Limit = 1234;
  // User and team replies carry the same limit, so the call counts at the end are what tell
  // whether each cache asked the right question.
  bserv->calls.Reply("GetUserQuotaInfo", info);
  bserv->calls.Reply("GetTeamQuotaInfo", info);
  c->SetBlockServer(bserv);
  const auto user = oxbeam1::MakeTestUID(1).AsUserOrTeam();
  const auto team = oxbeam1::MakeTestTeamID(2).AsUserOrTeam();
  auto userCache = c->getQuotaUsage(user);
  ASSERT_NE(userCache, nullptr);
  EXPECT_EQ(c->getQuotaUsage(user), userCache);
  auto teamCache = c->getQuotaUsage(team);
  EXPECT_NE(teamCache, userCache);
  // An ID not asked for before, so both threads may find no cache and try to make one. Lookup and
  // insertion have to be one step under the registry's lock, or the two could return different
  // objects.
  const auto newUser = oxbeam1::MakeTestUID(3).AsUserOrTeam();
  std::shared_ptr<EventuallyConsistentQuotaUsage> first, second;
  std::thread a([&] { first = c->getQuotaUsage(newUser); });
  std::thread b([&] { second = c->getQuotaUsage(newUser); });
  a.join();
  b.join();
  EXPECT_EQ(first, second) << "two tasks asking for a new user get one cache";
  EXPECT_NE(first, userCache);

  // Even with both durations at their maximum, a cache that has fetched nothing must go to the
  // server, so each first Get costs exactly one call. The cache made by the two threads is never
  // queried and adds none.
  const base::Duration forever(std::numeric_limits<int64_t>::max());
  auto got = userCache->Get(base::Context::Background(), forever, forever);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->limitBytes, 1234);
  ASSERT_TRUE(teamCache->Get(base::Context::Background(), forever, forever).ok());
  EXPECT_EQ(bserv->calls.Count("GetUserQuotaInfo"), 1u);
  EXPECT_EQ(bserv->calls.Count("GetTeamQuotaInfo"), 1u);
}

// Components that start-up installs later must read as null, and so must the views derived from
// them: CurrentSessionGetter, Signer and cryptoPure may not dereference a VEVUV or crypto
// component that is not there yet.
TEST_F(ConfigLocalTest, FreshDefaults) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, loggers_.Maker(), "/root");
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Everything is formatted to text so that one table can hold numbers, durations and flags. From
  // TARNOps to DiskLimiter "true" means an empty slot; for Codec and MetricsRegistry the
  // comparison is reversed and "true" means a filled one.
  const Case cases[] = {
      {"MetadataVersion", base::Format("%d", c->MetadataVersion()), "3"},
      {"DataVersion", base::Format("%d", c->DataVersion()), "3"},
      {"DoBackgroundFlushes", base::Format("%t", c->DoBackgroundFlushes()), "true"},
      {"RekeyWithPromptWaitTime", c->RekeyWithPromptWaitTime().String(), "10m0s"},
      {"DelayedCancellationGracePeriod", c->DelayedCancellationGracePeriod().String(), "2s"},
      {"QuotaReclamationPeriod", c->QuotaReclamationPeriod().String(), "1m0s"},
      {"QuotaReclamationMinUnrefAge", c->QuotaReclamationMinUnrefAge().String(), "1m0s"},
      {"QuotaReclamationMinHeadAge", c->QuotaReclamationMinHeadAge().String(), "24h0m0s"},
      {"ReqsBufSize", base::Format("%d", c->ReqsBufSize()), "20"},
      {"MaxNameBytes", base::Format("%d", c->MaxNameBytes()), "255"},
      {"MaxDirBytes", base::Format("%d", c->MaxDirBytes()), "524288"},
      {"TLFValidDuration", c->TLFValidDuration().String(), "6h0m0s"},
      {"BGFlushDirOpBatchSize", base::Format("%d", c->BGFlushDirOpBatchSize()), "100"},
      {"BGFlushPeriod", c->BGFlushPeriod().String(), "1s"},
      {"Mode", base::Format("%v", c->Mode()), "default"},
      {"StorageRoot", c->StorageRoot(), "/root"},
      {"TARNOps", base::Format("%t", c->TARNOps() == nullptr), "true"},
      {"VEVUV", base::Format("%t", c->VEVUV() == nullptr), "true"},
      {"CurrentSessionGetter", base::Format("%t", c->CurrentSessionGetter() == nullptr), "true"},
      {"KeyManager", base::Format("%t", c->KeyManager() == nullptr), "true"},
      {"MDOps", base::Format("%t", c->MDOps() == nullptr), "true"},
      {"Crypto", base::Format("%t", c->Crypto() == nullptr), "true"},
      {"Signer", base::Format("%t", c->Signer() == nullptr), "true"},
      {"cryptoPure", base::Format("%t", c->cryptoPure() == nullptr), "true"},
      {"MDServer", base::Format("%t", c->MDServer() == nullptr), "true"},
      {"BlockServer", base::Format("%t", c->BlockServer() == nullptr), "true"},
      {"KeyServer", base::Format("%t", c->KeyServer() == nullptr), "true"},
      {"OxbeamService", base::Format("%t", c->OxbeamService() == nullptr), "true"},
      {"BlockOps", base::Format("%t", c->BlockOps() == nullptr), "true"},
      {"BlockSplitter", base::Format("%t", c->BlockSplitter() == nullptr), "true"},
      {"Notifier", base::Format("%t", c->Notifier() == nullptr), "true"},
      {"DiskBlockCache", base::Format("%t", c->DiskBlockCache() == nullptr), "true"},
      {"DiskLimiter", base::Format("%t", c->DiskLimiter() == nullptr), "true"},
      {"Clock is the wall clock", base::Format("%t", c->Clock().get() == &base::SystemClock()), "true"},
      {"Codec", base::Format("%t", c->Codec() != nullptr), "true"},
      {"MetricsRegistry", base::Format("%t", c->MetricsRegistry() != nullptr), "true"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << k.name;
}

TEST_F(ConfigLocalTest, WhatConstructionMakes) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, loggers_.Maker(), "/root");
  EXPECT_EQ(made_.reporterErrors, 10);
  EXPECT_EQ(made_.reporterClock, &base::SystemClock()) << "the reporter runs on the registry's clock";
  EXPECT_NE(c->Reporter(), nullptr);
  EXPECT_EQ(made_.renamers, 1);
  EXPECT_NE(c->ConflictRenamer(), nullptr);
  EXPECT_EQ(made_.mdcacheEntries, 5000);
  EXPECT_EQ(made_.kcacheEntries, 5000);
  EXPECT_EQ(made_.kbcacheBytes, 10485760);
  EXPECT_EQ(made_.transient, 10000);
  EXPECT_EQ(made_.cleanCapacities, std::vector<uint64_t>{33554432});
  // The maximum follows the clean capacity of 33554432 bytes, while the minimum and the starting
  // size are both 524288 bytes, or 512 KiB.
  EXPECT_EQ(made_.dirty, (std::vector<std::vector<int64_t>>{{524288, 33554432, 524288}}));
  EXPECT_NE(c->MDCache(), nullptr);
  EXPECT_NE(c->KeyCache(), nullptr);
  EXPECT_NE(c->KeyBundleCache(), nullptr);
  EXPECT_EQ(c->BlockCache(), made_.lastBlockCache);
  EXPECT_NE(c->DirtyBlockCache(), nullptr);
  EXPECT_EQ(made_.registered, 1);
  EXPECT_EQ(made_.keyOps, 1);
  EXPECT_NE(c->KeyOps(), nullptr);
  EXPECT_EQ(made_.rekeyQueues, 1);
  EXPECT_NE(c->RekeyQueue(), nullptr);
  // The main logger for the capacity line, and the dirty cache's own.
  EXPECT_EQ(loggers_.names, (std::vector<std::string>{"tarn", "tarn(DBC)"}));
  (void)c->MakeLogger("");
  EXPECT_EQ(loggers_.names.back(), "tarn");
}

TEST_F(ConfigLocalTest, WithoutMakersTheSlotsStayEmpty) {
  // Undoes what SetUp installed, so construction has to skip a maker that is not set and leave its
  // slot null. The codec does not come from this table and is still there, although nothing
  // registers types on it. TearDown restores the saved table as usual.
  Makers() = RegistryMakers{};
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, nullptr, "");
  EXPECT_EQ(c->Reporter(), nullptr);
  EXPECT_EQ(c->BlockCache(), nullptr);
  EXPECT_EQ(c->DirtyBlockCache(), nullptr);
  EXPECT_EQ(c->KeyOps(), nullptr);
  EXPECT_EQ(c->MakeLogger("x"), nullptr);
  EXPECT_NE(c->Codec(), nullptr);
}

TEST_F(ConfigLocalTest, MinimalMode) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Minimal, loggers_.Maker(), "");
  EXPECT_FALSE(c->DoBackgroundFlushes());
  // The setter accepts the value without complaint; it is the getter that must go on answering
  // false.
  c->SetDoBackgroundFlushes(true);
  EXPECT_FALSE(c->DoBackgroundFlushes()) << "no flushes in minimal mode, whatever is set";
  EXPECT_EQ(c->MetricsRegistry(), nullptr);
  EXPECT_EQ(c->DirtyBlockCache(), nullptr);
  // Shows that the maker was not even called, which a null slot alone would not. It has to come
  // before the default-mode registry below, whose construction adds an entry.
  EXPECT_TRUE(made_.dirty.empty());
  EXPECT_NE(c->BlockCache(), nullptr);
  EXPECT_EQ(c->Mode(), InitMode::Minimal);

  std::shared_ptr<ConfigLocal> d = NewConfigLocal(InitMode::Default, loggers_.Maker(), "");
  d->SetDoBackgroundFlushes(false);
  EXPECT_FALSE(d->DoBackgroundFlushes());
  d->SetDoBackgroundFlushes(true);
  EXPECT_TRUE(d->DoBackgroundFlushes());
  d->SetMetadataVersion(MetadataVer::InitialExtra);
  EXPECT_EQ(d->MetadataVersion(), MetadataVer::InitialExtra);
  // The data version does not follow the metadata version that was just lowered.
  EXPECT_EQ(d->DataVersion(), DataVerMultiLevel);
}

// The capacity is an eighth of the memory, capped at 64 MiB. 131071 pages are 536866816 bytes and
// give 67108352, just below the cap, while 16 GiB would give 2 GiB and is cut to 67108864. Memory
// that reads as zero or cannot be read gets the cap as well.
TEST_F(ConfigLocalTest, DefaultCleanCapacity) {
  struct Case {
    long pages;  // of 4096 bytes; -1 when the memory cannot be read
    uint64_t want;
  };
  const Case cases[] = {
      {65536, 33554432},          // 256 MiB
      {131072, 67108864},         // 512 MiB
      {131071, 67108352},         // just under
      {1 << 22, 67108864},        // 16 GiB
      {-1, 67108864},
      {0, 67108864},
  };
  for (const Case& k : cases) {
    // Captures the row by reference, which is sound because the next row replaces the function
    // before anything calls it and TearDown removes the last one.
    kernel32::SetSysconfForTesting([&](int name) -> long {
      if (name == _SC_PAGESIZE) return 4096;
      if (name == _SC_PHYS_PAGES) return k.pages;
      return 0;
    });
    EXPECT_EQ(getDefaultCleanBlockCacheCapacity(), k.want) << k.pages;
    // Cleared so that the comparison below sees just the capacity this row's construction passed
    // on, checking that NewConfigLocal uses the computed value.
    made_.cleanCapacities.clear();
    (void)NewConfigLocal(InitMode::Default, nullptr, "");
    EXPECT_EQ(made_.cleanCapacities, std::vector<uint64_t>{k.want}) << k.pages;
  }
}

TEST_F(ConfigLocalTest, SetCodecRegistersTheOperationTypes) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, nullptr, "");
  Holder h;
  h.p.n = 5;
  // Encoded by a codec that was never given to a registry, and so without the registration, as the
  // baseline for the comparison below.
  base::Result<base::Bytes> plain = tarncodec::NewCodecMsgpack()->Encode(h);
  std::shared_ptr<tarncodec::Codec> fresh = tarncodec::NewCodecMsgpack();
  c->SetCodec(fresh);
  EXPECT_EQ(made_.registered, 2);
  EXPECT_EQ(c->Codec(), fresh);
  base::Result<base::Bytes> ext = c->Codec()->Encode(h);
  ASSERT_TRUE(ext.ok() && plain.ok());
  EXPECT_NE(codec::testing::Hex(*ext), codec::testing::Hex(*plain)) << "the type travels as an extension";
  Holder back;
  // An Error converts to true on failure, so ASSERT_FALSE demands a successful decode here.
  ASSERT_FALSE(c->Codec()->Decode(ext->span(), &back));
  EXPECT_EQ(back.p, h.p);
}

TEST_F(ConfigLocalTest, ViewsAndSetters) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, nullptr, "");
  auto vevuv = std::make_shared<testing::FakeVEVUV>();
  c->SetVEVUV(vevuv);
  // The cast yields the address of the base part, which can differ from that of the whole object
  // under multiple inheritance. Comparing the raw fake's address instead could fail for a correct
  // view.
  EXPECT_EQ(c->CurrentSessionGetter().get(), static_cast<CurrentSessionGetter*>(vevuv.get()));
  auto keyman = std::make_shared<testing::FakeKeyManager>();
  c->SetKeyManager(keyman);
  EXPECT_EQ(c->keyGetter().get(), static_cast<blockKeyGetter*>(keyman.get()));
  auto crypto = std::make_shared<testing::FakeCrypto>(tarncodec::NewCodecMsgpack());
  c->SetCrypto(crypto);
  EXPECT_EQ(c->Signer().get(), static_cast<tarncrypto::Signer*>(crypto.get()));
  EXPECT_EQ(c->cryptoPure().get(), &crypto->cryptoPure());

  // A setter only replaces: the old component is neither shut down nor kept.
  auto first = std::make_shared<testing::FakeReporter>();
  auto second = std::make_shared<testing::FakeReporter>();
  c->SetReporter(first);
  c->SetReporter(second);
  EXPECT_EQ(c->Reporter(), second);
  EXPECT_TRUE(first->calls.Calls().empty());
  // A count of one means the local variable is the last owner, so the registry has let go of the
  // replaced reporter.
  EXPECT_EQ(first.use_count(), 1);

  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  // A real splitter, recognised after the round trip by its own limit: made with 8192, it answers
  // 8191.
  base::Result<std::shared_ptr<BlockSplitterSimple>> splitter = NewBlockSplitterSimple(524288, 8192, *codec);
  ASSERT_TRUE(splitter.ok());
  c->SetBlockSplitter(*splitter);
  EXPECT_EQ(c->BlockSplitter()->MaxPtrsPerBlock(), 8191);
  c->SetTLFValidDuration(base::kHour);
  EXPECT_EQ(c->TLFValidDuration(), base::kHour);
  c->SetBGFlushDirOpBatchSize(7);
  c->SetBGFlushPeriod(base::kMillisecond);
  c->SetRekeyWithPromptWaitTime(base::kSecond);
  c->SetDelayedCancellationGracePeriod(base::kSecond * 3);
  EXPECT_EQ(c->BGFlushDirOpBatchSize(), 7);
  EXPECT_EQ(c->BGFlushPeriod(), base::kMillisecond);
  EXPECT_EQ(c->RekeyWithPromptWaitTime(), base::kSecond);
  EXPECT_EQ(c->DelayedCancellationGracePeriod(), base::kSecond * 3);
}

TEST_F(ConfigLocalTest, RequestTraces) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, nullptr, "");
  base::Context plain = base::Context::Background();
  EXPECT_EQ(metricsutil::TraceFromContext(c->MaybeStartTrace(plain, "TARNOps", "Lookup")), nullptr);
  // Finishing a context that carries no trace must do nothing, with an error as well as without,
  // since callers finish without knowing whether tracing was on at the start.
  c->MaybeFinishTrace(plain, base::NewError("ignored"));
  c->MaybeFinishTrace(plain, base::Error());

  c->SetTraceOptions(true);
  base::Context traced = c->MaybeStartTrace(plain, "TARNOps", "Lookup");
  const std::shared_ptr<metricsutil::RequestTrace>* trace = metricsutil::TraceFromContext(traced);
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ((*trace)->Family(), "TARNOps");
  EXPECT_EQ((*trace)->Title(), "Lookup");
  // Thirty events and the closing error line make 31, six over the limit. The error line must
  // survive as the last one, so room has to be made by dropping earlier events.
  for (int i = 0; i < 30; ++i) (*trace)->LazyPrintf("event %d", i);
  c->MaybeFinishTrace(traced, base::NewError("lookup failed"));
  std::vector<std::string> events = (*trace)->Events();
  ASSERT_EQ(events.size(), 25u) << "at most 25 events are kept";
  EXPECT_EQ(events.back(), "err=lookup failed");
  EXPECT_TRUE((*trace)->Failed());
  EXPECT_TRUE((*trace)->Finished());

  // The success path: the trace ends finished and unmarked, and no line is added for an empty
  // error.
  base::Context ok = c->MaybeStartTrace(plain, "f", "t");
  c->MaybeFinishTrace(ok, base::Error());
  const auto* okTrace = metricsutil::TraceFromContext(ok);
  EXPECT_TRUE((*okTrace)->Finished());
  EXPECT_FALSE((*okTrace)->Failed());
  EXPECT_TRUE((*okTrace)->Events().empty());
}

TEST_F(ConfigLocalTest, GettersAgainstSetters) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, nullptr, "");
  auto a = std::make_shared<testing::FakeBlockCache>();
  auto b = std::make_shared<testing::FakeBlockCache>();
  std::shared_ptr<tarncodec::Codec> ca = tarncodec::NewCodecMsgpack(), cb = tarncodec::NewCodecMsgpack();
  // Set before the threads start, since a reader that saw the cache or codec from construction
  // would count it as bad. The flush period needs no such step, as its default of one second is
  // one of the two accepted values.
  c->SetBlockCache(a);
  c->SetCodec(ca);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // The index is captured by value because the loop changes it while threads run; the rest is
    // captured by reference and stays alive until the joins below. Even indices write and odd ones
    // read, eight threads of each.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          c->SetBlockCache(i % 2 ? a : b);
          c->SetCodec(i % 2 ? ca : cb);
          c->SetMetadataVersion(i % 2 ? MetadataVer::SegregatedKeyBundles : MetadataVer::InitialExtra);
          c->SetDoBackgroundFlushes(i % 2 == 0);
          c->SetBGFlushPeriod(base::kSecond * (1 + i % 2));
        } else {
          // Read once into a local, because two calls to the getter could straddle a setter and
          // return different objects, both valid.
          std::shared_ptr<BlockCache> got = c->BlockCache();
          if (got != a && got != b) ++bad;
          std::shared_ptr<tarncodec::Codec> codec = c->Codec();
          if (codec != ca && codec != cb) ++bad;
          MetadataVer v = c->MetadataVersion();
          if (v != MetadataVer::SegregatedKeyBundles && v != MetadataVer::InitialExtra) ++bad;
          (void)c->DoBackgroundFlushes();
          base::Duration p = c->BGFlushPeriod();
          if (p != base::kSecond && p != base::kSecond * 2) ++bad;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// Each mode replaces every cache it has and keeps the clean capacity; the
// old dirty cache is shut down; unsynced writes refuse the reset.
TEST_F(ConfigLocalTest, ResetCaches) {
  for (InitMode mode : {InitMode::Default, InitMode::Minimal}) {
    SCOPED_TRACE(String(mode));
    // Empties the record so that back() and lastBlockCache refer to the registry of this mode and
    // not to the previous round's.
    made_ = {};
    std::shared_ptr<ConfigLocal> c = NewConfigLocal(mode, loggers_.Maker(), "/root");
    // Differs on purpose from the 33554432 that construction asked for, so a reset that recomputed
    // the default instead of asking the old cache would be caught.
    made_.lastBlockCache->calls.Reply("GetCleanBytesCapacity", uint64_t{4096});
    auto oldDirty = std::dynamic_pointer_cast<testing::FakeDirtyBlockCache>(c->DirtyBlockCache());
    // Holding the old caches keeps their addresses in use, so a new cache cannot land on the same
    // one and look unchanged.
    auto oldMD = c->MDCache();
    auto oldKeys = c->KeyCache();
    auto oldBundles = c->KeyBundleCache();
    auto oldClean = c->BlockCache();
    if (oldDirty) oldDirty->calls.Reply("IsAnyDirty", true);
    if (oldDirty) {
      EXPECT_EQ(c->ResetCaches().Message(), "Cannot reset the caches while writes are unsynced; sync first");
      EXPECT_EQ(c->BlockCache(), oldClean) << "a refused reset replaces nothing";
      oldDirty->calls.Reply("IsAnyDirty", false);
    }
    ASSERT_FALSE(c->ResetCaches());
    EXPECT_NE(c->MDCache(), oldMD);
    EXPECT_NE(c->KeyCache(), oldKeys);
    EXPECT_NE(c->KeyBundleCache(), oldBundles);
    EXPECT_NE(c->BlockCache(), oldClean);
    EXPECT_EQ(made_.cleanCapacities.back(), 4096u) << "the clean capacity is kept";
    if (mode == InitMode::Minimal) {
      EXPECT_EQ(c->DirtyBlockCache(), nullptr);
      continue;
    }
    EXPECT_NE(c->DirtyBlockCache(), oldDirty);
    // The new dirty cache takes its maximum from the kept clean capacity, 4096, even though that
    // lies below the minimum of 524288.
    EXPECT_EQ(made_.dirty.back(), (std::vector<int64_t>{524288, 4096, 524288}));
    const auto calls = oldDirty->calls.Calls();
    // Exactly one call also shows that the refused reset above did not shut the cache down.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Shutdown"), 1) << "the old dirty cache is shut down";
  }
}

}  // namespace
}  // namespace libtarn
