/*
 * Checks how Env resolves its settings, mainly through one table that lists each setting with its
 * sources in order of consultation. ResolutionOrder walks that table and builds a new EnvFixture
 * for each step, so sources set for one step do not reach the next. The remaining tests cover what
 * the table cannot express: how environment texts are parsed, what counts as no answer, how the
 * run mode changes the defaults, and how folders, writers and replaced configs behave. Most
 * expectations go through the fixture's Env, while the parsing test calls the getEnv functions
 * directly.
 */
#include "libob/env/env.h"

#include <gtest/gtest.h>

#include <functional>

#include "libob/env/env_values.h"
#include "libob/env/testing/env_fixture.h"
#include "libob/tables/servers.h"

namespace libob {
namespace {

using testing::EnvFixture;

// One source of a setting: how to set it, and what the getter then answers.
struct Layer {
  // Used in failure messages only: "T" for test parameters, "C" for the command line, "E" with a
  // variable name, "F" with a path in the config file.
  std::string source;
  std::function<void(EnvFixture&)> set;
  // The getter's answer as text. It can differ from what was set: "0x100" in the environment is
  // wanted back as "256".
  std::string want;
};

// One row of the table. Getters of different types are reduced to functions that return text, so a
// single loop can compare them all.
struct Setting {
  std::string name;
  std::function<std::string(Env&)> get;
  // The position in this list is the expectation itself; moving a layer changes what the test
  // demands.
  std::vector<Layer> layers;  // in the order the getter consults them
  // The answer wanted when no layer is set. It may start with the "{product}" placeholder, which
  // the test replaces.
  std::string dflt;
};

// The wanted text is passed separately because it cannot be derived from a function that changes
// the parameters.
Layer Test(std::function<void(TestParameters&)> set, std::string want) {
  return {"T", [set](EnvFixture& f) { set(f.env().Test); }, std::move(want)};
}
// The key is the name under which the fixture's fake command line stores the value, not a real
// option name.
Layer CmdString(std::string key, std::string value) {
  return {"C", [key, value](EnvFixture& f) { f.Cmd().strings[key] = value; }, value};
}
// A false is stored as a present value, so such a layer also checks that an explicit false decides
// and does not fall through to the sources below it.
Layer CmdBool(std::string key, bool value) {
  return {"C", [key, value](EnvFixture& f) { f.Cmd().bools[key] = value; }, value ? "true" : "false"};
}
Layer CmdInt(std::string key, int value) {
  return {"C", [key, value](EnvFixture& f) { f.Cmd().ints[key] = value; }, std::to_string(value)};
}
Layer CmdDuration(std::string key, base::Duration value) {
  return {"C", [key, value](EnvFixture& f) { f.Cmd().durations[key] = value; }, value.String()};
}
// The long form is for texts that are parsed or normalised, such as "2m", which comes back as
// "2m0s". The short form below is for settings that return the text unchanged.
Layer Var(std::string name, std::string value, std::string want) {
  return {"E " + name, [name, value](EnvFixture& f) { f.SetVar(name.c_str(), value.c_str()); }, std::move(want)};
}
Layer Var(const std::string& name, const std::string& value) { return Var(name, value, value); }
// The value is raw JSON, so a string needs its own quotes inside the C++ literal, while numbers
// and booleans stand bare.
Layer File(std::string path, std::string json, std::string want) {
  return {"F " + path, [path, json](EnvFixture& f) { f.SetFile(path, json); }, std::move(want)};
}

std::string Str(bool b) { return b ? "true" : "false"; }

// Defaults below the product folder are written "{product}/...".
std::vector<Setting> Catalogue() {
  // The real folder belongs to a fixture, and none exists yet when the table is built; the
  // placeholder stands in until then.
  const std::string product = "{product}";
  using base::kHour;
  using base::kMinute;
  using base::kSecond;
  // These helpers turn a pointer to a member function into a getter that returns text. S needs a
  // result that converts to std::string, so getters that return a base::Result, such as
  // GetPidFile, have their own lambdas that unwrap it first.
  auto S = [](auto member) { return [member](Env& e) { return std::string((e.*member)()); }; };
  auto B = [](auto member) { return [member](Env& e) { return Str((e.*member)()); }; };
  auto D = [](auto member) { return [member](Env& e) { return (e.*member)().String(); }; };
  auto I = [](auto member) { return [member](Env& e) { return std::to_string((e.*member)()); }; };
  // When adding a row, give neighbouring layers different answers where the type allows it. Only a
  // difference shows which source decided: two layers that both yield "false" would pass in either
  // order.
  return {
      {"config file",
       S(&Env::GetConfigFilename),
       {Test([](TestParameters& t) { t.ConfigFilename = "/t.json"; }, "/t.json"), CmdString("ConfigFilename", "/c.json"),
        Var("OXBEAM_CONFIG_FILE", "/e.json"), File("config_file", "\"/f.json\"", "/f.json")},
       product + "/config.json"},
      {"updater config file",
       S(&Env::GetUpdaterConfigFilename),
       {CmdString("UpdaterConfigFilename", "/c"), Var("OXBEAM_UPDATER_CONFIG_FILE", "/e"),
        File("updater_config_file", "\"/f\"", "/f")},
       product + "/updater.json"},
      {"session file", S(&Env::GetSessionFilename),
       {CmdString("SessionFilename", "/c"), Var("OXBEAM_SESSION_FILE", "/e"), File("session_file", "\"/f\"", "/f")},
       product + "/session.json"},
      {"db", S(&Env::GetDbFilename),
       {CmdString("DbFilename", "/c"), Var("OXBEAM_DB_FILE", "/e"), File("db", "\"/f\"", "/f")},
       product + "/oxbeam.leveldb"},
      {"chat db", S(&Env::GetChatDbFilename),
       {CmdString("ChatDbFilename", "/c"), Var("OXBEAM_CHAT_DB_FILE", "/e"), File("chat_db", "\"/f\"", "/f")},
       product + "/oxbeam.chat.leveldb"},
      {"pvl kit", S(&Env::GetPvlKitFilename),
       {CmdString("PvlKitFilename", "/c"), Var("OXBEAM_PVL_KIT_FILE", "/e"), File("pvl_kit", "\"/f\"", "/f")}, ""},
      {"server", S(&Env::GetServerURI),
       {CmdString("ServerURI", "https://c"), Var("OXBEAM_SERVER_URI", "https://e"),
        File("server", "\"https://f\"", "https://f")},
       ServerLookup().at("prod")},
      {"push server", S(&Env::GetPellumURI),
       {Var("OXBEAM_PUSH_SERVER_URI", "divuzo://e"), File("push.server_uri", "\"divuzo://f\"", "divuzo://f"),
        CmdString("PellumURI", "divuzo://c")},
       PellumServerLookup().at("prod")},
      {"debug", B(&Env::GetDebug),
       {Test([](TestParameters& t) { t.Debug = true; }, "true"), CmdBool("Debug", false), Var("OXBEAM_DEBUG", "1", "true"),
        File("debug", "false", "false")},
       "false"},
      {"standalone", B(&Env::GetStandalone),
       {CmdBool("Standalone", true), Var("OXBEAM_STANDALONE", "no", "false"), File("standalone", "true", "true")},
       "false"},
      {"auto fork", B(&Env::GetAutoFork),
       {CmdBool("AutoFork", true), {"C", [](EnvFixture& f) { f.Cmd().bools["NoAutoFork"] = true; }, "false"},
        Var("OXBEAM_AUTO_FORK", "yes", "true"),
        Var("OXBEAM_NO_AUTO_FORK", "1", "false"), File("auto_fork", "false", "false")},
       "true"},
      {"log format", S(&Env::GetLogFormat),
       {CmdString("LogFormat", "fancy"), Var("OXBEAM_LOG_FORMAT", "plain"), File("log_format", "\"file\"", "file")}, ""},
      {"label", S(&Env::GetLabel), {CmdString("label", "L1"), Var("OXBEAM_LABEL", "L2")}, ""},
      {"api dump", B(&Env::GetAPIDump), {CmdBool("APIDump", false), Var("OXBEAM_API_DUMP", "true", "true")}, "false"},
      {"push disabled", B(&Env::GetPellumDisabled),
       {CmdBool("PellumDisabled", false), Var("OXBEAM_PUSH_DISABLED", "1", "true"), File("push.disabled", "false", "false")},
       "false"},
      {"bg identifier disabled", B(&Env::GetBGIdentifierDisabled),
       {CmdBool("BGIdentifierDisabled", true), Var("OXBEAM_BG_IDENTIFIER_DISABLED", "0", "false"),
        File("bg_identifier.disabled", "true", "true")},
       "true"},
      {"push save interval", D(&Env::GetPellumSaveInterval),
       {Var("OXBEAM_PUSH_SAVE_INTERVAL", "2m", "2m0s"), File("push.save_interval", "\"3s\"", "3s"),
        CmdDuration("PellumSaveInterval", kSecond * 4)},
       "1m0s"},
      {"push ping interval", D(&Env::GetPellumPingInterval),
       {Var("OXBEAM_PUSH_PING_INTERVAL", "1s", "1s"), File("push.ping_interval", "\"2s\"", "2s"),
        CmdDuration("PellumPingInterval", kSecond * 3)},
       "10s"},
      {"push ping timeout", D(&Env::GetPellumPingTimeout),
       {Var("OXBEAM_PUSH_PING_TIMEOUT", "1s", "1s"), File("push.ping_timeout", "\"2s\"", "2s"),
        CmdDuration("PellumPingTimeout", kSecond * 3)},
       "5s"},
      {"chat deliverer interval", D(&Env::GetChatDelivererInterval),
       {Var("OXBEAM_CHAT_DELIVERER_INTERVAL", "1s", "1s"), File("chat.deliverer_interval", "\"2s\"", "2s"),
        CmdDuration("ChatDelivererInterval", kSecond * 3)},
       "30s"},
      {"pid file", [](Env& e) { return *e.GetPidFile(); },
       {CmdString("PidFile", "/c"), Var("OXBEAM_PID_FILE", "/e"), File("pid_file", "\"/f\"", "/f")},
       product + "/oxbeamd.pid"},
      {"email", S(&Env::GetEmail), {Var("OXBEAM_EMAIL", "ann@x.io")}, ""},
      {"service type", S(&Env::GetServiceType), {Var("OXBEAM_SERVICE_TYPE", "launchd")}, ""},
      {"proxy", S(&Env::GetProxy),
       {CmdString("Proxy", "c:1"), Var("https_proxy", "s:2"), Var("http_proxy", "p:3"), File("proxy", "\"f:4\"", "f:4")},
       ""},
      {"gpg", S(&Env::GetGpg),
       {Test([](TestParameters& t) { t.GPG = "/t/gpg"; }, "/t/gpg"), CmdString("Gpg", "/c/gpg"), Var("GPG", "/e/gpg"),
        File("gpg.command", "\"/f/gpg\"", "/f/gpg")},
       ""},
      {"gpg home", S(&Env::GetGpgHome),
       {Test([](TestParameters& t) { t.GPGHome = "/t"; }, "/t"), CmdString("GpgHome", "/c"), Var("GNUPGHOME", "/e"),
        File("gpg.home", "\"/f\"", "/f")},
       product + "/.gnupg"},
      {"pinentry", S(&Env::GetPinentry),
       {CmdString("Pinentry", "/c/pin"), Var("OXBEAM_PINENTRY", "/e/pin"), File("pinentry.path", "\"/f/pin\"", "/f/pin")},
       ""},
      {"no pinentry", B(&Env::GetNoPinentry),
       {{"C", [](EnvFixture& f) { f.Cmd().strings["Pinentry"] = "NONE"; }, "true"},
        Var("OXBEAM_PINENTRY", "n", "true"), File("pinentry.disabled", "true", "true")},
       "false"},
      {"user cache max age", D(&Env::GetUserCacheMaxAge),
       {CmdDuration("UserCacheMaxAge", kSecond), Var("OXBEAM_USER_CACHE_MAX_AGE", "90s", "1m30s"),
        File("cache.maxage.users", "\"1h\"", "1h0m0s")},
       "5m0s"},
      {"api timeout", D(&Env::GetAPITimeout),
       {CmdDuration("APITimeout", kSecond), Var("OXBEAM_API_TIMEOUT", "2s", "2s"), File("timeouts.api", "\"3s\"", "3s")},
       "1m0s"},
      {"scraper timeout", D(&Env::GetScraperTimeout),
       {CmdDuration("ScraperTimeout", kSecond), Var("OXBEAM_SCRAPER_TIMEOUT", "2s", "2s"),
        File("timeouts.scraper", "\"3s\"", "3s")},
       "10s"},
      {"local track max age", D(&Env::GetLocalTrackMaxAge),
       {CmdDuration("LocalTrackMaxAge", kSecond), Var("OXBEAM_LOCAL_TRACK_MAX_AGE", "2s", "2s"),
        File("local_track_max_age", "\"3s\"", "3s")},
       "48h0m0s"},
      {"proof cache size", I(&Env::GetProofCacheSize),
       {CmdInt("ProofCacheSize", 1), Var("OXBEAM_PROOF_CACHE_SIZE", "0x100", "256"),
        File("cache.limits.proofs", "3", "3")},
       "4096"},
      {"proof cache long", D(&Env::GetProofCacheLongDur),
       {Var("OXBEAM_PROOF_CACHE_LONG_DUR", "2s", "2s"), File("cache.long_duration.proofs", "\"3s\"", "3s")}, "48h0m0s"},
      {"proof cache medium", D(&Env::GetProofCacheMediumDur),
       {Var("OXBEAM_PROOF_CACHE_MEDIUM_DUR", "2s", "2s"), File("cache.medium_duration.proofs", "\"3s\"", "3s")},
       "6h0m0s"},
      {"proof cache short", D(&Env::GetProofCacheShortDur),
       {Var("OXBEAM_PROOF_CACHE_SHORT_DUR", "2s", "2s"), File("cache.short_duration.proofs", "\"3s\"", "3s")},
       "30m0s"},
      {"link cache size", I(&Env::GetLinkCacheSize),
       {CmdInt("LinkCacheSize", 1), Var("OXBEAM_LINK_CACHE_SIZE", "010", "8"), File("cache.limits.links", "3", "3")},
       "65536"},
      {"leveldb files", I(&Env::GetLevelDBNumFiles),
       {CmdInt("LevelDBNumFiles", 1), Var("OXBEAM_LEVELDB_NUM_FILES", "2"), File("leveldb.num_files", "3", "3")}, "64"},
      {"link cache clean", D(&Env::GetLinkCacheCleanDur),
       {Var("OXBEAM_LINK_CACHE_CLEAN_DUR", "2s", "2s"), File("cache.clean_duration.links", "\"3s\"", "3s")}, "1m0s"},
      {"run mode", S(&Env::GetRunMode),
       {Test([](TestParameters& t) { t.UseProductionRunMode = true; }, "prod"), CmdString("RunMode", "staging"),
        Var("OXBEAM_RUN_MODE", "devel"), File("run_mode", "\"staging\"", "staging")},
       "prod"},
      {"app type", S(&Env::GetAppType),
       {CmdString("AppType", "desktop"), Var("OXBEAM_APP_TYPE", "mobile"), File("app_type", "\"desktop\"", "desktop")},
       ""},
      {"keyring template", S(&Env::GetSecretKeyringTemplate),
       {CmdString("SecretKeyringTemplate", "/c"), Var("OXBEAM_SECRET_KEYRING_TEMPLATE", "/e"),
        File("secret_keyring", "\"/f\"", "/f")},
       product + "/secretkeys.%u.mpack"},
      {"local rpc debug", S(&Env::GetLocalRPCDebug),
       {CmdString("LocalRPCDebug", "A"), Var("OXBEAM_LOCAL_RPC_DEBUG", "B"), File("local_rpc_debug", "\"C\"", "C")}, ""},
      {"timers", S(&Env::GetTimers),
       {CmdString("Timers", "a"), Var("OXBEAM_TIMERS", "x"), File("timers", "\"r\"", "r")}, ""},
      {"conv source", S(&Env::GetConvSourceType), {Var("OXBEAM_CONV_SOURCE_TYPE", "local")}, "hybrid"},
      {"inbox source", S(&Env::GetInboxSourceType), {Var("OXBEAM_INBOX_SOURCE_TYPE", "remote")}, "hybrid"},
      {"log file", S(&Env::GetLogFile), {CmdString("LogFile", "/c.log"), Var("OXBEAM_LOG_FILE", "/e.log")}, ""},
      {"tor hidden address", S(&Env::GetTorHiddenAddress),
       {CmdString("TorHiddenAddress", "http://c"), Var("OXBEAM_TOR_HIDDEN_ADDRESS", "http://e"),
        File("tor.hidden_address", "\"http://f\"", "http://f")},
       std::string(kTorHiddenAddress)},
      {"tor proxy", S(&Env::GetTorProxy),
       {CmdString("TorProxy", "c:1"), Var("OXBEAM_TOR_PROXY", "e:2"), File("tor.proxy", "\"f:3\"", "f:3")},
       std::string(TorProxy)},
      {"vdebug", S(&Env::GetVDebugSetting),
       {CmdString("VDebugSetting", "vlog1"), Var("OXBEAM_VDEBUG", "vlog2"), File("vdebug", "\"vlog3\"", "vlog3")}, ""},
      {"mount dir", [](Env& e) { return *e.GetMountDir(); },
       {CmdString("MountDir", "K:"), Var("OXBEAM_MOUNTDIR", "L:"), File("mountdir", "\"M:\"", "M:")}, ""},
      {"running in CI", B(&Env::RunningInCI), {Var("OXBEAM_RUN_CI", "true", "true")}, "false"},
      {"socket file", [](Env& e) { return *e.GetSocketBindFile(); },
       {CmdString("SocketFile", "/c.sock"), Var("OXBEAM_SOCKET_FILE", "/e.sock"),
        File("socket_file", "\"/f.sock\"", "/f.sock")},
       product + "/oxbeamd.sock"},
  };
}

// For each setting, every source in turn is the first one set: it decides,
// and with no source set the default does.
TEST(EnvTest, ResolutionOrder) {
  for (const Setting& setting : Catalogue()) {
    // A setting with n layers takes n + 1 passes, and in the last one no layer is set. For the
    // config file, with four layers, pass 2 sets only the environment and the file and wants
    // "/e.json".
    for (size_t first = 0; first <= setting.layers.size(); ++first) {
      // A fixture per pass matters because layers are only ever added; with a shared one the
      // stronger source of the previous pass would still decide.
      EnvFixture f;
      // The weaker layers are set as well, so the pass fails if one of them overrules the layer
      // under test.
      for (size_t i = first; i < setting.layers.size(); ++i) setting.layers[i].set(f);
      std::string want = first < setting.layers.size() ? setting.layers[first].want : setting.dflt;
      // The 9 is the length of "{product}", so "{product}/config.json" becomes the fixture's
      // product folder followed by "/config.json". Change the number together with the
      // placeholder.
      if (want.starts_with("{product}")) want.replace(0, 9, f.ProductFolder());
      const std::string source = first < setting.layers.size() ? setting.layers[first].source : "D";
      EXPECT_EQ(setting.get(f.env()), want) << setting.name << " decided by " << source;
    }
  }
}

TEST(EnvTest, EnvironmentValues) {
  struct BoolCase {
    const char* text;
    std::optional<bool> want;
  };
  // These are not the usual words for a boolean: "false" and "off" read as true, since of the
  // texts listed only "0" and those beginning with n or N read as false. Empty text gives no value
  // at all, which is different from false.
  const BoolCase bools[] = {{"false", true}, {"off", true}, {"1", true}, {"0", false},  {"No", false},
                            {"n", false},    {"never", false}, {"", std::nullopt}, {"yes", true}, {"N", false}};
  for (const BoolCase& c : bools) {
    // The variable is scoped to one turn of the loop, so each case starts without the text of the
    // case before it.
    testing::ScopedEnv var("OXBEAM_DEBUG", c.text);
    EXPECT_EQ(getEnvBool("OXBEAM_DEBUG"), c.want) << c.text;
  }

  struct IntCase {
    const char* text;
    std::optional<int> want;
  };
  // The prefix selects the base, as in C: "0X1f" is 16 + 15 = 31 and "010" is 8. "08" fails
  // because 8 is no octal digit, "0x" has no digits, "1.5" has text left over, and 99999999999
  // does not fit in a 32-bit int. Failures give no value instead of a clamped or partial one.
  const IntCase ints[] = {{"0x100", 256}, {"0X1f", 31}, {"010", 8},   {"-5", -5},   {"+7", 7},
                          {"0", 0},       {"abc", std::nullopt}, {"08", std::nullopt}, {"1.5", std::nullopt},
                          {"99999999999", std::nullopt}, {"0x", std::nullopt}, {"", std::nullopt}};
  for (const IntCase& c : ints) {
    testing::ScopedEnv var("OXBEAM_PROOF_CACHE_SIZE", c.text);
    EXPECT_EQ(getEnvInt("OXBEAM_PROOF_CACHE_SIZE"), c.want) << c.text;
  }

  struct DurationCase {
    const char* text;
    std::optional<base::Duration> want;
  };
  // Units can be combined and fractions are allowed, so "1h30m" and "1.5h" are both 90 minutes. A
  // bare number is refused, except for "0", which is the same in any unit. Negative durations
  // parse, so a caller that needs a positive one has to check.
  const DurationCase durations[] = {
      {"90s", base::kSecond * 90}, {"1h30m", base::kMinute * 90}, {"300ms", base::kMillisecond * 300},
      {"0", base::Duration()},      {"90", std::nullopt},          {"1.5h", base::kMinute * 90},
      {"x", std::nullopt},          {"", std::nullopt},            {"-2s", base::kSecond * -2},
  };
  for (const DurationCase& c : durations) {
    testing::ScopedEnv var("OXBEAM_API_TIMEOUT", c.text);
    EXPECT_EQ(getEnvDuration("OXBEAM_API_TIMEOUT"), c.want) << c.text;
  }

  testing::ScopedEnv path("OXBEAM_MERKLE_KIDS", "a::b");
  // The empty entry between the two colons is kept, so the list has three entries. Dropping it
  // would shift the later ones.
  EXPECT_EQ(getEnvPath("OXBEAM_MERKLE_KIDS"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(EnvTest, UnparsableEnvironmentValuesFallThrough) {
  EnvFixture f;
  f.SetVar("OXBEAM_PROOF_CACHE_SIZE", "abc");
  EXPECT_EQ(f.env().GetProofCacheSize(), 4096);
  // The number lacks a unit, so it does not parse. The variable stays set for the next check,
  // where both the environment and the config file hold bad values and the default has to come
  // through.
  f.SetVar("OXBEAM_USER_CACHE_MAX_AGE", "90");
  EXPECT_EQ(f.env().GetUserCacheMaxAge(), base::kMinute * 5);
  f.SetFile("cache.maxage.users", "\"forever\"");
  EXPECT_EQ(f.env().GetUserCacheMaxAge(), base::kMinute * 5);
  // A bad duration in the config file is also logged, with its path and text, so the user can find
  // the entry that was ignored.
  EXPECT_TRUE(f.g_.log_->Has("invalid time duration in config file: cache.maxage.users => forever"));
  f.SetVar("OXBEAM_DEBUG", "");
  f.SetFile("debug", "true");
  EXPECT_TRUE(f.env().GetDebug());  // an empty variable decides nothing
  // Only "mobile" and "desktop" are accepted from the environment, so this value has to give way
  // to the file below it.
  f.SetVar("OXBEAM_APP_TYPE", "tablet");
  f.SetFile("app_type", "\"desktop\"");
  EXPECT_EQ(f.env().GetAppType(), "desktop");
}

TEST(EnvTest, RunModes) {
  {
    EnvFixture f;
    // Mode names are case-sensitive: the capital S makes the text unknown, and the mode falls back
    // to production, not to staging.
    f.SetVar("OXBEAM_RUN_MODE", "Staging");
    EXPECT_EQ(f.env().GetRunMode(), "prod");
  }
  {
    EnvFixture f;
    // No source names a mode, so the production default is lifted to devel. The second half shows
    // that an explicit staging is left alone.
    f.env().Test.Devel = true;
    EXPECT_EQ(f.env().GetRunMode(), "devel");
    f.SetVar("OXBEAM_RUN_MODE", "staging");
    EXPECT_EQ(f.env().GetRunMode(), "staging");
  }
  {
    EnvFixture f;
    // The pin has to beat both variables set below. The server URI is checked as well as the mode
    // because GetServerURI tests the pin separately.
    f.env().Test.UseProductionRunMode = true;
    f.SetVar("OXBEAM_SERVER_URI", "https://elsewhere");
    f.SetVar("OXBEAM_RUN_MODE", "devel");
    EXPECT_EQ(f.env().GetServerURI(), ServerLookup().at("prod"));
    EXPECT_EQ(f.env().GetRunMode(), "prod");
  }
  {
    // A bad command-line mode is skipped; the next source decides.
    EnvFixture f;
    f.Cmd().strings["RunMode"] = "bogus";
    f.SetFile("run_mode", "\"devel\"");
    EXPECT_EQ(f.env().GetRunMode(), "devel");
  }
}

TEST(EnvTest, DefaultsByRunMode) {
  struct Case {
    const char* mode;
    const char* folder;
    const char* secret_name;
    size_t merkle_keys;
    size_t code_signing_keys;
  };
  // Merkle keys grow from 1 to 3 outside production because the test and staging keys are added.
  // The code signing count stays at 5 in all modes, so this table expects no extra keys from those
  // two lists.
  const Case cases[] = {
      {"prod", "Oxbeam", "oxbeam", 1, 5},
      {"staging", "OxbeamStaging", "oxbeam-staging", 3, 5},
      {"devel", "OxbeamDevel", "oxbeam-devel", 3, 5},
  };
  for (const Case& c : cases) {
    EnvFixture f;
    f.SetVar("OXBEAM_RUN_MODE", c.mode);
    Env& e = f.env();
    EXPECT_EQ(e.GetServerURI(), ServerLookup().at(c.mode));
    EXPECT_EQ(e.GetPellumURI(), PellumServerLookup().at(c.mode));
    EXPECT_EQ(e.GetStoredSecretServiceName(), c.secret_name);
    // The product folder's name depends on the mode, so staging data lands in "OxbeamStaging" and
    // does not mix with production data.
    EXPECT_EQ(e.GetDataDir(), f.dir() + "/" + c.folder);
    EXPECT_EQ(e.GetRuntimeDir(), f.dir() + "/" + c.folder);
    const std::vector<oxbeam1::KID> merkle = e.GetMerkleKIDs();
    // ASSERT stops the test here if the count is wrong; the next check reads merkle[0], which must
    // not happen on an empty list.
    ASSERT_EQ(merkle.size(), c.merkle_keys) << c.mode;
    EXPECT_EQ(merkle[0].String(), MerkleProdKIDs()[0]);  // the production key first
    EXPECT_EQ(e.GetCodeSigningKIDs().size(), c.code_signing_keys);
  }
  EnvFixture f;
  // No run mode is set, so Test.Devel turns production into devel first and then adds the suffix:
  // "oxbeam-devel" becomes "oxbeam-devel-test (ci)".
  f.env().Test.Devel = true;
  f.env().Test.DevelName = "ci";
  EXPECT_EQ(f.env().GetStoredSecretServiceName(), "oxbeam-devel-test (ci)");
}

TEST(EnvTest, KeyLists) {
  EnvFixture f;
  f.SetFile("keys.merkle", "[]");  // an empty list counts as unset
  // The single key is the production default, which shows that the empty list in the file was
  // passed over.
  EXPECT_EQ(f.env().GetMerkleKIDs().size(), 1u);
  f.SetFile("keys.merkle", R"(["k1", "k2"])");
  EXPECT_EQ(f.env().GetMerkleKIDs(), (std::vector<oxbeam1::KID>{oxbeam1::KID("k1"), oxbeam1::KID("k2")}));
  // The file still holds k1 and k2, so the result shows that the environment replaces the list and
  // does not extend it.
  f.SetVar("OXBEAM_MERKLE_KIDS", "x:y");
  EXPECT_EQ(f.env().GetMerkleKIDs(), (std::vector<oxbeam1::KID>{oxbeam1::KID("x"), oxbeam1::KID("y")}));
  // One separator makes two empty entries. The list is not empty, so it wins over the file, and
  // both entries become KIDs without any check.
  f.SetVar("OXBEAM_MERKLE_KIDS", ":");
  EXPECT_EQ(f.env().GetMerkleKIDs(), (std::vector<oxbeam1::KID>{oxbeam1::KID(""), oxbeam1::KID("")}));
  // The fake command line now has the key with no entries. That counts as an answer, unlike the
  // empty list in the file, so neither the environment, the file nor the default keys are used.
  f.Cmd().lists["MerkleKIDs"] = {};
  EXPECT_TRUE(f.env().GetMerkleKIDs().empty());  // a present empty list wins

  f.SetFile("gpg.options", "[]");
  EXPECT_TRUE(f.env().GetGpgOptions().empty());
  // The number in the middle is not a string and is dropped; the rest of the list stays in order.
  f.SetFile("gpg.options", R"(["--a", 3, "--b"])");
  EXPECT_EQ(f.env().GetGpgOptions(), (std::vector<std::string>{"--a", "--b"}));
  f.env().Test.GPGOptions = std::vector<std::string>{"--t"};
  EXPECT_EQ(f.env().GetGpgOptions(), std::vector<std::string>{"--t"});
}

TEST(EnvTest, TorModeAndFeatureFlags) {
  EnvFixture f;
  f.SetFile("tor.mode", "\"strict\"");
  // "none" is a valid mode but counts as unset, so the file's strict mode still decides.
  f.SetVar("OXBEAM_TOR_MODE", "none");
  EXPECT_EQ(f.env().GetTorMode(), TorMode::kStrict);
  f.SetVar("OXBEAM_TOR_MODE", "leaky");
  EXPECT_EQ(f.env().GetTorMode(), TorMode::kLeaky);
  // An unknown mode is skipped as "none" was, and the answer returns to the file's value, not to
  // the earlier "leaky".
  f.SetVar("OXBEAM_TOR_MODE", "bogus");
  EXPECT_EQ(f.env().GetTorMode(), TorMode::kStrict);

  EXPECT_TRUE(f.env().GetFeatureFlags().Empty());
  f.SetFile("features", "\"admin,beta\"");
  EXPECT_TRUE(f.env().GetFeatureFlags().Admin());
  // The environment's set replaces the file's "admin,beta" completely, so the result holds gamma
  // alone.
  f.SetVar("OXBEAM_FEATURES", "gamma");
  EXPECT_EQ(f.env().GetFeatureFlags().flags(), std::vector<Feature>{"gamma"});
}

TEST(EnvTest, FoldersAndFiles) {
  EnvFixture f;
  Env& e = f.env();
  const std::string product = f.ProductFolder();
  // All of these folders are expected to be the same product folder, so files from different
  // categories need different names to live side by side.
  for (const std::string& dir : {e.GetHome(), e.GetConfigDir(), e.GetCacheDir(), e.GetDataDir(), e.GetLogDir()}) {
    EXPECT_EQ(dir, product);
  }
  EXPECT_EQ(*e.GetServiceSpawnDir(), product);
  // No sandbox folder exists in this fixture, and the two socket checks below depend on that.
  EXPECT_EQ(e.GetSandboxCacheDir(), "");
  EXPECT_EQ(e.GetServiceInfoPath(), product + "/oxbeamd.info");
  EXPECT_EQ(e.GetTARNInfoPath(), product + "/tarn.info");
  EXPECT_EQ(e.GetDefaultLogFile(), product + "/oxbeam.service.log");
  // Without a sandbox cache folder the bind file and the one dial file agree.
  EXPECT_EQ(*e.GetSocketBindFile(), product + "/oxbeamd.sock");
  EXPECT_EQ(*e.GetSocketDialFiles(), std::vector<std::string>{product + "/oxbeamd.sock"});

  // The test override is used exactly as given, without a product folder added below it.
  e.Test.RuntimeDir = "/run/t";
  EXPECT_EQ(e.GetTARNInfoPath(), "/run/t/tarn.info");
  EXPECT_EQ(e.GetDataDir(), product);  // only the runtime folder moves

  // The home override names the folder that holds the product folder.
  f.SetFile("home", "\"/profiles/ann\"");
  // The file names the parent folder, so "/profiles/ann" leads to "/profiles/ann/Oxbeam". The
  // overrides that follow are stacked without clearing the earlier ones: the command line has to
  // beat the file, and the test parameter has to beat both.
  EXPECT_EQ(e.GetDataDir(), "/profiles/ann/Oxbeam");
  f.Cmd().strings["Home"] = "/cmd";
  EXPECT_EQ(e.GetConfigDir(), "/cmd/Oxbeam");
  e.Test.Home = "/test";
  EXPECT_EQ(e.GetCacheDir(), "/test/Oxbeam");
}

TEST(EnvTest, DerivedAndReadThrough) {
  EnvFixture f;
  Env& e = f.env();
  EXPECT_TRUE(e.GetDoLogForward());
  // Log forwarding is on while the local RPC debug setting is empty, so any text in this variable
  // turns it off.
  f.SetVar("OXBEAM_LOCAL_RPC_DEBUG", "A");
  EXPECT_FALSE(e.GetDoLogForward());
  EXPECT_TRUE(e.GetUpgradePerUserKey());
  e.Test.DisableUpgradePerUserKey = true;
  EXPECT_FALSE(e.GetUpgradePerUserKey());
  EXPECT_EQ(*e.GetUpdateDefaultInstructions(), "");
  // The fixture has no updater config here, so a default ID that does not exist is expected, not a
  // failure.
  EXPECT_FALSE(e.GetInstallID().Exists());

  f.SetVar("OXBEAM_EMAIL", "ann@x.io");
  // No username has been configured, so the email is used.
  EXPECT_EQ(e.GetEmailOrUsername(), "ann@x.io");
  EXPECT_FALSE(e.IsAdmin());
  f.SetFile("is_admin", "true");
  EXPECT_TRUE(e.IsAdmin());
  EXPECT_EQ(e.GetStoredSecretAccessGroup(), std::string(kSecurityAccessGroup));
  EXPECT_EQ(e.GetBundledCA("api.oxbeam.io"), BundledCAs().at("api.oxbeam.io"));
  // The host is a key inside the JSON object, so the dots in it do not form a config path. The
  // file's certificate now beats the built-in one for this host.
  f.SetFile("bundled_ca", R"({"api.oxbeam.io": "PEM"})");
  EXPECT_EQ(e.GetBundledCA("api.oxbeam.io"), "PEM");
  // This host is in neither the file nor the built-in table, so the answer is empty; the
  // certificate of the other host is not borrowed.
  EXPECT_EQ(e.GetBundledCA("api-staging.oxbeam.io"), "");
}

TEST(EnvTest, WritersNeedAFile) {
  EnvFixture f;
  EXPECT_EQ(f.env().SetUpdatePreferenceAuto(true).Message(), "Can't write; no ConfigWriter available");
  // Creating the config file is what supplies a writer; the return value is not needed.
  f.File();
  // A base::Error tests true when it holds a failure, so EXPECT_FALSE means that the write
  // succeeded. The value is then read back through the same Env without a reload.
  EXPECT_FALSE(f.env().SetUpdatePreferenceAuto(true));
  EXPECT_EQ(f.env().GetUpdatePreferenceAuto(), true);
  EXPECT_FALSE(f.env().SetUpdateLastChecked(1234));
  EXPECT_EQ(f.env().GetUpdateLastChecked(), 1234);
}

TEST(EnvTest, ReplacedSourcesAnswerAtTheNextCall) {
  EnvFixture f;
  EXPECT_EQ(f.env().GetProofCacheSize(), 4096);
  f.SetFile("cache.limits.proofs", "7");
  EXPECT_EQ(f.env().GetProofCacheSize(), 7);
  // Both the reader and the writer are taken away. The getters call through config() without a
  // null check, so config() must still hand out something usable, and the return to 4096 shows
  // that the 7 was not cached.
  f.env().SetConfig(nullptr, nullptr);
  EXPECT_EQ(f.env().GetProofCacheSize(), 4096);
}

}  // namespace
}  // namespace libob
