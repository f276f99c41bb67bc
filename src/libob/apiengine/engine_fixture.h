// A global context for engine tests: a recording logger, a fake clock, a
// configuration file, a login state and a connectivity monitor of the test's
// own, and a loopback HTTPS server whose CA is the server host's built-in root.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "libob/apiengine/engines.h"
#include "libob/apiengine/internal_engine.h"
#include "libob/env/config_file.h"
#include "libob/env/testing/env_fixture.h"
#include "libob/http/testing/servers.h"
#include "libob/util/testing/recording_logger.h"
#include "libob/util/testing/temp_dir.h"
#include "rpc/testing/test_certs.h"

namespace libob::testing {

class FakeLoginState : public LoginState {
 public:
  base::Error Account(const std::function<void(LoginContext&)>&, std::string_view) override {
    return base::NewError("no account in this fake");
  }
  void AccountDump() override {}
  base::Error Shutdown() override { return {}; }
  base::Error Logout() override { return {}; }
  base::Result<bool> LoggedInLoad() override { return logged_in.load(); }
  base::Result<oxbeam1::UID> LocalSessionUID(std::string_view) override { return oxbeam1::UID(); }
  base::Error ClearActiveDevice(ActiveDevice&, std::string_view) override { return {}; }
  bool LoggedIn() override { return logged_in; }
  base::Result<std::optional<SessionTokens>> SessionArgs(std::string_view request) override {
    Record(request);
    if (session_error) return session_error;
    if (!logged_in) return std::optional<SessionTokens>();
    return std::optional<SessionTokens>(tokens);
  }
  base::Error InvalidateLocalSession(std::string_view request) override {
    Record(request);
    ++invalidations;
    return {};
  }
  base::Error LoginWithStoredSecret(const NormalizedUsername&) override {
    ++logins;
    return login_error;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu);
    return requests_;
  }

  std::atomic<bool> logged_in = false;
  SessionTokens tokens{"session-token", "csrf-token"};
  base::Error session_error, login_error;
  std::atomic<int> invalidations = 0, logins = 0;

 private:
  void Record(std::string_view r) {
    std::lock_guard lock(mu);
    requests_.emplace_back(r);
  }
  std::mutex mu;
  std::vector<std::string> requests_;
};

class FakeSessionReader : public SessionReader {
 public:
  SessionTokens APIArgs() override { return tokens; }
  void Invalidate() override { ++invalidations; }
  bool IsLoggedIn() override { return logged_in; }
  SessionTokens tokens{"reader-session", "reader-csrf"};
  bool logged_in = true;
  int invalidations = 0;
};

class FakeMonitor : public ConnectivityMonitor {
 public:
  int IsConnected(const base::Context&) override {
    int answer = answers.empty() ? 0 : answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }
  std::deque<int> answers;  // 0 connected, 1 not; the last one stays
};

class FakeRouter : public NotifyRouter {
 public:
  void HandleLogout() override {}
  void HandleClientOutOfDate(const std::string& to, const std::string& uri, const std::string& msg) override {
    std::lock_guard lock(mu);
    notices.push_back(to + "|" + uri + "|" + msg);
  }
  void HandleUserChanged(const oxbeam1::UID&) override {}
  void HandleKeyfamilyChanged(const oxbeam1::UID&) override {}
  void Shutdown() override {}
  std::mutex mu;
  std::vector<std::string> notices;
};

// Replies with `reply`'s body and headers unless a test sets a handler.
class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() : saved_(Makers()) {
    for (const char* name : kCatalogueVariables) vars_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "no_proxy", "XDG_CONFIG_HOME"}) {
      vars_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
    Makers().NewLoginState = [this](GlobalContext&) { return login_; };
    g_.Init();
    g_.SetClock(&clock_);
    g_.SetConnectivityMonitor(monitor_);
    file_ = std::make_shared<JSONConfigFile>(g_, dir_.path() + "/config.json");
    g_.GetEnv().SetConfig(file_, file_);
    SetFile("bundled_ca.localhost", "\"" + Escape(certs_.ca_pem) + "\"");
    SetServerPath("");
  }
  ~EngineFixture() override { Makers() = saved_; }

  static std::string Escape(const std::string& pem) {
    std::string out;
    for (char c : pem) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
  }
  void SetFile(std::string_view path, std::string_view json) {
    base::Result<jsonw::Wrapper> value = jsonw::Wrapper::Unmarshal(json);
    ASSERT_TRUE(value.ok()) << value.error().Message();
    ASSERT_FALSE(file_->file().GetWrapper().SetValueAtPath(path, *value));
  }
  void SetVar(const char* name, const char* value) { vars_.push_back(std::make_unique<ScopedEnv>(name, value)); }
  // The server URL: the loopback server by name, with the path.
  void SetServerPath(const std::string& path) {
    server_uri_ = "https://localhost:" + URL{.Host = server_.address()}.Port() + path;
    SetVar("OXBEAM_SERVER_URI", server_uri_.c_str());
  }
  std::shared_ptr<InternalAPIEngine> Engine() {
    auto engine = NewInternalAPIEngine(g_);
    EXPECT_TRUE(engine.ok()) << engine.error().Message();
    return engine.ok() ? *engine : nullptr;
  }
  // Sets what the server answers from now on.
  void Reply(std::string body, Headers headers = {}, int code = 200) {
    std::lock_guard lock(mu_);
    replies_ = {ServedResponse{code, code == 200 ? "OK" : "Status", std::move(headers), std::move(body)}};
  }
  // Answers these in order; the last one stays.
  void Replies(std::vector<std::string> bodies) {
    std::lock_guard lock(mu_);
    replies_.clear();
    for (std::string& b : bodies) replies_.push_back(ServedResponse{200, "OK", {}, std::move(b)});
  }
  std::vector<ServedRequest> Seen() { return server_.log().requests(); }

  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
  ComponentMakers saved_;
  base::FakeClock clock_{base::Time::FromUnix(1257894000)};
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<FakeLoginState> login_ = std::make_shared<FakeLoginState>();
  std::shared_ptr<FakeMonitor> monitor_ = std::make_shared<FakeMonitor>();
  GlobalContext g_{log_};
  std::shared_ptr<JSONConfigFile> file_;
  rpc_testing::TestCertificates certs_ = rpc_testing::MakeTestCertificates({"localhost"}, {"127.0.0.1"});
  std::mutex mu_;
  std::vector<ServedResponse> replies_{ServedResponse{200, "OK", {}, R"({"status":{"code":0}})"}};
  HTTPTestServer server_{certs_, [this](const ServedRequest&, ServedResponse& resp) {
                           std::lock_guard lock(mu_);
                           resp = replies_.front();
                           if (replies_.size() > 1) replies_.erase(replies_.begin());
                         }};
  std::string server_uri_;
};

}  // namespace libob::testing
