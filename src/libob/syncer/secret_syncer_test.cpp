#include "libob/syncer/secret_syncer.h"

#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/device_errors.h"
#include "libob/errors/general_errors.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/level_db.h"
#include "libob/tables/services.h"

namespace libob {
namespace {

using testing::FakeAPIServer;

const oxbeam1::UID kUID("2bd806c97f0e00af1a1fc3328fa76319");
constexpr char kDeviceA[] = "0123456789abcdef0123456789abcd18";
constexpr char kDeviceB[] = "fedcba9876543210fedcba9876543218";
constexpr char kHalfA[] = "1111111111111111111111111111111111111111111111111111111111111111";
constexpr char kHalfB[] = "2222222222222222222222222222222222222222222222222222222222222222";

class Reader : public SessionReader {
 public:
  SessionTokens APIArgs() override { return {"tok-1", "csrf-1"}; }
  void Invalidate() override {}
  bool IsLoggedIn() override { return true; }
};

// A database whose writes fail while `fail_puts` is set.
class FaultyDb : public LocalDb {
 public:
  explicit FaultyDb(std::unique_ptr<LocalDb> inner) : inner_(std::move(inner)) {}
  base::Error Delete(const DbKey& id) override { return inner_->Delete(id); }
  base::Result<DbValue> Get(const DbKey& id) override { return inner_->Get(id); }
  base::Result<DbValue> Lookup(const DbKey& alias) override { return inner_->Lookup(alias); }
  base::Error Put(const DbKey& id, const std::vector<DbKey>& aliases, std::span<const uint8_t> value) override {
    if (*fail_puts) return base::NewError("disk full");
    return inner_->Put(id, aliases, value);
  }
  base::Error Close() override { return inner_->Close(); }
  base::Error ForceOpen() override { return inner_->ForceOpen(); }
  base::Result<std::string> Nuke() override { return inner_->Nuke(); }
  base::Error Open() override { return inner_->Open(); }
  base::Result<std::unique_ptr<LocalDbTransaction>> OpenTransaction() override { return inner_->OpenTransaction(); }
  std::shared_ptr<std::atomic<bool>> fail_puts = std::make_shared<std::atomic<bool>>(false);

 private:
  std::unique_ptr<LocalDb> inner_;
};

class Monitor : public ConnectivityMonitor {
 public:
  int IsConnected(const base::Context&) override { return answer; }
  int answer = 0;
};

// A record with two devices; `last_used` is the first device's last use.
std::string Record(int version, int64_t last_used = 5, std::string_view keys = "{}") {
  return base::Format(
      R"("version":%d,"mtime":null,"private_keys":%s,"devices":{)"
      R"("%s":{"type":"desktop","ctime":1,"mtime":2,"name":"home","status":1,"lks_server_half":"%s",)"
      R"("passphrase_generation":3,"last_used_time":%d},)"
      R"("%s":{"type":"backup","ctime":1,"mtime":2,"name":"fair copper","status":1,"lks_server_half":"%s",)"
      R"("passphrase_generation":4,"last_used_time":9}})",
      version, keys, kDeviceA, kHalfA, last_used, kDeviceB, kHalfB);
}

class SecretSyncerTest : public ::testing::Test {
 protected:
  SecretSyncerTest() { t_.g().SetConnectivityMonitor(monitor_); }

  base::Error Run(bool logged_in = true) { return RunSyncer(syncer_, kUID, logged_in, &reader_); }
  void Store(const std::string& record) {
    ServerPrivateKeys keys;
    ASSERT_FALSE(keys.UnmarshalJSON(FakeAPIServer::OK(record)));
    ASSERT_FALSE(t_.g().GetLocalDb()->PutObj(DbKey{ObjTypeSyncedSecretKeys, kUID.String()}, {}, keys));
  }
  std::optional<int64_t> StoredVersion() {
    ServerPrivateKeys keys;
    base::Result<bool> found = t_.g().GetLocalDb()->GetInto(keys, DbKey{ObjTypeSyncedSecretKeys, kUID.String()});
    EXPECT_TRUE(found.ok()) << found.error().Message();
    if (!found.ok() || !*found) return std::nullopt;
    return keys.Version;
  }
  std::vector<testing::APICall> Fetches() { return t_.server().Calls("key/fetch_private"); }

  testing::APITestContext t_;
  std::shared_ptr<Monitor> monitor_ = std::make_shared<Monitor>();
  Reader reader_;
  SecretSyncer syncer_{&t_.g()};
};

TEST_F(SecretSyncerTest, AFirstRunFetchesTheWholeRecordAndStoresIt) {
  t_.server().Reply("key/fetch_private", FakeAPIServer::OK(Record(7)));
  ASSERT_FALSE(Run());
  ASSERT_EQ(Fetches().size(), 1u);
  const testing::APICall call = Fetches()[0];
  EXPECT_EQ(call.method, "GET");
  EXPECT_FALSE(call.args.contains("version"));
  EXPECT_EQ(call.session, "tok-1");
  EXPECT_EQ(call.csrf, "csrf-1");
  ASSERT_TRUE(syncer_.keys().has_value());
  EXPECT_EQ(syncer_.keys()->Version, 7);
  EXPECT_EQ(syncer_.keys()->Status.Code, 0);
  EXPECT_FALSE(syncer_.keys()->Mtime.has_value());
  EXPECT_FALSE(syncer_.dirty());
  EXPECT_EQ(StoredVersion(), 7);
  base::Result<DeviceKey> a = syncer_.FindDevice(oxbeam1::DeviceID(kDeviceA));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->Description, "home");
  EXPECT_EQ(a->PPGen, 3);
  EXPECT_EQ(a->ToLKSec().value().EncodeToHex(), kHalfA);
  EXPECT_TRUE(t_.log().Has("| upgrade to version -> 7"));
  EXPECT_TRUE(t_.log().Has("- Syncer.Load(" + kUID.String() + ") -> ok"));
}

TEST_F(SecretSyncerTest, AHeldRecordSendsItsVersion) {
  struct Case {
    const char* name;
    int reply;
    bool stored;  // the reply replaced the record
  };
  for (const Case& c : {Case{"same version", 7, false}, Case{"older", 6, false}, Case{"newer", 8, true}}) {
    SCOPED_TRACE(c.name);
    Store(Record(7));
    SecretSyncer syncer{&t_.g()};
    t_.server().Reply("key/fetch_private", FakeAPIServer::OK(Record(c.reply)));
    const size_t before = Fetches().size();
    ASSERT_FALSE(RunSyncer(syncer, kUID, true, &reader_));
    ASSERT_EQ(Fetches().size(), before + 1);
    EXPECT_EQ(Fetches().back().args.at("version"), "7");
    EXPECT_EQ(syncer.keys()->Version, c.stored ? c.reply : 7);
    EXPECT_EQ(StoredVersion(), c.stored ? c.reply : 7);
    EXPECT_FALSE(syncer.dirty());
  }
  EXPECT_TRUE(t_.log().Has("| not changing synced keys: synced version 7 not newer than existing version 7"));
  EXPECT_TRUE(t_.log().Has("| adding version 7 to fetch_private call"));
}

TEST_F(SecretSyncerTest, ADeviceWithNoLastUseVoidsTheStoredRecord) {
  Store(Record(7, 0));
  t_.server().Reply("key/fetch_private", FakeAPIServer::OK(Record(7)));
  ASSERT_FALSE(Run());
  ASSERT_EQ(Fetches().size(), 1u);
  EXPECT_FALSE(Fetches()[0].args.contains("version"));
  EXPECT_EQ(StoredVersion(), 7);
  EXPECT_EQ(syncer_.keys()->Devices.at(oxbeam1::DeviceID(kDeviceA)).LastUsedTime, 5);
  EXPECT_FALSE(syncer_.dirty());
  EXPECT_TRUE(t_.log().Has("cachedSyncedSecretsOutOfDate noticed a cached device with no last used time"));
}

TEST_F(SecretSyncerTest, LoggedOutOrOfflineRunsUseTheDatabaseAlone) {
  struct Case {
    const char* name;
    bool logged_in;
    int connected;
    const char* logged;
  };
  for (const Case& c : {Case{"logged out", false, 0, "| Won't sync with server since we're not logged in"},
                        Case{"offline", true, 1, "| not connected, won't sync with server"}}) {
    SCOPED_TRACE(c.name);
    Store(Record(7));
    monitor_->answer = c.connected;
    SecretSyncer syncer{&t_.g()};
    ASSERT_FALSE(RunSyncer(syncer, kUID, c.logged_in, &reader_));
    EXPECT_EQ(syncer.keys()->Version, 7);
    EXPECT_TRUE(t_.log().Has(c.logged));
  }
  EXPECT_TRUE(Fetches().empty());
}

TEST_F(SecretSyncerTest, AnEmptyUIDTouchesNothing) {
  class Counting : public SecretSyncer {
   public:
    using SecretSyncer::SecretSyncer;
    void Lock() override {
      ++locks;
      SecretSyncer::Lock();
    }
    int locks = 0;
  } syncer{&t_.g()};
  t_.server().Reply("key/fetch_private", FakeAPIServer::OK(Record(7)));
  base::Error err = RunSyncer(syncer, oxbeam1::UID(), true, &reader_);
  ASSERT_TRUE(base::isType<NotFoundError>(err));
  EXPECT_EQ(err.Message(), "No UID given to syncer");
  EXPECT_EQ(syncer.locks, 0);
  EXPECT_TRUE(Fetches().empty());
  EXPECT_EQ(t_.log().Count("+ Syncer.Load"), 0u);
  ASSERT_FALSE(RunSyncer(syncer, kUID, true, &reader_));
  EXPECT_EQ(syncer.locks, 1);
}

TEST_F(SecretSyncerTest, AFailedStoreStaysDirty) {
  auto db = std::make_unique<FaultyDb>(NewLevelDb(t_.g(), [this] { return t_.dir() + "/faulty.leveldb"; }, [] { return 0; }));
  std::shared_ptr<std::atomic<bool>> fail = db->fail_puts;
  t_.g().SetLocalDb(std::make_unique<JSONLocalDb>(std::move(db)));
  ASSERT_FALSE(t_.g().GetLocalDb()->Open());
  *fail = true;
  t_.server().Reply("key/fetch_private", FakeAPIServer::OK(Record(8)));
  EXPECT_EQ(Run().Message(), "disk full");
  EXPECT_TRUE(syncer_.dirty());
  EXPECT_EQ(syncer_.keys()->Version, 8);
  EXPECT_EQ(StoredVersion(), std::nullopt);
  *fail = false;

  t_.server().Reply("key/fetch_private", FakeAPIServer::OK(Record(8)));
  ASSERT_FALSE(Run());  // holds 8 already: the reply is not newer, but the dirty record is stored
  EXPECT_FALSE(syncer_.dirty());
  EXPECT_EQ(StoredVersion(), 8);
}

TEST_F(SecretSyncerTest, ServerAndDecodingErrorsEndTheRun) {
  struct Case {
    const char* name;
    std::string reply;
  };
  for (const Case& c : {Case{"server error", FakeAPIServer::Status(218, "BAD_SESSION")},
                        Case{"devices not a map", FakeAPIServer::OK(R"("version":1,"devices":"many")")},
                        Case{"version not a number", FakeAPIServer::OK(R"("version":"one")")}}) {
    SCOPED_TRACE(c.name);
    t_.server().Reply("key/fetch_private", c.reply);
    SecretSyncer syncer{&t_.g()};
    base::Error err = RunSyncer(syncer, kUID, true, &reader_);
    EXPECT_TRUE(err);
    EXPECT_FALSE(syncer.keys().has_value());
    EXPECT_EQ(StoredVersion(), std::nullopt);
    EXPECT_TRUE(t_.log().Has("- Syncer.Load(" + kUID.String() + ") -> " + ErrToOk(err))) << t_.AllLogText();
  }
}

TEST_F(SecretSyncerTest, NoServerHalfOrBundleIsLogged) {
  t_.SetVar("OXBEAM_API_DUMP", "1");
  t_.server().Reply("key/fetch_private",
                    FakeAPIServer::OK(Record(7, 5, R"({"k1":{"kid":"k1","key_type":2,"bundle":"QlVORExFLUJZVEVT"}})")));
  ASSERT_FALSE(Run());
  syncer_.DumpPrivateKeys();
  const std::string all = t_.AllLogText();
  EXPECT_NE(all.find("| full reply"), std::string::npos);  // the dump ran
  for (const char* secret : {kHalfA, kHalfB, "QlVORExFLUJZVEVT"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  EXPECT_TRUE(t_.log().Has("Private key: k1"));
  EXPECT_TRUE(t_.log().Has("  -- kid: k1, keytype: 2, bits: 0, algo: 0"));
}

class SyncerQueryTest : public SecretSyncerTest {
 protected:
  void Load(std::string devices) {
    t_.server().Reply("key/fetch_private",
                      FakeAPIServer::OK(base::Format(R"("version":1,"devices":%s)", devices)));
    ASSERT_FALSE(Run());
  }
};

TEST_F(SyncerQueryTest, WithoutKeys) {
  const DeviceTypeSet all = AllDeviceTypes();
  EXPECT_EQ(syncer_.ActiveDevices(nullptr).error().Message(), "no keys");
  EXPECT_EQ(syncer_.ActiveDevices(&all).error().Message(), "no keys");
  EXPECT_EQ(syncer_.HasActiveDevice(&all).error().Message(), "no keys");
  EXPECT_EQ(syncer_.Devices().error().Message(), "no keys");
  EXPECT_FALSE(syncer_.IsDeviceNameTaken("home", &all));
  EXPECT_FALSE(syncer_.HasDevices());
  EXPECT_EQ(syncer_.AllDevices(), nullptr);
  EXPECT_FALSE(syncer_.FindPrivateKey("k1").has_value());
  base::Error err = syncer_.FindDevice(oxbeam1::DeviceID(kDeviceA)).error();
  ASSERT_TRUE(base::isType<DeviceNotFoundError>(err));
  EXPECT_EQ(err.Message(), std::string("SecretSyncer: no device found for ID=") + kDeviceA + " (no device keys loaded)");
  syncer_.DumpPrivateKeys();
  EXPECT_EQ(t_.log().Count("Private key: "), 0u);
}

TEST_F(SyncerQueryTest, ActiveDevicesByType) {
  Load(base::Format(
      R"({"%s":{"type":"desktop","name":"Home-Box","status":1},"%s":{"type":"backup","name":"fair copper","status":1},)"
      R"("00000000000000000000000000000118":{"type":"mobile","name":"phone","status":2}})",
      kDeviceA, kDeviceB));
  const DeviceTypeSet defaults = DefaultDeviceTypes();
  const DeviceTypeSet all = AllDeviceTypes();
  const DeviceTypeSet mobile = {"mobile"};
  struct Case {
    const char* name;
    const DeviceTypeSet* types;
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{"default", &defaults, {kDeviceA}}, Case{"all", &all, {kDeviceA, kDeviceB}},
                        Case{"inactive only", &mobile, {}}}) {
    SCOPED_TRACE(c.name);
    base::Result<DeviceKeyMap> active = syncer_.ActiveDevices(c.types);
    ASSERT_TRUE(active.ok());
    std::vector<std::string> ids;
    for (const auto& [id, d] : *active) ids.push_back(id.String());
    EXPECT_EQ(ids, c.want);
    EXPECT_EQ(syncer_.HasActiveDevice(c.types).value(), !c.want.empty());
  }
  EXPECT_EQ(syncer_.ActiveDevices(nullptr).error().Message(), "need valid includeTypesSet");
  EXPECT_FALSE(syncer_.IsDeviceNameTaken("home-box", nullptr));

  struct Name {
    const char* name;
    const DeviceTypeSet* types;
    bool taken;
  };
  for (const Name& n : {Name{"home-box", &defaults, true}, Name{"HOME BOX", &defaults, true},
                        Name{"home_box", &defaults, true}, Name{"'Home+Box'", &defaults, true},
                        Name{"homebox2", &defaults, false}, Name{"fair copper", &defaults, false},
                        Name{"Fair-Copper", &all, true}, Name{"phone", &all, false}}) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(syncer_.IsDeviceNameTaken(n.name, n.types), n.taken);
  }
  EXPECT_TRUE(syncer_.HasDevices());
  EXPECT_EQ(syncer_.Devices().value().size(), 3u);
  base::Error missing = syncer_.FindDevice(oxbeam1::DeviceID("11111111111111111111111111111118")).error();
  EXPECT_EQ(missing.Message(), "SecretSyncer: no device found for ID=11111111111111111111111111111118");
}

TEST(DeviceKeyTest, Display) {
  struct Case {
    const char* type;
    const char* name;
    const char* want;
  };
  for (const Case& c : {Case{"backup", "fair copper", "Paper Key (fair copper...)"},
                        Case{"backup", "Paper Key (fair...)", "Paper Key (fair...)"},
                        Case{"backup", "", "Paper Key (...)"}, Case{"desktop", "Paper Key", "Paper Key"},
                        Case{"desktop", "fair copper", "fair copper"}, Case{"mobile", "", ""}}) {
    DeviceKey d;
    d.Type = c.type;
    d.Description = c.name;
    EXPECT_EQ(d.Display(), c.want) << c.type << " " << c.name;
  }
}

TEST(DeviceKeyTest, ToLKSec) {
  struct Case {
    std::string hex;
    std::string error;  // empty: parses
  };
  for (const Case& c : {Case{kHalfA, ""}, Case{"zz", "invalid hex byte"},
                        Case{"1111", "Wrong LKSec server length: 2 != 32"}}) {
    DeviceKey d;
    d.LksServerHalf = SecretText(c.hex);
    base::Result<LKSecServerHalf> half = d.ToLKSec();
    if (c.error.empty()) {
      ASSERT_TRUE(half.ok());
      EXPECT_EQ(half->EncodeToHex(), c.hex);
    } else {
      ASSERT_FALSE(half.ok());
      EXPECT_TRUE(half.error().Message().starts_with(c.error)) << half.error().Message();
    }
  }
  EXPECT_EQ(base::Format("%v", SecretText(kHalfA)), "[secret]");
}

class SyncerKeysTest : public SecretSyncerTest {
 protected:
  SyncerKeysTest() { testing::InstallFakeKeyrings(keyrings_); }
  ~SyncerKeysTest() override { testing::UninstallFakeKeyrings(); }

  std::shared_ptr<testing::FakeKeyrings> keyrings_ = std::make_shared<testing::FakeKeyrings>();
};

TEST_F(SyncerKeysTest, ActiveKeysAreTheActiveSibkeysThatDecode) {
  keyrings_->bundles["bundle-sib"] = std::make_shared<testing::FakeSKB>("sib");
  keyrings_->bundles["bundle-sub"] = std::make_shared<testing::FakeSKB>("sub");
  t_.server().Reply("key/fetch_private",
                    FakeAPIServer::OK(R"("version":1,"private_keys":{)"
                                      R"("a":{"kid":"sub","key_type":2,"bundle":"bundle-sub"},)"
                                      R"("b":{"kid":"bad","key_type":2,"bundle":"not base64"},)"
                                      R"("c":{"kid":"sig","key_type":2,"bundle":"signature"},)"
                                      R"("d":{"kid":"sib","key_type":2,"bundle":"bundle-sib"}})"));
  ASSERT_FALSE(Run());
  testing::FakeKeyFamily family;
  family.roles = {{"sub", KeyRole::kSubkey}, {"bad", KeyRole::kSibkey}, {"sig", KeyRole::kSibkey},
                  {"sib", KeyRole::kSibkey}};
  base::Result<std::shared_ptr<SKB>> found = syncer_.FindActiveKey(family);
  ASSERT_TRUE(found.ok());
  ASSERT_NE(*found, nullptr);
  EXPECT_EQ(static_cast<testing::FakeSKB&>(**found).name, "sib");
  std::vector<std::shared_ptr<SKB>> all = syncer_.AllActiveKeys(family);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], *found);

  // Only an encryption subkey stored: nothing.
  family.roles.erase("sib");
  EXPECT_EQ(syncer_.FindActiveKey(family).value(), nullptr);
  EXPECT_TRUE(syncer_.AllActiveKeys(family).empty());

  const ServerPrivateKey sig = *syncer_.FindPrivateKey("c");
  EXPECT_TRUE(base::isType<UnmarshalError>(sig.FindActiveKey(family).error()));
  EXPECT_EQ(sig.FindActiveKey(family).error().Message(), "Bad SKB packet");
  EXPECT_EQ(sig.ToSKB(t_.g()).error().Message(), "invalid packet type: libob::NaclSigInfo");
  EXPECT_EQ(syncer_.FindPrivateKey("b")->ToSKB(t_.g()).error().Message(), "illegal base64 data");
  ServerPrivateKey pgp = *syncer_.FindPrivateKey("d");
  EXPECT_EQ(static_cast<testing::FakeSKB&>(*pgp.ToSKB(t_.g()).value()).name, "sib");
  pgp.KeyType = 3;
  EXPECT_EQ(pgp.ToSKB(t_.g()).error().Message(), "invalid key type for skb conversion: 3");
  family.roles["bad"] = KeyRole::kNone;
  EXPECT_EQ(syncer_.FindPrivateKey("b")->FindActiveKey(family).value(), nullptr);  // not asked to decode
}

TEST_F(SyncerKeysTest, WithoutTheKeyringCodeNoBundleDecodes) {
  testing::UninstallFakeKeyrings();
  ServerPrivateKey key;
  key.Kid = "sib";
  key.KeyType = 2;
  key.Bundle = "not base64!";
  testing::FakeKeyFamily family;
  family.roles["sib"] = KeyRole::kSibkey;
  EXPECT_TRUE(key.FindActiveKey(family).error());
  EXPECT_TRUE(key.ToSKB(t_.g()).error());
}

}  // namespace
}  // namespace libob
