// An Env over a command line, a configuration file and environment variables
// that a test sets, with every catalogue variable cleared and the per-user
// folders under a folder of the test's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libob/env/config_file.h"
#include "libob/env/env.h"
#include "libob/env/testing/fake_command_line.h"
#include "libob/util/testing/fake_log_context.h"
#include "libob/util/testing/temp_dir.h"

namespace libob::testing {

// The constructor unsets these one by one. A variable that Env reads but that is missing here
// would keep the value of the machine running the test, so a new setting needs its name added.
// Names without the OXBEAM prefix, such as GNUPGHOME, matter just as much.
inline const char* const kCatalogueVariables[] = {
    "OXBEAM_SERVER_URI", "OXBEAM_CONFIG_FILE", "OXBEAM_UPDATER_CONFIG_FILE", "OXBEAM_SESSION_FILE",
    "OXBEAM_DB_FILE", "OXBEAM_CHAT_DB_FILE", "OXBEAM_PVL_KIT_FILE", "OXBEAM_DEBUG", "OXBEAM_AUTO_FORK",
    "OXBEAM_NO_AUTO_FORK", "OXBEAM_STANDALONE", "OXBEAM_LOG_FORMAT", "OXBEAM_LABEL", "OXBEAM_SERVICE_TYPE",
    "OXBEAM_API_DUMP", "OXBEAM_SOCKET_FILE", "OXBEAM_PUSH_SERVER_URI", "OXBEAM_PUSH_SAVE_INTERVAL",
    "OXBEAM_PUSH_DISABLED", "OXBEAM_BG_IDENTIFIER_DISABLED", "OXBEAM_PUSH_PING_INTERVAL",
    "OXBEAM_PUSH_PING_TIMEOUT", "OXBEAM_CHAT_DELIVERER_INTERVAL", "OXBEAM_PID_FILE", "OXBEAM_EMAIL",
    "https_proxy", "http_proxy", "GNUPGHOME", "OXBEAM_PINENTRY", "OXBEAM_USER_CACHE_MAX_AGE",
    "OXBEAM_API_TIMEOUT", "OXBEAM_SCRAPER_TIMEOUT", "OXBEAM_LOCAL_TRACK_MAX_AGE", "OXBEAM_PROOF_CACHE_SIZE",
    "OXBEAM_PROOF_CACHE_LONG_DUR", "OXBEAM_PROOF_CACHE_MEDIUM_DUR", "OXBEAM_PROOF_CACHE_SHORT_DUR",
    "OXBEAM_LINK_CACHE_SIZE", "OXBEAM_LEVELDB_NUM_FILES", "OXBEAM_LINK_CACHE_CLEAN_DUR", "OXBEAM_RUN_MODE",
    "OXBEAM_APP_TYPE", "OXBEAM_FEATURES", "OXBEAM_MERKLE_KIDS", "OXBEAM_CODE_SIGNING_KIDS", "GPG",
    "OXBEAM_SECRET_KEYRING_TEMPLATE", "OXBEAM_LOCAL_RPC_DEBUG", "OXBEAM_TIMERS", "OXBEAM_CONV_SOURCE_TYPE",
    "OXBEAM_INBOX_SOURCE_TYPE", "OXBEAM_LOG_FILE", "OXBEAM_TOR_MODE", "OXBEAM_TOR_HIDDEN_ADDRESS",
    "OXBEAM_TOR_PROXY", "OXBEAM_VDEBUG", "OXBEAM_MOUNTDIR", "OXBEAM_RUN_CI",
};

class EnvFixture {
 public:
  // data_ can use dir_ only because dir_ is declared before it. The variables are cleared before
  // NewEnv runs, so that construction cannot pick up a value from outside.
  EnvFixture() : data_("XDG_DATA_HOME", dir_.path().c_str()) {
    for (const char* name : kCatalogueVariables) vars_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    env_ = NewEnv(nullptr, nullptr, g_.log_);
  }

  Env& env() { return *env_; }
  // The folder that every Win32 folder is in run mode "prod".
  std::string ProductFolder() const { return dir_.path() + "/Oxbeam"; }
  const std::string& dir() const { return dir_.path(); }

  // The guard is kept in vars_, so the value lasts as long as the fixture and not just for this
  // call.
  void SetVar(const char* name, const char* value) { vars_.push_back(std::make_unique<ScopedEnv>(name, value)); }
  // Env starts with a null command line and gets one at the first call here. Later calls return
  // the same object, so a test can go on changing its maps.
  FakeCommandLine& Cmd() {
    if (!cmd_) {
      cmd_ = std::make_shared<FakeCommandLine>();
      env_->SetCommandLine(cmd_);
    }
    return *cmd_;
  }
  // Works like Cmd(): made on first use, with the same object passed for both arguments of
  // SetConfig. Nothing is loaded from disk here.
  JSONConfigFile& File() {
    if (!file_) {
      file_ = std::make_shared<JSONConfigFile>(g_, dir_.path() + "/config.json");
      env_->SetConfig(file_, file_);
    }
    return *file_;
  }
  // Sets a value of the configuration file from its JSON text.
  void SetFile(std::string_view path, std::string_view json) {
    // Text that does not parse is dropped silently, and so is an error from setting the value. A
    // string needs its own JSON quotes: pass "\"abc\"", not "abc".
    base::Result<jsonw::Wrapper> value = jsonw::Wrapper::Unmarshal(json);
    if (value.ok()) (void)File().file().GetWrapper().SetValueAtPath(path, *value);
  }

  FakeLogContext g_;

 private:
  // Members are destroyed in reverse order, so the folder outlives the variable guards, env_ and
  // the configuration file that refer to it.
  TempDir dir_;
  ScopedEnv data_;
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
  std::unique_ptr<Env> env_;
  std::shared_ptr<FakeCommandLine> cmd_;
  std::shared_ptr<JSONConfigFile> file_;
};

}  // namespace libob::testing
