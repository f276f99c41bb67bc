#include "libob/globals/global_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/fatal.h"
#include "libob/tables/version.h"
#include "libob/util/testing/recording_logger.h"
#include "libob/util/testing/temp_dir.h"
#include "logging/log_backend.h"
#include "logging/registry.h"
#include "logging/testing/recording_writer.h"

namespace libob {
namespace {

using testing::ReadFile;
using testing::RecordingLogger;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

const char kUID[] = "0123456789abcdef0123456789abcd19";

class FakeMerkle : public MerkleClient {
 public:
  base::Result<std::string> LookupUsername(const base::Context&, const oxbeam1::UID& uid) override {
    return uid.String() == kUID ? base::Result<std::string>("Ann") : base::NewError("no leaf");
  }
};

class FakeSocket : public Socket {};

// A context over a recording logger, with its folders in a test folder and
// the makers put back afterwards.
class GlobalContextTest : public ::testing::Test {
 protected:
  GlobalContextTest() : saved_(Makers()) {
    for (const char* v : {"OXBEAM_RUN_MODE", "OXBEAM_CONFIG_FILE", "OXBEAM_DB_FILE", "OXBEAM_CHAT_DB_FILE",
                          "OXBEAM_LOG_FILE", "OXBEAM_DEBUG", "OXBEAM_LOG_FORMAT", "OXBEAM_VDEBUG", "OXBEAM_STANDALONE"}) {
      vars_.push_back(std::make_unique<ScopedEnv>(v, nullptr));
    }
    g_.Init();
  }
  ~GlobalContextTest() override { Makers() = saved_; }

  std::string Product() const { return dir_.path() + "/data/Oxbeam"; }

  TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "roaming").c_str()};
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
  ComponentMakers saved_;
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  GlobalContext g_{log_};
};

TEST_F(GlobalContextTest, FreshContext) {
  EXPECT_EQ(&g_.Clock(), &base::SystemClock());
  base::FakeClock fake;
  g_.SetClock(&fake);
  EXPECT_EQ(&g_.Clock(), &fake);
  const base::Time before = g_.Clock().Now();
  fake.Advance(base::kMinute);
  EXPECT_EQ(g_.Clock().Since(before), base::kMinute) << "the context reads the clock it was given";
  EXPECT_TRUE(g_.GetMyUID().IsNil());
  EXPECT_TRUE(g_.GetUsersWithStoredSecrets()->empty());
  EXPECT_EQ(g_.GetAppState().State(), oxbeam1::AppState::FOREGROUND);
  EXPECT_EQ(g_.GetConnectivityMonitor()->IsConnected(g_.GetNetContext()), 0);
  EXPECT_FALSE(g_.IsService());
  EXPECT_EQ(g_.GetRunMode(), "prod");
  EXPECT_EQ(g_.GetDataDir(), Product());
  EXPECT_EQ(g_.GetTARNInfoPath(), Product() + "/tarn.info");
  EXPECT_EQ(g_.GetLoginState(), nullptr);  // no login code in this program
}

TEST_F(GlobalContextTest, ConfigureConfigInstallsTheFile) {
  std::filesystem::create_directories(Product());
  WriteFile(Product() + "/config.json",
            base::Format(R"({"run_mode": "staging", "current_user": "ann", "users": {"ann":
                {"id": "%s", "name": "ann", "salt": "", "device": null}}})", kUID));
  // The file names run mode staging, but the name of the file comes first.
  ASSERT_FALSE(g_.ConfigureConfig());
  EXPECT_EQ(g_.GetRunMode(), "staging");
  EXPECT_EQ(g_.GetMyUID().String(), kUID);  // no local session: the configured user
  EXPECT_EQ(g_.GetAllUserNames()->current.String(), "ann");
}

TEST_F(GlobalContextTest, BadConfigurationIsNotInstalled) {
  std::filesystem::create_directories(Product());
  WriteFile(Product() + "/config.json", R"({"run_mode": "PROD", "debug": true})");
  EXPECT_EQ(g_.ConfigureConfig().Message(), "unknown run mode: 'PROD'");
  EXPECT_FALSE(g_.GetEnv().GetDebug());  // the null source still answers
  WriteFile(Product() + "/config.json", "{not json");
  EXPECT_TRUE(g_.ConfigureConfig());

  std::filesystem::remove(Product() + "/config.json");
  ASSERT_FALSE(g_.ConfigureConfig());  // a missing file is installed empty
  EXPECT_NE(g_.GetEnv().GetConfigWriter(), nullptr);
  EXPECT_FALSE(g_.GetEnv().SetUpdatePreferenceAuto(true));
  EXPECT_TRUE(std::filesystem::exists(Product() + "/config.json"));
}

TEST_F(GlobalContextTest, ConfigReloadAndUpdater) {
  ASSERT_FALSE(g_.ConfigReload());
  EXPECT_FALSE(g_.GetEnv().GetInstallID().Exists());
  std::filesystem::create_directories(Product());
  WriteFile(Product() + "/updater.json", R"({"installId": "i-1"})");
  ASSERT_FALSE(g_.ConfigureUpdaterConfig());
  EXPECT_EQ(g_.GetEnv().GetInstallID().String(), "i-1");
  WriteFile(Product() + "/updater.json", "[]");
  EXPECT_TRUE(g_.ConfigureUpdaterConfig());
  EXPECT_TRUE(log_->Count("Failed to open update config: ") == 1);
}

TEST_F(GlobalContextTest, ConfigureLogging) {
  ScopedEnv debug("OXBEAM_DEBUG", "1");
  ScopedEnv format("OXBEAM_LOG_FORMAT", "file");
  ScopedEnv vdebug("OXBEAM_VDEBUG", "vlog2");
  ASSERT_FALSE(g_.ConfigureLogging());
  EXPECT_EQ(log_->configured(), std::vector<std::string>{"file|true|" + Product() + "/oxbeam.service.log"});
  EXPECT_EQ(log_->rotations(), 0);
  EXPECT_EQ(g_.GetVDebugLog().level(), VLog2);

  ScopedEnv file("OXBEAM_LOG_FILE", (dir_ / "x.log").c_str());
  ASSERT_FALSE(g_.ConfigureLogging());
  EXPECT_EQ(log_->configured().back(), "file|true|" + (dir_ / "x.log"));
  EXPECT_EQ(log_->rotations(), 1);

  std::string out;
  g_.SetOutput([&](std::string_view t) { out += t; });
  g_.OutputString("hi ");
  g_.OutputBytes(base::AsBytes("there"));
  EXPECT_EQ(out, "hi there");
}

TEST_F(GlobalContextTest, CachesOpenTheDatabasesLazily) {
  ASSERT_FALSE(g_.ConfigureCaches());
  ASSERT_NE(g_.GetLocalDb(), nullptr);
  ASSERT_NE(g_.GetLocalChatDb(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Product() + "/oxbeam.leveldb"));
  EXPECT_FALSE(std::filesystem::exists(Product() + "/oxbeam.chat.leveldb"));
  ASSERT_FALSE(g_.GetLocalDb()->PutRaw(DbKey{ObjTypeMerkleRoot, "1"}, base::AsBytes("root")));
  EXPECT_TRUE(std::filesystem::exists(Product() + "/oxbeam.leveldb"));
  EXPECT_FALSE(std::filesystem::exists(Product() + "/oxbeam.chat.leveldb"));
  ASSERT_FALSE(g_.Shutdown());
}

TEST_F(GlobalContextTest, MakersFillTheSlots) {
  EXPECT_FALSE(g_.ConfigureMerkleClient());
  EXPECT_EQ(g_.GetMerkleClient(), nullptr);
  EXPECT_FALSE(g_.UIDToUsername(oxbeam1::UID(kUID)).ok());
  Makers().NewMerkleClient = [](GlobalContext&) { return std::make_shared<FakeMerkle>(); };
  ASSERT_FALSE(g_.ConfigureMerkleClient());
  EXPECT_EQ(g_.UIDToUsername(oxbeam1::UID(kUID))->String(), "ann");

  EXPECT_TRUE(g_.ConfigureSocketInfo());
  EXPECT_EQ(g_.GetSocketInfo(), nullptr);
  Makers().NewSocket = [](GlobalContext&) -> base::Result<std::shared_ptr<Socket>> {
    return std::shared_ptr<Socket>(std::make_shared<FakeSocket>());
  };
  ASSERT_FALSE(g_.ConfigureSocketInfo());
  EXPECT_NE(g_.GetSocketInfo(), nullptr);
  Makers().NewSocket = [](GlobalContext&) -> base::Result<std::shared_ptr<Socket>> {
    return base::NewError("Empty SocketFile, can't make pipe");
  };
  EXPECT_EQ(g_.ConfigureSocketInfo().Message(), "Empty SocketFile, can't make pipe");
  EXPECT_EQ(g_.GetSocketInfo(), nullptr);

  Makers().NewAPIEngines = [](GlobalContext&) -> base::Result<std::pair<std::shared_ptr<API>, std::shared_ptr<ExternalAPI>>> {
    return base::NewError("no server");
  };
  EXPECT_EQ(g_.ConfigureAPI().Message(), "Failed to configure API access: no server");
}

TEST_F(GlobalContextTest, ClientDetailsAndOutOfDateInfo) {
  const oxbeam1::ClientDetails me = g_.GetMyClientDetails();
  EXPECT_EQ(me.Pid, static_cast<int32_t>(getpid()));
  EXPECT_EQ(me.ClientType, oxbeam1::ClientType::CLI);
  EXPECT_FALSE(me.Argv.empty());
  EXPECT_TRUE(me.Desc.empty());
  EXPECT_EQ(me.Version, VersionString());

  EXPECT_EQ(g_.GetOutOfDateInfo(), oxbeam1::OutOfDateInfo());
  oxbeam1::OutOfDateInfo info;
  info.UpgradeTo = "2.0.0";
  g_.SetOutOfDateInfo(info);
  EXPECT_EQ(g_.CloneWithNetContext(base::Context::Background()).GetOutOfDateInfo().UpgradeTo, "2.0.0");
  EXPECT_TRUE(g_.GetLastUpgradeWarning().IsZero());
}

TEST_F(GlobalContextTest, ComponentsOfOtherPartsAreMissingUntilSupplied) {
  EXPECT_EQ(g_.NewRPCLogFactory(), nullptr);
  EXPECT_EQ(g_.MakeAssertionContext(), nullptr);
  EXPECT_FALSE(g_.GetConfiguredAccounts().ok());
  const uint8_t salt[16] = {};
  EXPECT_FALSE(g_.NewMorwick(base::AsBytes("secret"), salt).ok());

  struct NoServices : ExternalServicesCollector {
    std::shared_ptr<const ServiceType> GetServiceType(std::string_view) const override { return nullptr; }
    std::vector<std::string> ListProofCheckers(std::string_view) const override { return {}; }
  };
  struct NoNames : AssertionContext {
    base::Result<std::string> NormalizeSocialName(std::string_view, std::string_view) const override {
      return base::NewError("no services");
    }
  };
  Makers().MakeAssertionContext = [](ExternalServicesCollector&) { return std::make_shared<NoNames>(); };
  EXPECT_EQ(g_.MakeAssertionContext(), nullptr);  // no proof services yet
  g_.SetServices(std::make_shared<NoServices>());
  EXPECT_NE(g_.MakeAssertionContext(), nullptr);

  SecretStoreAll* seen = reinterpret_cast<SecretStoreAll*>(1);
  Makers().GetConfiguredAccounts = [&seen](GlobalContext&, SecretStoreAll* store)
      -> base::Result<std::vector<oxbeam1::ConfiguredAccount>> {
    seen = store;
    return std::vector<oxbeam1::ConfiguredAccount>(1);
  };
  EXPECT_EQ(g_.GetConfiguredAccounts()->size(), 1u);
  EXPECT_EQ(seen, nullptr);  // no secret store configured

  EXPECT_EQ(g_.GetExportedStreams(), nullptr);
  ASSERT_FALSE(g_.ConfigureExportedStreams());
  ASSERT_NE(g_.GetExportedStreams(), nullptr);
  EXPECT_TRUE(g_.GetExportedStreams()->streams.empty());
  EXPECT_EQ(g_.GetExportedStreams()->next, 0);
}

TEST_F(GlobalContextTest, PushServiceSlotsHoldWhatTheProgramSupplies) {
  struct Dismisser : PellumDismisser {
    base::Error DismissItem(const base::Context&, const pellum::MsgID&) override { return {}; }
  };
  struct Listener : PellumListener {
    void PushFirehoseHandler(std::shared_ptr<PellumFirehoseHandler>) override {}
    void PushHandler(std::shared_ptr<PellumHandler>) override {}
  };
  EXPECT_EQ(g_.GetPellumDismisser(), nullptr);  // nothing in this program sets them
  EXPECT_EQ(g_.GetPellumListener(), nullptr);
  const auto dismisser = std::make_shared<Dismisser>();
  const auto listener = std::make_shared<Listener>();
  g_.SetPellumDismisser(dismisser);
  g_.SetPellumListener(listener);
  EXPECT_EQ(g_.GetPellumDismisser(), dismisser);
  EXPECT_EQ(g_.GetPellumListener(), listener);
  const GlobalContext clone = g_.CloneWithNetContext(base::Context::Background());
  EXPECT_EQ(clone.GetPellumDismisser(), dismisser);
  EXPECT_EQ(clone.GetPellumListener(), listener);
  g_.SetPellumDismisser(nullptr);
  EXPECT_EQ(clone.GetPellumDismisser(), nullptr);
  EXPECT_EQ(g_.GetPellumListener(), listener) << "each slot is its own";
}

TEST_F(GlobalContextTest, ConfigureUsageStopsAtTheFirstFailure) {
  Usage usage;
  usage.Socket = true;
  EXPECT_TRUE(g_.ConfigureUsage(usage));  // no socket here
  EXPECT_EQ(g_.GetLocalDb(), nullptr);    // the later steps did not run
  ScopedEnv standalone("OXBEAM_STANDALONE", "1");
  ASSERT_FALSE(g_.ConfigureUsage(Usage{}));
  EXPECT_NE(g_.GetLocalDb(), nullptr);
  EXPECT_NE(g_.GetTimers(), nullptr);
}

TEST_F(GlobalContextTest, ClonesShareEverythingButTheirContext) {
  static constexpr base::ContextKey<std::string> kKey{"k"};
  base::Context ctx = base::Context::Background().WithValue(kKey, std::string("v"));
  ctx = logger::NewContextWithLogTags(ctx, {{logger::TagKey(kKey), "K"}});
  GlobalContext clone = g_.CloneWithNetContextAndNewLogger(ctx);
  EXPECT_EQ(&clone.GetEnv(), &g_.GetEnv());
  EXPECT_EQ(clone.GetNetContext().Value(kKey), ctx.Value(kKey));
  clone.GetLog()->Debug("from the clone");
  EXPECT_TRUE(log_->Has("from the clone [tags:K=v]"));
  GlobalContext plain = g_.CloneWithNetContext(ctx);
  EXPECT_EQ(plain.GetLog(), g_.GetLog());
}

TEST_F(GlobalContextTest, TraceLines) {
  base::Error err = base::NewError("bad");
  { auto t = g_.Trace("op", &err); }
  { auto t = g_.ExitTrace("quiet", &err); }
  bool ok = true;
  { auto t = g_.ExitTraceOK("check", &ok); }
  g_.GetVDebugLog().Configure("vlog1");
  { auto t = g_.CVTrace(g_.GetNetContext(), VLog1, "verbose", &err); }
  { auto t = g_.CVTraceOK(g_.GetNetContext(), VLog2, "hidden", &ok); }
  EXPECT_EQ(log_->texts(), (std::vector<std::string>{"+ op", "- op -> ERROR: bad", "| quiet -> ERROR: bad",
                                                     "| check -> true", "Setting Vdebug to \"vlog1\"",
                                                     "{VDL:1} + verbose", "{VDL:1} - verbose -> ERROR: bad"}));
}

TEST(GlobalContextTest2, UnforwardedLoggerOfTheStandardLogger) {
  auto writer = std::make_shared<logging::RecordingWriter>();
  logging::SetBackend(std::make_shared<logging::LogBackend>(writer, "", 0));
  GlobalContext standard;
  standard.GetUnforwardedLogger().Warningf("fine %d", 1);
  EXPECT_NE(writer->Text().find("fine 1"), std::string::npos) << writer->Text();
  logging::Reset();
}

TEST(GlobalContextDeathTest, UnforwardedLoggerNeedsAStandardLogger) {
  GlobalContext other(std::make_shared<RecordingLogger>());
  EXPECT_DEATH(
      {
        // Without the logging backend's sink the line goes to standard error,
        // where the death test reads it.
        base::SetFatalSink(nullptr);
        other.GetUnforwardedLogger();
      },
      "can't make unforwarded logger");
}

TEST(ContextifiedTest, FallsBackToTheProcessContext) {
  Contextified none;
  EXPECT_EQ(&none.G(), &G());
  EXPECT_EQ(none.GStrict(), nullptr);
  GlobalContext mine;
  Contextified held(&mine);
  EXPECT_EQ(&held.G(), &mine);
}

}  // namespace
}  // namespace libob
