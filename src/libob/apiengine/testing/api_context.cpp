/*
 * Builds a global context wired to a loopback API server, and takes it down again. The constructor
 * first isolates the environment, then installs the makers, initializes the context, attaches a
 * configuration file and only then configures the API engine and the caches. The remaining methods
 * change that configuration or environment, or read the log.
 */
#include "libob/apiengine/testing/api_context.h"

#include <gtest/gtest.h>

#include "libob/apiengine/engines.h"
#include "libob/env/testing/env_fixture.h"
#include "libob/env/user_config.h"
#include "libob/http/url.h"

namespace libob::testing {

namespace {

// A JSON string can't hold a raw newline, so each becomes a backslash and an n; parsing in
// SetConfig turns them back.
std::string EscapeNewlines(const std::string& pem) {
  std::string out;
  for (char c : pem) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

}  // namespace

// The makers are copied into saved_ before the body replaces any, so the destructor can put them
// back.
APITestContext::APITestContext(const std::function<void()>& before_init)
    : saved_(Makers()),
      certs_(rpc_testing::MakeTestCertificates({"localhost"}, {"127.0.0.1"})),
      server_(certs_) {
  for (const char* name : kCatalogueVariables) vars_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "no_proxy"}) SetVar(name, nullptr);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    vars_.push_back(std::make_unique<ScopedEnv>(name, (dir_.path() + "/" + name).c_str()));
  }
  SetVar("OXBEAM_SESSION_FILE", SessionFile().c_str());
  // The host must be the name localhost: the certificate is issued for it, and the CA is stored
  // below under the same name. Only the port comes from the server's address.
  server_uri_ = "https://localhost:" + URL{.Host = server_.address()}.Port();
  SetVar("OXBEAM_SERVER_URI", server_uri_.c_str());

  Makers().NewAPIEngines = &NewAPIEngines;
  // Runs after the default engine maker is installed, so a test may override that one too.
  if (before_init) before_init();
  g_ = std::make_unique<GlobalContext>(log_);
  g_->SetClock(&clock_);
  g_->Init();
  file_ = std::make_shared<JSONConfigFile>(*g_, dir_.path() + "/config.json");
  g_->GetEnv().SetConfig(file_, file_);
  SetConfig("bundled_ca.localhost", "\"" + EscapeNewlines(certs_.ca_pem) + "\"");
  if (base::Error err = g_->ConfigureAPI()) ADD_FAILURE() << err.Message();
  if (base::Error err = g_->ConfigureCaches()) ADD_FAILURE() << err.Message();
}

// The context is shut down and destroyed before the makers are restored and before the members it
// uses, such as the clock and the server, go.
APITestContext::~APITestContext() {
  (void)g_->Shutdown();  // stops the login state's loop while everything it uses is still here
  g_.reset();
  Makers() = saved_;
}

void APITestContext::SetConfig(std::string_view path, std::string_view json) {
  base::Result<jsonw::Wrapper> value = jsonw::Wrapper::Unmarshal(json);
  ASSERT_TRUE(value.ok()) << value.error().Message();
  ASSERT_FALSE(file_->file().GetWrapper().SetValueAtPath(path, *value));
  ASSERT_FALSE(file_->file().Save());
}

void APITestContext::ConfigureUser(std::string_view name, std::string_view uid, std::string_view device) {
  base::Result<oxbeam1::UID> id = oxbeam1::UIDFromString(uid);
  // An empty device text means a default DeviceID and skips parsing, so it isn't an error.
  base::Result<oxbeam1::DeviceID> dev = device.empty() ? oxbeam1::DeviceID() : oxbeam1::DeviceIDFromString(device);
  ASSERT_TRUE(id.ok() && dev.ok());
  const uint8_t salt[16] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  ASSERT_FALSE(file_->SetUserConfig(NewUserConfig(*id, NewNormalizedUsername(name), salt, *dev), true));
}

void APITestContext::SetVar(const char* name, const char* value) {
  vars_.push_back(std::make_unique<ScopedEnv>(name, value));
}

std::string APITestContext::AllLogText() const {
  std::string all;
  for (const std::string& t : log_->texts()) all += t + "\n";
  return all;
}

}  // namespace libob::testing
