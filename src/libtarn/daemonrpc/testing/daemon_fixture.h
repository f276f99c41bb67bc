// A service client connected to a FakeService over its socket, its log lines
// recorded and its registry on a fake clock, so that the link's waits (the
// keep-alive's tick, the 2 s reconnect, the merkle root's tolerances) move
// only when a test advances it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "libtarn/daemonrpc/oxbeam_daemon_rpc.h"
#include "libtarn/daemonrpc/oxbeam_service_base.h"
#include "libtarn/daemonrpc/testing/fake_service.h"
#include "libtarn/registry/config_local.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"

namespace libtarn::testing {

inline const std::string kHelloMethod = "oxbeam.1.config.helloIAm";

class DaemonTest : public ::testing::Test {
 protected:
  explicit DaemonTest(InitMode mode = InitMode::Minimal)
      : config_(NewConfigLocal(
            mode, [s = sink_](const std::string&) { return std::make_shared<logger::TestLogger>(s); }, "")) {
    config_->SetClock(clock_);
  }
  ~DaemonTest() override { StopAll(); }

  // Shuts the client down and stops the service, which waits for the calls
  // it serves. A fixture whose members the service's methods use calls it
  // first thing in its destructor.
  void StopAll() {
    if (daemon_) daemon_->Shutdown();
    daemon_.reset();
    service_.Stop();
  }

  // Starts the service and connects the client to it.
  void Start(OxbeamDaemonRPC::ZevedaDUMaker zevedadu = nullptr) {
    service_.Start();
    daemon_ = NewOxbeamDaemonRPC(*config_, env_, config_->MakeLogger(""), false, zevedadu);
    ASSERT_TRUE(service_.WaitForCount(kHelloMethod, 1));
    RoundTrip();
  }
  // Drops the link as the service would and lets the client connect again.
  void Reconnect() {
    service_.CloseConnections();
    RoundTrip();
  }
  // A call over the link (of a method the service does not serve), which
  // waits for a connect under way: the service has the hello before the
  // client has the answer.
  void RoundTrip() {
    (void)daemon_->base().clients().tarnMount->GetCurrentMountDir(base::Context::Background());
  }

  // Calls one of the client's served methods as the service would.
  template <typename Res, typename Arg>
  base::Result<Res> CallProgram(const std::string& method, const Arg& arg) {
    return CallServed<Res>(*service_.Program(), method, arg);
  }

  logger::testing::RecordingSink& sink() { return *sink_; }

  std::shared_ptr<logger::testing::RecordingSink> sink_ = std::make_shared<logger::testing::RecordingSink>();
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<ConfigLocal> config_;
  FakeService service_;
  FakeServiceEnvironment env_{service_};
  std::shared_ptr<OxbeamDaemonRPC> daemon_;
};

}  // namespace libtarn::testing
