// APITestContext: a global context for the tests of code that calls the API
// server. Its folders, settings and session file live in a folder of its own,
// its clock is a FakeClock, its logger records every line, and its API engine
// talks to a FakeAPIServer on the loopback interface. The process-wide makers
// are restored when it goes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "libob/apiengine/testing/api_server.h"
#include "libob/env/config_file.h"
#include "libob/globals/global_context.h"
#include "libob/util/testing/recording_logger.h"
#include "libob/util/testing/temp_dir.h"

namespace libob::testing {

class APITestContext {
 public:
  // `before_init` installs the makers the test wants before Init runs.
  explicit APITestContext(const std::function<void()>& before_init = {});
  ~APITestContext();
  APITestContext(const APITestContext&) = delete;
  APITestContext& operator=(const APITestContext&) = delete;

  GlobalContext& g() { return *g_; }
  base::FakeClock& clock() { return clock_; }
  RecordingLogger& log() { return *log_; }
  FakeAPIServer& server() { return server_; }
  JSONConfigFile& config() { return *file_; }
  const std::string& dir() const { return dir_.path(); }
  std::string SessionFile() const { return dir_.path() + "/session.json"; }

  // Sets a value of the configuration file from its JSON text.
  void SetConfig(std::string_view path, std::string_view json);
  // Makes the configuration name a current user with a UID and a device.
  void ConfigureUser(std::string_view name, std::string_view uid, std::string_view device);
  void SetVar(const char* name, const char* value);
  // Every line logged so far, one per line.
  std::string AllLogText() const;

 private:
  TempDir dir_;
  ComponentMakers saved_;
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
  rpc_testing::TestCertificates certs_;
  FakeAPIServer server_;
  base::FakeClock clock_{base::Time::FromUnix(1257894000)};
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  std::unique_ptr<GlobalContext> g_;
  std::shared_ptr<JSONConfigFile> file_;
  std::string server_uri_;
};

}  // namespace libob::testing
