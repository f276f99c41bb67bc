/*
 * Checks a component registry, built by NewConfigLocal, through its life: what construction makes,
 * what start-up must still set, and how setters, cache resets, journaling, the disk cache and
 * shutdown treat the parts. The fixture pretends a fixed memory size, so capacities derived from
 * memory come out the same on each machine, and its logger factory records the names asked for,
 * which also shows which components were made. Most tests put scripted fakes in through the
 * setters and then read the fakes' call records or compare pointers to see what was replaced, kept
 * or shut down. The journaling fixture adds a temporary folder and a registry that is shut down
 * before that folder is removed. The shutdown test gives its fakes one shared record, in which
 * each writes its name as it stops.
 */
#include "libtarn/registry/config_local.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "codec/testing/bytes.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/dirty_block_cache_standard.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/cr/renamer/writer_device_date_conflict_renamer.h"
#include "libtarn/crypto/testing/fake_crypto.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/diskcache/disk_block_cache_wrapped.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/favorites/testing/fake_favorites.h"
#include "libtarn/journal/limiter/quota_usage.h"
#include "libtarn/journal/server/journal_server_standard.h"
#include "libtarn/journal/server/journal_wrappers.h"
#include "libtarn/journal/testing/fake_journal_server.h"
#include "libtarn/keys/key_cache_standard.h"
#include "libtarn/keys/key_ops_standard.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/md/key_bundle_cache.h"
#include "libtarn/md/md_cache_standard.h"
#include "libtarn/md/testing/fake_md.h"
#include "libtarn/mdserver/testing/fake_md_server.h"
#include "libtarn/ops/op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/rekey/rekey_queue_standard.h"
#include "libtarn/rekey/testing/fake_rekey.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/reporter/reporter_simple.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/service/testing/fake_oxbeam_service.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"
#include "logger/testing/temp_dir.h"
#include "metricsutil/request_trace.h"
#include "platform/kernel32/memory.h"
#include "tarnblock/id.h"
#include "tarncodec/codec.h"
#include "tarncrypto/signing.h"
#include "tlf/id.h"

namespace libtarn {
namespace {

using NullSink = logger::testing::QuietSink;

// The logger factory start-up passes, recording the names it made.
struct Loggers {
  // Held by the factory while it appends, so components may make loggers from several threads. The
  // tests read the names without it, once the calls they made have returned.
  std::mutex mu;
  std::vector<std::string> names;
  // The returned function keeps a pointer to this struct, so the struct must outlive each registry
  // given the function. As a fixture member it outlives registries local to a test body.
  LoggerMaker Maker() {
    return [this](const std::string& module) {
      std::lock_guard lock(mu);
      // The full name is recorded, not the module: an empty module gives "tarn", and "DBC" gives
      // "tarn(DBC)".
      names.push_back(ModuleLoggerName("tarn", module));
      return std::make_shared<logger::TestLogger>(std::make_shared<NullSink>());
    };
  }
};

// Base fixture: it fixes the machine's memory before each test and cleans up the storage folder,
// if the test asked for one.
class ConfigLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine of 256 MiB.
    kernel32::SetSysconfForTesting([](int name) -> long {
      if (name == _SC_PAGESIZE) return 4096;
      // 65536 pages of 4096 bytes are 268435456 bytes; an eighth of that is the 33554432 expected
      // of the clean block cache.
      if (name == _SC_PHYS_PAGES) return 65536;
      return 0;
    });
  }
  void TearDown() override {
    // The hook outlives the test body unless it is taken out here. The one DefaultCleanCapacity
    // sets refers to a loop variable that is gone by then, so it must not be called later.
    kernel32::SetSysconfForTesting(nullptr);
    // Empty unless the test called Root(), so tests without storage remove nothing.
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  // A fresh folder for the registry's storage, removed after the test.
  const std::string& Root() {
    // Made on the first call and kept, so later calls within a test get the same folder.
    if (root_.empty()) {
      // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
      // pointer to a literal.
      char tmpl[] = "/tmp/tarn-registry-XXXXXX";
      root_ = mkdtemp(tmpl);
    }
    return root_;
  }

  Loggers loggers_;

 private:
  std::string root_;
};

// Asks for caches by user and by team, then fetches through them. The same id must give the same
// cache object, and different ids different ones.
TEST_F(ConfigLocalTest, QuotaUsageCachesAreKeptPerUserOrTeam) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, loggers_.Maker(), "/root");
  auto bserv = std::make_shared<testing::FakeBlockServer>();
  tarnblock::QuotaInfo info;
  info.Limit = 1234;
  // Both calls get the same answer, so the limit alone can't tell which one a cache made; the call
  // counts at the end do that.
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
  // An id not asked for before, so that both threads can find no cache and try to make one. With
  // the first user's id they would only look up an existing entry.
  const auto newUser = oxbeam1::MakeTestUID(3).AsUserOrTeam();
  std::shared_ptr<EventuallyConsistentQuotaUsage> first, second;
  std::thread a([&] { first = c->getQuotaUsage(newUser); });
  std::thread b([&] { second = c->getQuotaUsage(newUser); });
  a.join();
  b.join();
  EXPECT_EQ(first, second) << "two tasks asking for a new user get one cache";
  EXPECT_NE(first, userCache);

  // The largest possible tolerances accept data of any age, so a fetch here can only come from a
  // cache that holds nothing yet. One Get on each cache therefore means one server call of each
  // kind.
  const base::Duration forever(std::numeric_limits<int64_t>::max());
  auto got = userCache->Get(base::Context::Background(), forever, forever);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->limitBytes, 1234);
  ASSERT_TRUE(teamCache->Get(base::Context::Background(), forever, forever).ok());
  EXPECT_EQ(bserv->calls.Count("GetUserQuotaInfo"), 1u);
  EXPECT_EQ(bserv->calls.Count("GetTeamQuotaInfo"), 1u);
}

// Pins the values a new registry reports before anything is set on it.
TEST_F(ConfigLocalTest, FreshDefaults) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, loggers_.Maker(), "/root");
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Values of different types are turned into text so that one table can hold them. For components
  // the text is the outcome of a null check: most rows expect null, while the codec and metrics
  // rows expect a component to be there.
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

// What start-up must still set: the parts that, with construction's, every
// built registry has.
TEST_F(ConfigLocalTest, WhatStartUpSetsAfterConstruction) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, loggers_.Maker(), "/root");
  // The comparison covers order as well as content, so a change in the order in which the parts
  // are checked fails here too.
  EXPECT_EQ(UnsetRequiredParts(*c),
            (std::vector<std::string>{"TARNOps", "VEVUV", "KeyManager", "MDOps", "Crypto", "BlockOps", "MDServer",
                                      "BlockServer", "KeyServer", "OxbeamService", "BlockSplitter",
                                      "BlockChangesReader", "Notifier"}));
  // Construction made the codec, so it is not among the 13 names above; taking it away makes 14.
  c->SetCodec(nullptr);
  EXPECT_EQ(UnsetRequiredParts(*c).size(), 14u) << "a part a test took away is missed";
}

// Checks the concrete type of each component that construction makes, then a few of the settings
// those components were given.
TEST_F(ConfigLocalTest, WhatConstructionMakes) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, loggers_.Maker(), "/root");
  struct Case {
    const char* name;
    bool standard;
  };
  // dynamic_cast gives null both for a missing component and for one of another type, so a false
  // entry covers either case.
  const Case cases[] = {
      {"ReporterSimple", dynamic_cast<ReporterSimple*>(c->Reporter().get()) != nullptr},
      {"WriterDeviceDateConflictRenamer",
       dynamic_cast<WriterDeviceDateConflictRenamer*>(c->ConflictRenamer().get()) != nullptr},
      {"MDCacheStandard", dynamic_cast<MDCacheStandard*>(c->MDCache().get()) != nullptr},
      {"KeyCacheStandard", dynamic_cast<KeyCacheStandard*>(c->KeyCache().get()) != nullptr},
      {"KeyBundleCacheStandard", dynamic_cast<KeyBundleCacheStandard*>(c->KeyBundleCache().get()) != nullptr},
      {"BlockCacheStandard", dynamic_cast<BlockCacheStandard*>(c->BlockCache().get()) != nullptr},
      {"DirtyBlockCacheStandard", dynamic_cast<DirtyBlockCacheStandard*>(c->DirtyBlockCache().get()) != nullptr},
      {"KeyOpsStandard", dynamic_cast<KeyOpsStandard*>(c->KeyOps().get()) != nullptr},
      {"RekeyQueueStandard", dynamic_cast<RekeyQueueStandard*>(c->RekeyQueue().get()) != nullptr},
  };
  for (const Case& k : cases) EXPECT_TRUE(k.standard) << k.name;
  EXPECT_EQ(c->BlockCache()->GetCleanBytesCapacity(), 33554432u) << "an eighth of the machine";
  auto* dirty = dynamic_cast<DirtyBlockCacheStandard*>(c->DirtyBlockCache().get());
  ASSERT_NE(dirty, nullptr);
  // ResetCaches expects the same figure of the dirty cache that a reset makes, so construction and
  // reset have to agree on it.
  EXPECT_EQ(dirty->counters().syncBufferCap, 524288);

  // The reporter keeps the last 10 errors, stamped by the registry's clock.
  const base::Time before = base::SystemClock().Now();
  // Eleven reports, numbered 0 to 10, are one more than is kept: "error 0" drops out and "error 1"
  // becomes the oldest.
  for (int i = 0; i < 11; ++i) {
    c->Reporter()->ReportErr(base::Context::Background(), oxbeam1::CanonicalTlfName("alice"), tlf::Type::Private,
                             ErrorModeType::ReadMode, base::NewError(base::Format("error %d", i)));
  }
  std::vector<ReportedError> errors = c->Reporter()->AllKnownErrors();
  ASSERT_EQ(errors.size(), 10u);
  EXPECT_EQ(errors.front().Error.Message(), "error 1");
  // Not strictly greater, because two readings of the clock may be equal.
  EXPECT_GE(errors.back().Time, before);

  // The main logger for the capacity line, the dirty cache's own and the
  // rekey queue's.
  EXPECT_EQ(loggers_.names, (std::vector<std::string>{"tarn", "tarn(DBC)", "tarn(RQ)"}));
  (void)c->MakeLogger("");
  // An empty module name gives the main logger's name, with no parentheses.
  EXPECT_EQ(loggers_.names.back(), "tarn");
}

// A null factory must be checked for before use, since calling an empty std::function throws.
// Construction still has to finish and make its components without loggers.
TEST_F(ConfigLocalTest, WithoutALoggerFactoryThereAreNoLoggers) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, nullptr, "");
  EXPECT_EQ(c->MakeLogger("x"), nullptr);
  EXPECT_NE(c->BlockCache(), nullptr);
  EXPECT_NE(c->DirtyBlockCache(), nullptr);
  EXPECT_NE(c->RekeyQueue(), nullptr);
  EXPECT_NE(c->Codec(), nullptr);
}

// Minimal mode leaves out the metrics registry and the dirty cache and keeps background flushes
// off. A default registry then goes through the same setter for contrast.
TEST_F(ConfigLocalTest, MinimalMode) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Minimal, loggers_.Maker(), "");
  EXPECT_FALSE(c->DoBackgroundFlushes());
  // The setter accepts the value, but the getter still answers false, so the mode outweighs the
  // stored flag.
  c->SetDoBackgroundFlushes(true);
  EXPECT_FALSE(c->DoBackgroundFlushes()) << "no flushes in minimal mode, whatever is set";
  EXPECT_EQ(c->MetricsRegistry(), nullptr);
  EXPECT_EQ(c->DirtyBlockCache(), nullptr);
  EXPECT_NE(c->BlockCache(), nullptr);
  EXPECT_EQ(c->Mode(), InitMode::Minimal);

  // In default mode the same setter works in both directions, which shows that the refusal above
  // comes from the mode.
  std::shared_ptr<ConfigLocal> d = NewConfigLocal(InitMode::Default, loggers_.Maker(), "");
  d->SetDoBackgroundFlushes(false);
  EXPECT_FALSE(d->DoBackgroundFlushes());
  d->SetDoBackgroundFlushes(true);
  EXPECT_TRUE(d->DoBackgroundFlushes());
  d->SetMetadataVersion(MetadataVer::InitialExtra);
  EXPECT_EQ(d->MetadataVersion(), MetadataVer::InitialExtra);
  // The data version is separate and does not follow the metadata version that was just changed.
  EXPECT_EQ(d->DataVersion(), DataVerMultiLevel);
}

// The capacity is an eighth of the memory up to a ceiling: 67108864 for the narrow form and
// 1073741824 for the wide one. For example, 131071 pages give 131071 * 4096 / 8 = 67108352, just
// below the narrow ceiling. When the memory is unknown or reads as zero, both forms give 67108864.
TEST_F(ConfigLocalTest, DefaultCleanCapacity) {
  struct Case {
    long pages;  // of 4096 bytes; -1 when the memory cannot be read
    // The expected results when the function is passed false and true.
    uint64_t narrow, wide;
  };
  const Case cases[] = {
      {65536, 33554432, 33554432},           // 256 MiB
      {131072, 67108864, 67108864},          // 512 MiB
      {131071, 67108352, 67108352},          // just under
      {131073, 67108864, 67109376},          // just over
      {1 << 20, 67108864, 536870912},        // 4 GiB
      {1 << 21, 67108864, 1073741824},       // 8 GiB
      {1 << 22, 67108864, 1073741824},       // 16 GiB
      {-1, 67108864, 67108864},
      {0, 67108864, 67108864},
  };
  for (const Case& k : cases) {
    // Replaces the fixture's hook for this row. It reads the row by reference, which holds only as
    // long as the loop is on that row.
    kernel32::SetSysconfForTesting([&](int name) -> long {
      if (name == _SC_PAGESIZE) return 4096;
      if (name == _SC_PHYS_PAGES) return k.pages;
      return 0;
    });
    EXPECT_EQ(getDefaultCleanBlockCacheCapacity(false), k.narrow) << k.pages;
    EXPECT_EQ(getDefaultCleanBlockCacheCapacity(true), k.wide) << k.pages;
    // Without an argument the function picks the form by itself: the wide one where pointers have
    // at least 8 bytes, the narrow one elsewhere.
    const uint64_t own = sizeof(void*) >= 8 ? k.wide : k.narrow;
    EXPECT_EQ(getDefaultCleanBlockCacheCapacity(), own) << k.pages;
    // Builds a whole registry to show that construction uses the form without an argument.
    EXPECT_EQ(NewConfigLocal(InitMode::Default, nullptr, "")->BlockCache()->GetCleanBytesCapacity(), own) << k.pages;
  }
}

// The operation types must be registered on whichever codec the registry holds, or lists of
// operations would not encode in the expected form.
TEST_F(ConfigLocalTest, SetCodecRegistersTheOperationTypes) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, nullptr, "");
  const opsList list{std::make_shared<resolutionOp>()};
  const std::string kAsExtensions = "d6 65 91 d4 06 80";
  base::Result<base::Bytes> plain = tarncodec::NewCodecMsgpack()->Encode(list);
  // The control: a codec that never went through a registry either fails or gives other bytes, so
  // a match below has to come from the registration.
  EXPECT_TRUE(!plain.ok() || codec::testing::Hex(*plain) != kAsExtensions) << "only a registered type travels so";
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "a codec set later" : "the registry's own codec");
    // The new codec starts without the types, as the control shows, so SetCodec itself must
    // register them. Leaving that to construction would fail this round.
    if (replaced) c->SetCodec(tarncodec::NewCodecMsgpack());
    base::Result<base::Bytes> ext = c->Codec()->Encode(list);
    ASSERT_TRUE(ext.ok()) << ext.error().Message();
    EXPECT_EQ(codec::testing::Hex(*ext), kAsExtensions) << "the list and its op as extensions";
    opsList back;
    // An Error converts to true when there is a failure, so ASSERT_FALSE here means the decoding
    // succeeded.
    ASSERT_FALSE(c->Codec()->Decode(ext->span(), &back));
    // Fatal on a mismatch, because the next line reads the first element.
    ASSERT_EQ(back.size(), 1u);
    // The list holds pointers to a base type, so the kind shows that decoding made an operation of
    // the right concrete type.
    EXPECT_EQ(back[0]->kind(), list[0]->kind());
  }
}

// Some getters have no setter of their own here: they give a narrower view of a component set
// under another name. The rest of the test covers replacing components and the plain value
// setters.
TEST_F(ConfigLocalTest, ViewsAndSetters) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, nullptr, "");
  auto vevuv = std::make_shared<testing::FakeVEVUV>();
  c->SetVEVUV(vevuv);
  // The cast gives the address of the base part inside the fake, which need not equal the address
  // of the whole object, so like is compared with like.
  EXPECT_EQ(c->CurrentSessionGetter().get(), static_cast<CurrentSessionGetter*>(vevuv.get()));
  auto keyman = std::make_shared<testing::FakeKeyManager>();
  c->SetKeyManager(keyman);
  EXPECT_EQ(c->keyGetter().get(), static_cast<blockKeyGetter*>(keyman.get()));
  auto crypto = std::make_shared<testing::FakeCrypto>(tarncodec::NewCodecMsgpack());
  c->SetCrypto(crypto);
  EXPECT_EQ(c->Signer().get(), static_cast<tarncrypto::Signer*>(crypto.get()));
  // This view points at an object inside the crypto component and not at the component itself.
  EXPECT_EQ(c->cryptoPure().get(), &crypto->cryptoPure());

  // A setter only replaces: the old component is neither shut down nor kept.
  auto first = std::make_shared<testing::FakeReporter>();
  auto second = std::make_shared<testing::FakeReporter>();
  c->SetReporter(first);
  c->SetReporter(second);
  EXPECT_EQ(c->Reporter(), second);
  EXPECT_TRUE(first->calls.Calls().empty());
  // The local variable is the only owner left; a registry that still held the replaced reporter
  // would make this 2.
  EXPECT_EQ(first.use_count(), 1);

  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  base::Result<std::shared_ptr<BlockSplitterSimple>> splitter = NewBlockSplitterSimple(524288, 8192, *codec);
  ASSERT_TRUE(splitter.ok());
  c->SetBlockSplitter(*splitter);
  EXPECT_EQ(c->BlockSplitter()->MaxPtrsPerBlock(), 8191);
  // This value and those below differ from the defaults, such as one hour against six and 7
  // against 100, so a setter that did nothing would be noticed.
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

// Covers tracing switched off, a trace that ends in an error, and one that ends well.
TEST_F(ConfigLocalTest, RequestTraces) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, nullptr, "");
  base::Context plain = base::Context::Background();
  // With tracing off the returned context carries no trace, and finishing such a context, with or
  // without an error, must simply do nothing.
  EXPECT_EQ(metricsutil::TraceFromContext(c->MaybeStartTrace(plain, "TARNOps", "Lookup")), nullptr);
  c->MaybeFinishTrace(plain, base::NewError("ignored"));
  c->MaybeFinishTrace(plain, base::Error());

  c->SetTraceOptions(true);
  base::Context traced = c->MaybeStartTrace(plain, "TARNOps", "Lookup");
  const std::shared_ptr<metricsutil::RequestTrace>* trace = metricsutil::TraceFromContext(traced);
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ((*trace)->Family(), "TARNOps");
  EXPECT_EQ((*trace)->Title(), "Lookup");
  // These 30 events and the error that the finish adds make 31, over the limit of 25. The oldest
  // are dropped, and the error, added last, has to remain.
  for (int i = 0; i < 30; ++i) (*trace)->LazyPrintf("event %d", i);
  c->MaybeFinishTrace(traced, base::NewError("lookup failed"));
  std::vector<std::string> events = (*trace)->Events();
  ASSERT_EQ(events.size(), 25u) << "at most 25 events are kept";
  EXPECT_EQ(events.back(), "err=lookup failed");
  EXPECT_TRUE((*trace)->Failed());
  EXPECT_TRUE((*trace)->Finished());

  base::Context ok = c->MaybeStartTrace(plain, "f", "t");
  // A finish without an error adds no event and only marks the trace finished, so its event list
  // stays empty.
  c->MaybeFinishTrace(ok, base::Error());
  const auto* okTrace = metricsutil::TraceFromContext(ok);
  EXPECT_TRUE((*okTrace)->Finished());
  EXPECT_FALSE((*okTrace)->Failed());
  EXPECT_TRUE((*okTrace)->Events().empty());
}

// Eight threads set and eight read, 2000 rounds each. A reader may see either of the two values in
// turn, but nothing else, so a half-written pointer or value shows up as a count in bad.
TEST_F(ConfigLocalTest, GettersAgainstSetters) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, nullptr, "");
  auto a = std::make_shared<testing::FakeBlockCache>();
  auto b = std::make_shared<testing::FakeBlockCache>();
  std::shared_ptr<tarncodec::Codec> ca = tarncodec::NewCodecMsgpack(), cb = tarncodec::NewCodecMsgpack();
  // Set before the threads start, or a reader could see the components made by construction and
  // count them as wrong. The flush period needs no such step: its default of one second is already
  // an accepted value.
  c->SetBlockCache(a);
  c->SetCodec(ca);
  // Atomic because several readers can add to it at the same time.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // The thread's number is captured by value, since the loop variable changes while the threads
    // are running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          // Even rounds put in b and odd rounds a, and likewise for the codec, so the value
          // changes on each round of a thread.
          c->SetBlockCache(i % 2 ? a : b);
          c->SetCodec(i % 2 ? ca : cb);
          c->SetMetadataVersion(i % 2 ? MetadataVer::SegregatedKeyBundles : MetadataVer::InitialExtra);
          c->SetDoBackgroundFlushes(i % 2 == 0);
          c->SetBGFlushPeriod(base::kSecond * (1 + i % 2));
        } else {
          // The getter hands out a shared_ptr of its own, so the cache stays alive even if a
          // setter replaces it before the comparison.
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
  // The two modes differ in the dirty cache: only the default one has it, so only there can a
  // reset be refused for unsynced writes.
  for (InitMode mode : {InitMode::Default, InitMode::Minimal}) {
    SCOPED_TRACE(String(mode));
    std::shared_ptr<ConfigLocal> c = NewConfigLocal(mode, loggers_.Maker(), "/root");
    auto oldClean = std::make_shared<testing::FakeBlockCache>();
    // An unusual capacity on purpose: a reset that worked the size out anew would give 33554432 on
    // this machine instead of 4096.
    oldClean->calls.Reply("GetCleanBytesCapacity", uint64_t{4096});
    c->SetBlockCache(oldClean);
    std::shared_ptr<testing::FakeDirtyBlockCache> oldDirty;
    if (mode != InitMode::Minimal) {
      oldDirty = std::make_shared<testing::FakeDirtyBlockCache>();
      c->SetDirtyBlockCache(oldDirty);
    }
    // Holding the old caches keeps their addresses in use, so a new cache cannot land on one and
    // make the comparisons below fail by chance.
    auto oldMD = c->MDCache();
    auto oldKeys = c->KeyCache();
    auto oldBundles = c->KeyBundleCache();
    if (oldDirty) {
      // The fake now reports unsynced writes, so the reset must refuse with a message and leave
      // the caches as they are.
      oldDirty->calls.Reply("IsAnyDirty", true);
      EXPECT_EQ(c->ResetCaches().Message(), "Cannot reset the caches while writes are unsynced; sync first");
      EXPECT_EQ(c->BlockCache(), oldClean) << "a refused reset replaces nothing";
      oldDirty->calls.Reply("IsAnyDirty", false);
    }
    // With nothing dirty, or in minimal mode with no dirty cache at all, the same call goes
    // through.
    ASSERT_FALSE(c->ResetCaches());
    EXPECT_NE(dynamic_cast<MDCacheStandard*>(c->MDCache().get()), nullptr);
    EXPECT_NE(c->MDCache(), oldMD);
    EXPECT_NE(c->KeyCache(), oldKeys);
    EXPECT_NE(c->KeyBundleCache(), oldBundles);
    ASSERT_NE(dynamic_cast<BlockCacheStandard*>(c->BlockCache().get()), nullptr);
    EXPECT_EQ(c->BlockCache()->GetCleanBytesCapacity(), 4096u) << "the clean capacity is kept";
    // A reset must not add a dirty cache to a registry that had none. The checks after this block
    // read oldDirty, which is null in this mode, so the loop has to move on here.
    if (mode == InitMode::Minimal) {
      EXPECT_EQ(c->DirtyBlockCache(), nullptr);
      continue;
    }
    auto* dirty = dynamic_cast<DirtyBlockCacheStandard*>(c->DirtyBlockCache().get());
    ASSERT_NE(dirty, nullptr);
    EXPECT_EQ(dirty->counters().syncBufferCap, 524288);
    const auto calls = oldDirty->calls.Calls();
    // The record covers both resets, so a count of one also shows that the refused reset did not
    // shut the cache down.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Shutdown"), 1) << "the old dirty cache is shut down";
  }
}

// A reset while journaling wraps the new caches for the journal again, with
// a journal-side dirty cache of its own.
TEST_F(ConfigLocalTest, AResetWrapsTheNewCachesForTheJournal) {
  // Putting in the journal's block server is enough to make the registry count as journaling;
  // nothing is enabled here.
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, loggers_.Maker(), "/root");
  auto journal = std::make_shared<testing::FakeJournalServer>();
  c->SetBlockServer(journal->newJournalBlockServer());
  // Kept so that the caches the journal receives can be told from those the registry had before
  // the reset.
  const auto oldClean = c->BlockCache();
  const auto oldDirty = c->DirtyBlockCache();
  ASSERT_FALSE(c->ResetCaches());
  EXPECT_EQ(journal->calls.Count("newJournalBlockCache"), 1u);
  EXPECT_EQ(journal->calls.Count("newJournalDirtyBlockCache"), 1u);
  EXPECT_NE(journal->delegateBlockCache, oldClean);
  EXPECT_NE(dynamic_cast<BlockCacheStandard*>(journal->delegateBlockCache.get()), nullptr)
      << "the new clean cache is the journal's delegate";
  EXPECT_NE(journal->delegateDirtyBlockCache, oldDirty);
  EXPECT_NE(dynamic_cast<DirtyBlockCacheStandard*>(journal->delegateDirtyBlockCache.get()), nullptr)
      << "and so is the new dirty cache";
  auto* journalSide = dynamic_cast<DirtyBlockCacheStandard*>(journal->journalDirtyBlockCache.get());
  ASSERT_NE(journalSide, nullptr);
  // The journal's own dirty cache has a far larger buffer, 50 times the 524288 of the ordinary
  // one.
  EXPECT_EQ(journalSide->counters().syncBufferCap, 26214400);
  // Whoever asks the registry for a cache must get the wrapper; handing out the delegate would
  // bypass the journal.
  EXPECT_NE(c->BlockCache(), journal->delegateBlockCache) << "the registry holds the journal's wrappers";
  EXPECT_NE(c->DirtyBlockCache(), journal->delegateDirtyBlockCache);
}
// A writer that took the registry's dirty cache before a reset dirties it
// while the reset is under way, after the reset's look at it: what the
// writer put is in the cache the registry holds once the reset is done.
TEST_F(ConfigLocalTest, AWriteDuringAResetIsNotLeftInTheReplacedCache) {
  // Each case is one way of making a cache dirty: storing a block, or being granted room for bytes
  // that are still to come.
  struct Case {
    const char* name;
    std::function<void(DirtyBlockCache&)> write;
  };
  const tlf::ID folder = *tlf::ParseID("00112233445566778899aabbccddee16");
  const BlockPointer ptr = testing::PointerTo(7);
  const std::vector<Case> cases = {
      {"a put", [&](DirtyBlockCache& c) { (void)c.Put(folder, ptr, "master", std::make_shared<FileBlock>()); }},
      {"a granted request for room", [&](DirtyBlockCache& c) { (void)c.RequestPermissionToDirty(base::Context::Background(), folder, 10); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Empty while the registry is built, because construction also asks for a "DBC" logger and
    // would otherwise run the write too early. Declared before the registry, whose factory refers
    // to it.
    std::function<void()> duringReset;
    LoggerMaker makers = [&, maker = loggers_.Maker()](const std::string& module) {
      // The reset makes the new dirty cache's logger after its look at the old one.
      if (module == "DBC" && duringReset) std::exchange(duringReset, nullptr)();
      return maker(module);
    };
    std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, makers, "/root");
    // The pointer a writer would have fetched before the reset. The write goes through it and not
    // through the registry, which may hold another cache by then.
    const std::shared_ptr<DirtyBlockCache> taken = c->DirtyBlockCache();
    duringReset = [&] { tc.write(*taken); };
    const base::Error reset = c->ResetCaches();
    // An empty hook proves the write ran; without this check the test could pass with no write
    // during the reset.
    ASSERT_EQ(duringReset, nullptr) << "the write ran during the reset";
    const std::shared_ptr<DirtyBlockCache> held = c->DirtyBlockCache();
    // Two outcomes are accepted: the reset refuses and keeps the old cache, or it replaces the
    // cache and the write is found in the new one. Losing the write is the failure.
    if (reset) {
      EXPECT_EQ(held, taken) << "a refused reset keeps the cache: " << reset.Message();
    } else {
      EXPECT_NE(held, taken);
      // Asked per folder and for both cases, so granted room also has to count as dirty in the new
      // cache, even with no block stored.
      EXPECT_TRUE(held->IsAnyDirty(folder)) << "the write was left in the replaced cache";
    }
    (void)held->Shutdown();
  }
}


// A registry on real dirty caches, so the journal can wrap them.
class JournalingTest : public ConfigLocalTest {
 protected:
  // The base goes first, so that the pretended memory size is in place when construction sizes its
  // caches. The dirty cache stays the one construction made.
  void SetUp() override {
    ConfigLocalTest::SetUp();
    c = NewConfigLocal(InitMode::Default, loggers_.Maker(), root);
    c->SetClock(std::make_shared<base::FakeClock>());
    c->SetVEVUV(vevuv);
    c->SetBlockServer(std::make_shared<testing::FakeBlockServer>());
    c->SetMDOps(std::make_shared<testing::FakeMDOps>());
  }
  // The order matters: the registry is shut down while its folder still exists, then the folder
  // goes, then the base fixture is undone.
  void TearDown() override {
    (void)c->Shutdown(base::Context::Background());
    std::filesystem::remove_all(root);
    ConfigLocalTest::TearDown();
  }
  // Gives null both when no journal is installed and when it is of another type. The pointer owns
  // nothing, so it is good only while the registry keeps the journal.
  JournalServerStandard* Journal() {
    base::Result<std::shared_ptr<JournalServer>> found = GetJournalServer(*c);
    return found.ok() ? dynamic_cast<JournalServerStandard*>(found->get()) : nullptr;
  }

  // Made with the fixture object, so the folder exists before SetUp passes its path to the
  // registry.
  std::string root = [] {
    char tmpl[] = "/tmp/tarn-journaling-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  const ServerSet servers{"memory", "m1", "memory", "b1"};
  std::shared_ptr<testing::FakeVEVUV> vevuv = std::make_shared<testing::FakeVEVUV>();
  // Declared last and so destroyed first, ahead of the other members and of the base fixture's
  // logger factory, which it refers to.
  std::shared_ptr<ConfigLocal> c;
};

// The journal is installed before the session is looked up, so a missing session returns an error
// and yet leaves the wrappers in place. Callers can't take the error to mean that nothing changed.
TEST_F(JournalingTest, WithoutASessionTheWrappersStayAndTheSessionErrorComesBack) {
  vevuv->calls.FailWith("GetCurrentSession", base::NewError("no session"));
  // Fetched before enabling, to compare with what the journal wraps afterwards.
  const auto oldServer = c->BlockServer();
  const auto oldClean = c->BlockCache();
  const auto oldDirty = c->DirtyBlockCache();
  const auto oldMDOps = c->MDOps();
  // Before enabling, the lookup fails with this message; FailuresToEnable uses the same message to
  // show that nothing was installed.
  EXPECT_EQ(GetJournalServer(*c).error().Message(), "Write journal not enabled");

  base::Error err =
      c->EnableJournaling(base::Context::Background(), root + "/j", servers, TLFJournalBackgroundWorkEnabled);
  EXPECT_EQ(err.Message(), "no session");
  struct stat st {};
  ASSERT_EQ(stat((root + "/j").c_str(), &st), 0);
  // The folder did not exist before, so these are the permissions it was made with: open to its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  JournalServerStandard* journal = Journal();
  ASSERT_NE(journal, nullptr) << "the block server is the journal's";
  // The journal keeps its data in a versioned folder below the one it was given.
  EXPECT_EQ(journal->rootPath(), root + "/j/v1");
  EXPECT_EQ(journal->delegateBlockServer(), oldServer) << "the journal is made over the components of the time";
  EXPECT_EQ(journal->delegateMDOps(), oldMDOps);
  EXPECT_NE(c->MDOps(), oldMDOps);
  EXPECT_NE(dynamic_cast<journalBlockCache*>(c->BlockCache().get()), nullptr);
  EXPECT_NE(dynamic_cast<journalDirtyBlockCache*>(c->DirtyBlockCache().get()), nullptr);
  // The zero id stands for no current user, since there was no session to take one from.
  EXPECT_EQ(journal->Status(base::Context::Background()).status.CurrentUID, oxbeam1::UID().String())
      << "no user's journals were opened";

  err = c->EnableJournaling(base::Context::Background(), root + "/j", servers, TLFJournalBackgroundWorkEnabled);
  // This error replaces the session error, so the second call stops before it asks for a session
  // again.
  EXPECT_EQ(err.Message(), "Trying to enable journaling twice");
  EXPECT_EQ(Journal(), journal) << "a second attempt changes nothing";
}

// With a session available, enabling succeeds and the journal takes its current user and key from
// that session.
TEST_F(JournalingTest, ASessionEnablesTheExistingJournals) {
  const tarncrypto::VerifyingKey key = tarncrypto::MakeFakeSigningKeyOrBust("alice").GetVerifyingKey();
  vevuv->calls.Reply("GetCurrentSession",
                     SessionInfo{libob::NewNormalizedUsername("alice"), oxbeam1::MakeTestUID(1), {}, key});
  // The background work starts paused, so none of it runs while the status is read.
  ASSERT_FALSE(c->EnableJournaling(base::Context::Background(), root, servers, TLFJournalBackgroundWorkPaused));
  JournalServerStandard* journal = Journal();
  ASSERT_NE(journal, nullptr);
  JournalServerStatus status = journal->Status(base::Context::Background()).status;
  EXPECT_EQ(status.CurrentUID, oxbeam1::MakeTestUID(1).String());
  EXPECT_EQ(status.CurrentVerifyingKey, key.KID().String());
}

// Two different failures: one before anything is installed, which must leave the registry as it
// was, and one while the caches are being wrapped, which leaves the journal in.
TEST_F(JournalingTest, FailuresToEnable) {
  vevuv->calls.FailWith("GetCurrentSession", base::NewError("no session"));
  // A journal root that cannot be made installs nothing.
  logger::WriteFile(root + "/file", "not a folder");
  const auto oldServer = c->BlockServer();
  // The parent of the requested folder is a plain file, so the folder cannot be made.
  EXPECT_TRUE(c->EnableJournaling(base::Context::Background(), root + "/file/j", servers,
                                  TLFJournalBackgroundWorkEnabled));
  EXPECT_EQ(GetJournalServer(*c).error().Message(), "Write journal not enabled");
  EXPECT_EQ(c->BlockServer(), oldServer);

  // A dirty cache of another kind cannot be wrapped; both failures are told.
  c->SetDirtyBlockCache(std::make_shared<testing::FakeDirtyBlockCache>());
  base::Error err =
      c->EnableJournaling(base::Context::Background(), root, servers, TLFJournalBackgroundWorkEnabled);
  const std::string msg = err.Message();
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(msg.rfind("Got errors Dirty bcache unexpectedly type libtarn::testing::FakeDirtyBlockCache\n", 0), 0u)
      << msg;
  // The session failure is listed after the cache failure, which shows that enabling went on past
  // the first one. Stack text lies between them, so only the two ends are compared.
  EXPECT_TRUE(msg.ends_with(" and no session")) << "each with its stack: " << msg;
  EXPECT_TRUE(GetJournalServer(*c).ok()) << "the journal stays installed";
}

// Enabling journaling for the registry succeeds without a disk limiter; the lack of one shows only
// when a single folder's journal is enabled.
TEST_F(JournalingTest, AFolderJournalNeedsTheDiskLimiter) {
  vevuv->calls.Reply("GetCurrentSession",
                     SessionInfo{libob::NewNormalizedUsername("alice"), oxbeam1::MakeTestUID(1), {},
                                 tarncrypto::MakeFakeSigningKeyOrBust("alice").GetVerifyingKey()});
  ASSERT_FALSE(c->EnableJournaling(base::Context::Background(), root + "/j", servers, TLFJournalBackgroundWorkPaused));
  const tlf::ID id = *tlf::MakeRandomID(tlf::Type::Private);
  base::Error err = Journal()->Enable(base::Context::Background(), id, nullptr, TLFJournalBackgroundWorkPaused);
  ASSERT_TRUE(base::isType<MissingPartError>(err)) << err.Message();
  EXPECT_EQ(err.Message(), "no disk limiter in this registry: it was never enabled");
  // The failed call must not leave the folder half enabled.
  EXPECT_FALSE(Journal()->JournalEnabled(id));

  // The limiter is added after the journal was made, and the same journal then finds it, so it
  // must look the limiter up when needed and not at its own creation.
  ASSERT_FALSE(c->EnableDiskLimiter(root + "/limited"));
  // The fixture sets no crypto component, so one is put in before the attempt that is to succeed.
  // It shares the registry's codec.
  c->SetCrypto(std::make_shared<testing::FakeCrypto>(c->Codec()));
  err = Journal()->Enable(base::Context::Background(), id, nullptr, TLFJournalBackgroundWorkPaused);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(Journal()->JournalEnabled(id));
}

// Three calls in turn: one that fails, one that makes the cache, and one that finds it already
// there. It needs a real storage folder, hence Root().
TEST_F(ConfigLocalTest, TheDiskCacheIsMadeOnce) {
  std::shared_ptr<ConfigLocal> c = NewConfigLocal(InitMode::Default, loggers_.Maker(), Root());
  // A file where the cache keeps its folder: the cache cannot open.
  const std::string blocker = Root() + "/" + kWorkingSetCacheFolder;
  logger::WriteFile(blocker, "not a folder");
  EXPECT_TRUE(c->MakeDiskBlockCacheIfNotExists());
  EXPECT_EQ(c->DiskBlockCache(), nullptr) << "a failed cache is not kept";
  std::filesystem::remove(blocker);
  // The failure left nothing behind, so once the obstacle is gone the same registry can try again.
  ASSERT_FALSE(c->MakeDiskBlockCacheIfNotExists());
  auto cache = c->DiskBlockCache();
  ASSERT_NE(dynamic_cast<diskBlockCacheWrapped*>(cache.get()), nullptr);
  ASSERT_FALSE(c->MakeDiskBlockCacheIfNotExists());
  // The third call reports success but keeps the existing cache, which others may already hold.
  EXPECT_EQ(c->DiskBlockCache(), cache);
  (void)c->Shutdown(base::Context::Background());
}

// The order components shut down in, written by each as it does. The disk
// cache is the registry's own: it is noted once its stores are seen closed,
// at the next component's shutdown or at the end.
struct Order {
  std::mutex mu;
  std::vector<std::string> names;
  // Tells whether the disk cache has closed. Empty until the test has made that cache, and skipped
  // while it is.
  std::function<bool()> diskCacheClosed;
  bool diskCacheNoted = false;
  // The disk cache is looked at first: if it closed before this component did, its name must come
  // ahead of this one.
  void Add(const char* name) {
    std::lock_guard lock(mu);
    noteDiskCacheLocked();
    names.emplace_back(name);
  }
  // Needed when the disk cache closes last, as no later component is left to notice it.
  void Finish() {
    std::lock_guard lock(mu);
    noteDiskCacheLocked();
  }

 private:
  // The caller must hold mu. The flag lets the name in once, though the cache stays closed for
  // each later look.
  void noteDiskCacheLocked() {
    if (diskCacheNoted || !diskCacheClosed || !diskCacheClosed()) return;
    diskCacheNoted = true;
    names.emplace_back("disk cache");
  }
};
// This class and those like it below write their name when shut down and do little else. They
// refer to the Order without owning it, so it must outlive them.
class OrderedRekeyQueue : public testing::FakeRekeyQueue {
 public:
  explicit OrderedRekeyQueue(Order& o) : o_(o) {}
  void Shutdown() override { o_.Add("rekey queue"); }
  Order& o_;
};
class OrderedBlockOps : public testing::FakeBlockOps {
 public:
  explicit OrderedBlockOps(Order& o) : o_(o) {}
  void Shutdown() override { o_.Add("block ops"); }
  Order& o_;
};
class OrderedMDServer : public testing::FakeMDServer {
 public:
  explicit OrderedMDServer(Order& o) : o_(o) {}
  void Shutdown() override {
    o_.Add("md server");
    // The fake's own shutdown has to run as well, because the test later expects the registry to
    // see a metadata server that is no longer running.
    FakeMDServer::Shutdown();
  }
  Order& o_;
};
class OrderedKeyServer : public testing::FakeKeyServer {
 public:
  explicit OrderedKeyServer(Order& o) : o_(o) {}
  void Shutdown() override { o_.Add("key server"); }
  Order& o_;
};
class OrderedService : public testing::FakeOxbeamService {
 public:
  explicit OrderedService(Order& o) : o_(o) {}
  void Shutdown() override { o_.Add("service"); }
  Order& o_;
};
class OrderedBlockServer : public testing::FakeBlockServer {
 public:
  explicit OrderedBlockServer(Order& o) : o_(o) {}
  void Shutdown(const base::Context&) override { o_.Add("block server"); }
  Order& o_;
};
class OrderedCrypto : public testing::FakeCrypto {
 public:
  OrderedCrypto(Order& o, std::shared_ptr<const tarncodec::Codec> codec) : FakeCrypto(std::move(codec)), o_(o) {}
  void Shutdown() override { o_.Add("crypto"); }
  Order& o_;
};
class OrderedReporter : public testing::FakeReporter {
 public:
  explicit OrderedReporter(Order& o) : o_(o) {}
  void Shutdown() override { o_.Add("reporter"); }
  Order& o_;
};
class OrderedDirtyCache : public testing::FakeDirtyBlockCache {
 public:
  explicit OrderedDirtyCache(Order& o) : o_(o) {}
  base::Error Shutdown() override {
    o_.Add("dirty cache");
    // The base call returns the failure a case has scripted; without it the dirty cache's error
    // would not reach the registry.
    return FakeDirtyBlockCache::Shutdown();
  }
  Order& o_;
};
// The facade in this test is a real TARNOpsStandard, which can't write to the record itself. Its
// favorites are shut down along with it, so they write its name instead.
class OrderedFavorites : public testing::FakeFavorites {
 public:
  explicit OrderedFavorites(Order& o) : o_(o) {}
  base::Error Shutdown() override {
    o_.Add("facade");
    return FakeFavorites::Shutdown();
  }
  Order& o_;
};
// One failing component must not stop the others: the full order is expected in each case,
// whatever error comes back.
TEST_F(ConfigLocalTest, ShutdownOrderAndErrors) {
  struct Case {
    const char* name;
    bool facadeFails;
    bool dirtyFails;
    // No failure gives an empty message, a single one comes back unchanged, and several are joined
    // in the order they happened, so "favorites" stands before "dirty".
    std::string want;
  } cases[] = {
      {"none fails", false, false, ""},
      {"one fails", false, true, "dirty"},
      {"two fail", true, true, "Multiple errors on shutdown: [favorites dirty]"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Declared before the registry and the fakes, so it is still there when they are destroyed.
    Order order;
    // The distance from the start of the array is the row number, so the cases store under 0, 1
    // and 2 and no disk cache opens a folder that an earlier case used.
    std::shared_ptr<ConfigLocal> c =
        NewConfigLocal(InitMode::Default, loggers_.Maker(), Root() + "/" + std::to_string(&tc - cases));
    c->SetClock(std::make_shared<base::FakeClock>());
    auto favs = std::make_shared<OrderedFavorites>(order);
    if (tc.facadeFails) favs->calls.FailWith("Shutdown", base::NewError("favorites"));
    auto tarnOps = std::make_shared<TARNOpsStandard>(*c, nullptr, favs);
    c->SetTARNOps(tarnOps);
    c->SetRekeyQueue(std::make_shared<OrderedRekeyQueue>(order));
    c->SetBlockOps(std::make_shared<OrderedBlockOps>(order));
    c->SetMDServer(std::make_shared<OrderedMDServer>(order));
    c->SetKeyServer(std::make_shared<OrderedKeyServer>(order));
    c->SetOxbeamService(std::make_shared<OrderedService>(order));
    c->SetBlockServer(std::make_shared<OrderedBlockServer>(order));
    c->SetCrypto(std::make_shared<OrderedCrypto>(order, c->Codec()));
    c->SetReporter(std::make_shared<OrderedReporter>(order));
    auto dirty = std::make_shared<OrderedDirtyCache>(order);
    if (tc.dirtyFails) dirty->calls.FailWith("Shutdown", base::NewError("dirty"));
    // The real dirty cache from construction is swapped for one that records its shutdown and can
    // be made to fail.
    c->SetDirtyBlockCache(dirty);
    ASSERT_FALSE(c->MakeDiskBlockCacheIfNotExists());
    std::shared_ptr<DiskBlockCache> disk = c->DiskBlockCache();
    // Waits for the start to finish before going on, so the shutdown acts on a cache that is up.
    // The cast to a reference throws if the cache is of another type.
    dynamic_cast<diskBlockCacheWrapped&>(*disk).WaitUntilStarted();
    // The probe asks for a block that was not stored and looks only at the kind of error: while
    // the cache is open the answer is some other error, after closing it is DiskCacheClosedError.
    // It holds its own pointer, so it works whatever the registry does with the cache.
    order.diskCacheClosed = [disk] {
      const tarnblock::ID id = *tarnblock::MakePermanentID(base::Bytes::FromString("a block").span());
      return base::isType<DiskCacheClosedError>(disk->Get(base::Context::Background(), tlf::NullID, id).error());
    };

    EXPECT_TRUE(c->CheckStateOnShutdown()) << "a local metadata server, running";
    EXPECT_EQ(c->Shutdown(base::Context::Background()).Message(), tc.want);
    // The disk cache comes last, so its name is added here and must be in before the comparison.
    order.Finish();
    EXPECT_FALSE(c->CheckStateOnShutdown()) << "not once it is shut down";
    EXPECT_EQ(order.names,
              (std::vector<std::string>{"rekey queue", "facade", "block ops", "md server", "key server", "service",
                                        "block server", "crypto", "reporter", "dirty cache", "disk cache"}));
    // Drops the registry's hold on the facade, which was built over that registry. The local
    // pointer is then the last owner and, declared after c, goes first, so the facade is destroyed
    // while the registry still exists.
    c->SetTARNOps(nullptr);
  }
}

}  // namespace
}  // namespace libtarn
