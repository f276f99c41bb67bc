/*
 * Exercises the JSON configuration file through temporary files, checking typed reads, saved text,
 * transactions and the handling of users. The fixture's Load builds a fresh object on one shared
 * path, so a test can change one object and then load a second to see what reached the disk. Each
 * test gets its own fixture, and with it its own folder and log context. The last test reads the
 * separate updater file and builds its objects directly.
 */
#include "libob/env/config_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "libob/env/updater_config.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/util/testing/fake_log_context.h"
#include "libob/util/testing/temp_dir.h"

namespace libob {
namespace {

using testing::FakeLogContext;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// These IDs are 32 hex digits, which is the 16 bytes that the "Bad UID" message asks for. The two
// UIDs differ so that a lookup by UID can tell the entries apart.
const char kUID[] = "0123456789abcdef0123456789abcd19";
const char kOtherUID[] = "fedcba9876543210fedcba9876543200";
const char kDevice[] = "00112233445566778899aabbccddee18";

class ConfigFileTest : public ::testing::Test {
 protected:
  // A configuration file loaded from `json` (none written when empty).
  std::unique_ptr<JSONConfigFile> Load(std::string_view json = "") {
    // Without text the file stays as an earlier step left it, which is how Load() rereads what
    // another object saved. A test that needs an empty configuration passes "{}" instead.
    if (!json.empty()) WriteFile(path_, json);
    auto f = std::make_unique<JSONConfigFile>(g_, path_);
    // The callback returns at once, so no test spends real time in the pause around renames.
    f->file().SetRenamePause([](base::Duration) {});
    // A base::Error tests true when it holds a failure, so EXPECT_FALSE or ASSERT_FALSE on one
    // means success throughout these tests.
    EXPECT_FALSE(f->Load(false));
    return f;
  }
  std::filesystem::file_time_type Stamp() { return std::filesystem::last_write_time(path_); }

  // path_ is built from dir_ and members are initialized in declaration order, so dir_ has to stay
  // above it.
  TempDir dir_;
  std::string path_ = dir_ / "config.json";
  FakeLogContext g_;
};

// One document mixes good, mistyped, null and absent values. For the optional getters the last
// three all read as "no value", which lets a caller move on to its next source.
TEST_F(ConfigFileTest, TypedReads) {
  auto f = Load(R"({
    "server": "https://s", "debug": "yes", "standalone": true, "auto_fork": null,
    "leveldb": {"num_files": 100}, "cache": {"limits": {"proofs": 1.5, "links": "7"}},
    "push": {"ping_interval": "2s", "save_interval": "soon", "server_uri": 5},
    "updates": {"last_checked": "1500", "snooze": "abc", "auto": false},
    "gpg": {"options": ["--a", 1]}, "keys": {"merkle": ["k1", 2], "codesigning": []},
    "bundled_ca": {"api.oxbeam.io": "PEM"}, "tor": {"mode": "leaky"}, "features": "admin",
    "list": [10, 20], "nothing": null
  })");
  EXPECT_EQ(f->GetServerURI(), "https://s");
  EXPECT_EQ(f->GetTopLevelBool("debug"), false);  // present, of another type
  EXPECT_EQ(f->GetStandalone(), true);
  EXPECT_EQ(f->GetAutoFork(), std::nullopt);
  EXPECT_EQ(f->GetLevelDBNumFiles(), 100);
  EXPECT_EQ(f->GetProofCacheSize(), std::nullopt);  // not a JSON integer
  EXPECT_EQ(f->GetLinkCacheSize(), std::nullopt);
  EXPECT_EQ(f->GetPellumPingInterval(), base::kSecond * 2);
  // "soon" does not parse as a duration. The getter gives no value, and the log line checked next
  // names both the path and the text.
  EXPECT_EQ(f->GetPellumSaveInterval(), std::nullopt);
  EXPECT_TRUE(g_.log_->Has("invalid time duration in config file: push.save_interval => soon"));
  // This getter returns a plain string, so the number 5 shows up as the empty string.
  EXPECT_EQ(f->GetPellumURI(), "");
  // Times are kept as decimal text: "1500" reads as 1500, while "abc" reads as 0, the same as a
  // time that was cleared.
  EXPECT_EQ(f->GetUpdateLastChecked(), 1500);
  EXPECT_EQ(f->GetUpdatePreferenceSnoozeUntil(), 0);
  EXPECT_EQ(f->GetUpdatePreferenceAuto(), false);
  // The options list drops the element that is not a string and keeps the rest. The key lists
  // below are stricter, and one bad element rejects the whole list.
  EXPECT_EQ(f->GetGpgOptions(), std::vector<std::string>{"--a"});
  EXPECT_EQ(f->GetMerkleKIDs(), std::nullopt);       // an element that is not a string
  EXPECT_EQ(f->GetCodeSigningKIDs(), std::nullopt);  // empty
  EXPECT_EQ(f->GetBundledCA("api.oxbeam.io"), "PEM");
  EXPECT_TRUE(g_.log_->Has("Read bundled CA for api.oxbeam.io"));
  EXPECT_EQ(*f->GetTorMode(), TorMode::kLeaky);
  EXPECT_TRUE(f->GetFeatureFlags()->Admin());
  // A numeric step indexes an array from zero, so "list.1" is the second element, 20.
  EXPECT_EQ(f->GetIntAtPath("list.1"), 20);
  EXPECT_TRUE(f->GetNullAtPath("nothing"));
  // Only a null that is present counts. A missing key answers false, so setting null on it still
  // writes one.
  EXPECT_FALSE(f->GetNullAtPath("missing"));
  EXPECT_FALSE(f->GetNullAtPath("server"));
  EXPECT_TRUE(f->GetInterfaceAtPath("leveldb").ok());
  EXPECT_FALSE(f->GetInterfaceAtPath("leveldb.missing").ok());
  EXPECT_EQ(f->GetSecurityAccessGroupOverride(), std::nullopt);
  EXPECT_EQ(f->GetUpgradePerUserKey(), std::nullopt);
  EXPECT_FALSE(f->IsAdmin().has_value());
}

TEST_F(ConfigFileTest, TopLevelStringsAreTraced) {
  auto f = Load(R"({"home": "/h"})");
  // The trace is written at level 1, so the level has to be raised before the read that should
  // produce it.
  g_.vdl_.Configure("vlog1");
  EXPECT_EQ(f->GetHome(), "/h");
  EXPECT_TRUE(g_.log_->Has("{VDL:1} Config: mapping \"home\" -> \"/h\""));
}

TEST_F(ConfigFileTest, RunModeCheck) {
  // A known mode passes, and so does a value that is absent or not a string. Only an unknown
  // string fails, and upper-case "PROD" is one.
  EXPECT_FALSE(Load(R"({"run_mode": "staging"})")->Check());
  EXPECT_FALSE(Load(R"({"run_mode": 3})")->Check());
  EXPECT_FALSE(Load("{}")->Check());
  base::Error err = Load(R"({"run_mode": "PROD"})")->Check();
  EXPECT_EQ(err.Message(), "unknown run mode: 'PROD'");
}

TEST_F(ConfigFileTest, ProxyCACerts) {
  // The string form holds several paths separated by ':', so this value yields two entries.
  EXPECT_EQ(*Load(R"({"proxy_ca_certs": "/a.pem:/b.pem"})")->GetProxyCACerts(),
            (std::vector<std::string>{"/a.pem", "/b.pem"}));
  EXPECT_TRUE(Load("{}")->GetProxyCACerts()->empty());
  base::Result<std::vector<std::string>> bad = Load(R"({"proxy_ca_certs": ["/a.pem", 3]})")->GetProxyCACerts();
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(base::isType<ConfigError>(bad.error()));
  EXPECT_NE(bad.error().Message().find("Error reading proxy CA file @ index 1: "), std::string::npos);
  // The result carries a value beside its error: the entry at index 0 was read before the 3 at
  // index 1 failed, and it is kept.
  EXPECT_EQ(*bad, std::vector<std::string>{"/a.pem"});
  base::Result<std::vector<std::string>> odd = Load(R"({"proxy_ca_certs": 5})")->GetProxyCACerts();
  EXPECT_NE(odd.error().Message().find("Can't read Proxy CA certs: "), std::string::npos);
}

TEST_F(ConfigFileTest, WritesSaveOnlyChanges) {
  auto f = Load(R"({"updates": {"auto": true}})");
  const auto before = Stamp();
  // The stamp is moved back an hour so that a rewrite shows even where file times are coarse. It
  // is then read back, because the file system may round the time it was given.
  std::filesystem::last_write_time(path_, before - std::chrono::hours(1));
  const auto old = Stamp();
  ASSERT_FALSE(f->SetUpdatePreferenceAuto(true));
  EXPECT_EQ(Stamp(), old);  // the same value: no rewrite

  // The file has no "leveldb" object yet, so the write has to create the parent as well as the
  // key.
  ASSERT_FALSE(f->SetIntAtPath("leveldb.num_files", 9));
  EXPECT_NE(ReadFile(path_).find("\"num_files\": 9"), std::string::npos);
  EXPECT_EQ(f->GetLevelDBNumFiles(), 9);
  // 2 to the power 40 does not fit in 32 bits, so this value needs the 64-bit setter.
  ASSERT_FALSE(f->SetInt64AtPath("big", 1LL << 40));
  ASSERT_FALSE(f->SetStringAtPath("a.0", "x"));  // a number makes an array
  EXPECT_EQ(*f->GetStringAtPath("a.0"), "x");

  // A zero time is stored as null rather than as "0", and it reads back as 0.
  ASSERT_FALSE(f->SetUpdateLastChecked(0));
  EXPECT_TRUE(f->GetNullAtPath("updates.last_checked"));
  EXPECT_EQ(f->GetUpdateLastChecked(), 0);
  ASSERT_FALSE(f->SetUpdatePreferenceSnoozeUntil(1700000000000));
  EXPECT_EQ(f->GetUpdatePreferenceSnoozeUntil(), 1700000000000);
  EXPECT_EQ(*f->GetStringAtPath("updates.snooze"), "1700000000000");

  f->DeleteAtPath("missing.parent.key");  // nothing deleted, saved all the same
  // Deleting an array element leaves null in its slot, so the path "a.0" still resolves
  // afterwards.
  f->DeleteAtPath("a.0");
  EXPECT_TRUE(f->GetNullAtPath("a.0"));
  auto reloaded = Load();
  EXPECT_EQ(reloaded->GetLevelDBNumFiles(), 9);
  EXPECT_EQ(reloaded->GetUpdatePreferenceSnoozeUntil(), 1700000000000);
  f->Reset();
  EXPECT_EQ(ReadFile(path_), "{}");
}

TEST_F(ConfigFileTest, TransactionsSpanSeveralWrites) {
  auto f = Load("{}");
  // While the transaction is open the setters succeed but the file keeps its old text. Commit then
  // writes both changes at once.
  base::Result<std::shared_ptr<ConfigWriterTransacter>> tx = f->BeginTransaction();
  ASSERT_TRUE(tx.ok());
  ASSERT_FALSE(f->SetStringAtPath("x", "1"));
  ASSERT_FALSE(f->SetStringAtPath("y", "2"));
  EXPECT_EQ(ReadFile(path_), "{}");
  ASSERT_FALSE((*tx)->Commit());
  EXPECT_EQ(Load()->GetStringAtPath("y"), "2");
}

TEST_F(ConfigFileTest, FailedSaveKeepsTheChangeInMemory) {
  auto f = Load("{}");
  // A directory with something inside takes the place of the file, so the save cannot put its new
  // file there.
  std::filesystem::remove(path_);
  std::filesystem::create_directories(path_ + "/blocker");
  EXPECT_TRUE(f->SetStringAtPath("x", "1"));
  // The setter changes the document before it saves and does not roll back, so the new value stays
  // readable after the failure.
  EXPECT_EQ(f->GetStringAtPath("x"), "1");
}

// `current` and `device` are pasted in as raw JSON, so a caller passes either null or a string
// with its own quotes. The second entry has the key "bob" but the name "Bob", to show that names
// are normalized on reading.
std::string Users(std::string_view current, std::string_view device = "null") {
  return base::Format(R"({"current_user": %s, "users": {
      "ann": {"id": "%s", "name": "ann", "salt": "0a0b", "device": %s},
      "bob": {"id": "%s", "name": "Bob", "salt": "", "device": null}}})",
                      current, kUID, device, kOtherUID);
}

TEST_F(ConfigFileTest, CurrentUser) {
  auto f = Load(Users("\"Ann\"", base::Format("\"%s\"", kDevice)));
  EXPECT_EQ(f->GetUsername().String(), "ann");  // mixed case finds the lower-case entry
  EXPECT_EQ(f->GetUID().String(), kUID);
  EXPECT_EQ(f->GetSalt(), (base::Bytes{0x0a, 0x0b}));
  EXPECT_EQ(f->GetDeviceID().String(), kDevice);
  EXPECT_EQ(f->GetDeviceIDForUsername(NewNormalizedUsername("bob")), oxbeam1::DeviceID());  // device null
  EXPECT_EQ(f->GetDeviceIDForUID(oxbeam1::UID(kUID)).String(), kDevice);
  EXPECT_EQ(f->GetDeviceIDForUID(oxbeam1::UID("00000000000000000000000000000000")), oxbeam1::DeviceID());
  base::Result<std::optional<UserConfig>> bob = f->GetUserConfigForUID(oxbeam1::UID(kOtherUID));
  ASSERT_TRUE(bob.ok() && bob->has_value());
  EXPECT_EQ((*bob)->GetUsername().String(), "bob");

  base::Result<AllUsernames> all = f->GetAllUsernames();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->current.String(), "ann");
  // "ann" equals the stored "Ann" only after normalizing, so it is listed too.
  EXPECT_EQ(all->others.size(), 2u);
  // Here the stored text is already in normalized form, so the current user is left out and only
  // "bob" is listed.
  auto exact = Load(Users("\"ann\""));
  EXPECT_EQ(exact->GetAllUsernames()->others, std::vector<NormalizedUsername>{NewNormalizedUsername("bob")});
}

TEST_F(ConfigFileTest, MissingUsers) {
  auto none = Load("{}");
  base::Result<std::optional<UserConfig>> r = none->GetUserConfig();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("no such key: current_user"), std::string::npos) << r.error().Message();
  EXPECT_TRUE(none->GetUsername().IsNil());
  EXPECT_EQ(none->GetAllUsernames()->others.size(), 0u);

  // The current user has no entry under "users". The import then fails on the empty ID, which is
  // why the error speaks of a UID and not of a missing user.
  auto absent = Load(Users("\"carol\""));
  r = absent->GetUserConfig();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "Bad UID ''; must be 16 bytes long");

  // A null pointer is a different case from an absent entry: it succeeds and holds no value.
  base::Result<std::optional<UserConfig>> no_value = ImportUserConfigFromJSONWrapper(nullptr);
  EXPECT_TRUE(no_value.ok());
  EXPECT_FALSE(no_value->has_value());
}

TEST_F(ConfigFileTest, SetUserConfigAndDevice) {
  auto f = Load("{}");
  // The device belongs to the current user's entry, so without a current user there is nothing to
  // attach it to.
  EXPECT_TRUE(f->SetDeviceID(oxbeam1::DeviceID(kDevice)));  // no current user
  // "Ann" is normalized to "ann" before it becomes a key. The empty device ID is saved as null and
  // the salt bytes 1, 2 as the hex text "0102".
  const UserConfig ann = NewUserConfig(*oxbeam1::UIDFromString(kUID), NewNormalizedUsername("Ann"),
                                       base::Bytes{1, 2}, oxbeam1::DeviceID());
  ASSERT_FALSE(f->SetUserConfig(ann, false));
  EXPECT_EQ(f->GetUsername().String(), "ann");
  const std::string text = ReadFile(path_);
  EXPECT_NE(text.find("\"current_user\": \"ann\""), std::string::npos);
  EXPECT_NE(text.find("\"device\": null"), std::string::npos);
  EXPECT_NE(text.find("\"salt\": \"0102\""), std::string::npos);

  ASSERT_FALSE(f->SetDeviceID(oxbeam1::DeviceID(kDevice)));
  EXPECT_EQ(Load()->GetDeviceID().String(), kDevice);

  // Setting no user removes only "current_user". The entry under "users" stays, so the lookup by
  // name still finds it.
  ASSERT_FALSE(f->SetUserConfig(std::nullopt, false));
  EXPECT_FALSE(f->GetUserConfig().ok());
  EXPECT_TRUE(f->GetUserConfigForUsername(NewNormalizedUsername("ann"))->has_value());
}

TEST_F(ConfigFileTest, SwitchUser) {
  auto f = Load(Users("\"Ann\""));
  ASSERT_FALSE(f->SwitchUser(NewNormalizedUsername("ann")));  // "Ann" != "ann": rewritten
  EXPECT_NE(ReadFile(path_).find("\"current_user\": \"ann\""), std::string::npos);
  ASSERT_FALSE(f->SwitchUser(NewNormalizedUsername("ann")));
  EXPECT_TRUE(g_.log_->Has("| Already configured as user=ann"));

  ASSERT_FALSE(f->SwitchUser(NewNormalizedUsername("bob")));
  EXPECT_EQ(f->GetUsername().String(), "bob");

  // An unknown name gives an error and still changes the file: "bob" is no longer current, and the
  // null is saved.
  base::Error err = f->SwitchUser(NewNormalizedUsername("carol"));
  ASSERT_TRUE(base::isType<UserNotFoundError>(err));
  EXPECT_EQ(err.Message(), "User wasn't found (carol)");
  EXPECT_TRUE(Load()->GetNullAtPath("current_user"));
}

TEST_F(ConfigFileTest, NukeUser) {
  auto f = Load(Users("\"ann\""));
  ASSERT_FALSE(f->NukeUser(NormalizedUsername()));  // the empty name: the current user
  auto after = Load();
  EXPECT_TRUE(after->GetUserConfigForUsername(NewNormalizedUsername("bob"))->has_value());
  EXPECT_EQ(after->GetUserConfigForUsername(NewNormalizedUsername("ann")).error().Message(),
            "Bad UID ''; must be 16 bytes long");
  EXPECT_TRUE(after->GetStringAtPath("current_user") == std::nullopt);
  EXPECT_EQ(after->GetAllUsernames()->others, std::vector<NormalizedUsername>{NewNormalizedUsername("bob")});

  // By now no user is current, so this call removes only the entry.
  ASSERT_FALSE(f->NukeUser(NewNormalizedUsername("bob")));
  EXPECT_TRUE(Load()->GetAllUsernames()->others.empty());
}

TEST_F(ConfigFileTest, RepairTimes) {
  auto f = Load("{}");
  // Without a name there is no path to read, which is an error. A valid name whose time was never
  // set gives the zero time instead.
  EXPECT_TRUE(base::isType<NoUserConfigError>(f->GetBug3964RepairTime(NormalizedUsername()).error()));
  const NormalizedUsername ann = NewNormalizedUsername("ann");
  EXPECT_TRUE(f->GetBug3964RepairTime(ann)->IsZero());
  const base::Time t = base::Time::FromUnixMilli(1700000000123);
  ASSERT_FALSE(f->SetBug3964RepairTime(ann, t));
  EXPECT_EQ(*f->GetStringAtPath("maintenance.ann.bug_3964_repair_time"), "1700000000123");
  EXPECT_EQ(*f->GetBug3964RepairTime(ann), t);
  ASSERT_FALSE(f->SetBug3964RepairTime(ann, base::Time()));
  EXPECT_TRUE(f->GetBug3964RepairTime(ann)->IsZero());
  // Unreadable text is an error here, unlike the snooze time, which falls back to 0.
  ASSERT_FALSE(f->SetStringAtPath("maintenance.ann.bug_3964_repair_time", "soon"));
  EXPECT_FALSE(f->GetBug3964RepairTime(ann).ok());
}

// A user name is one step of the repair time's path: a name that could step
// elsewhere is refused before any path is built.
TEST_F(ConfigFileTest, RepairTimesOnlyForValidUserNames) {
  auto f = Load(R"({"maintenance": {"a": {"b": {"bug_3964_repair_time": "1700000000123"}}}, "x": "kept"})");
  // The document is compared as a whole, so a stray write at any path would show.
  const std::string before = *f->file().GetWrapper().Marshal();
  // "a.b" would reach the nested entry in the document above if its dot were taken as a path
  // separator. The last name needs an explicit length, since a plain literal would end at its zero
  // byte.
  const std::vector<std::string> names = {"a.b", "a.b.bug_3964_repair_time", "../x", "a/b", ".", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const NormalizedUsername odd = NewNormalizedUsername(name);
    base::Error set = f->SetBug3964RepairTime(odd, base::Time::FromUnixMilli(1));
    base::Result<base::Time> got = f->GetBug3964RepairTime(odd);
    for (const base::Error& err : {set, got.error()}) {
      ASSERT_TRUE(base::isType<BadUsernameError>(err)) << err.Message();
    }
  }
  EXPECT_EQ(*f->file().GetWrapper().Marshal(), before);
}

TEST_F(ConfigFileTest, UpdaterFile) {
  JSONUpdaterConfigFile missing(g_, dir_ / "updater.json");
  // A file that does not exist loads without an error and simply has no install ID. A number in
  // its place, as in the last case, counts as no ID too.
  ASSERT_FALSE(missing.Load(false));
  EXPECT_FALSE(missing.GetInstallID().Exists());
  WriteFile(dir_ / "updater.json", R"({"installId": "abc"})");
  JSONUpdaterConfigFile present(g_, dir_ / "updater.json");
  ASSERT_FALSE(present.Load(false));
  EXPECT_EQ(present.GetInstallID().String(), "abc");
  WriteFile(dir_ / "other.json", R"({"installId": 5})");
  JSONUpdaterConfigFile odd(g_, dir_ / "other.json");
  ASSERT_FALSE(odd.Load(false));
  EXPECT_FALSE(odd.GetInstallID().Exists());
}

}  // namespace
}  // namespace libob
