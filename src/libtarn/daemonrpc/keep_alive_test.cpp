// The keep-alive of the service client, on the registry's fake clock: one
// ping a second, errors logged and the loop going on, one ping at a time
// when the service answers slowly or has gone away, and a shutdown that does
// not wait for the service's answer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/event.h"
#include "libtarn/daemonrpc/testing/daemon_fixture.h"
#include "protocol/oxbeam1/session.h"

namespace libtarn {
namespace {

const std::string kPing = "oxbeam.1.session.sessionPing";
constexpr base::Duration kWait = base::kSecond * 30;  // only a failure waits this long

class KeepAliveTest : public testing::DaemonTest {
 protected:
  KeepAliveTest() : DaemonTest(InitMode::Default) {
    service_.Serve<oxbeam1::SessionPingArg>("session", "sessionPing", [this](const auto&) {
      if (hold_) (void)release_.WaitFor(kWait);
      return pings_.fetch_add(1) < failures_ ? base::NewError("ping refused") : base::Error();
    });
  }
  ~KeepAliveTest() override {
    release_.Set();
    StopAll();
  }

  // Moves the clock to the loop's next tick once the loop waits for it.
  void Tick(base::Duration by = base::kSecond) {
    ASSERT_TRUE(clock_->WaitForTimers(1));
    clock_->Advance(by);
  }

  std::atomic<int> pings_{0};
  int failures_ = 0;  // the first pings that fail
  bool hold_ = false;  // pings wait for release_
  base::Event release_;
};

TEST_F(KeepAliveTest, PingsOnEveryTickAndGoesOnAfterAnError) {
  failures_ = 1;
  Start();
  ASSERT_TRUE(clock_->WaitForTimers(1));
  clock_->Advance(base::kSecond - base::Duration(1));
  EXPECT_EQ(service_.Count(kPing), 0);
  clock_->Advance(base::Duration(1));
  ASSERT_TRUE(service_.WaitForCount(kPing, 1));
  ASSERT_TRUE(sink().WaitFor("Background keep alive hit an error: ping refused", 1));

  Tick();
  ASSERT_TRUE(service_.WaitForCount(kPing, 2));
  Tick();
  ASSERT_TRUE(service_.WaitForCount(kPing, 3));
  EXPECT_EQ(sink().Count("Background keep alive hit an error"), 1);
}

// Ticks that pass while a ping waits are dropped rather than caught up.
TEST_F(KeepAliveTest, ASlowAnswerHoldsTheNextPingUntilTheNextTick) {
  hold_ = true;
  Start();
  Tick();
  ASSERT_TRUE(service_.WaitForCount(kPing, 1));
  clock_->Advance(base::kSecond * 5);
  release_.Set();
  ASSERT_TRUE(clock_->WaitForTimers(1));  // the loop waits for its next tick
  EXPECT_EQ(service_.Count(kPing), 1);
  clock_->Advance(base::kSecond);
  ASSERT_TRUE(service_.WaitForCount(kPing, 2));
}

TEST_F(KeepAliveTest, APingWhileTheServiceIsGoneWaitsForTheReconnection) {
  Start();
  service_.Stop();
  Tick();
  // The ping finds no service, and the connection waits 2 s to dial again.
  ASSERT_TRUE(sink().WaitFor(
      "OxbeamDaemonRPC: connection error: \"cannot reach the local service\"; retrying in 2s", 1));
  ASSERT_TRUE(clock_->WaitForTimers(1));
  EXPECT_EQ(service_.Count(kPing), 0);
  service_.Start();
  clock_->Advance(base::kSecond * 2);
  ASSERT_TRUE(service_.WaitForCount(kPing, 1));
  EXPECT_EQ(service_.Count(testing::kHelloMethod), 2);
  EXPECT_EQ(sink().Count("Background keep alive hit an error"), 0);
}

TEST_F(KeepAliveTest, ShutdownEndsAPingTheServiceHasNotAnswered) {
  hold_ = true;
  Start();
  Tick();
  ASSERT_TRUE(service_.WaitForCount(kPing, 1));
  base::Event shutDown;
  std::thread shutdown([&] {
    daemon_->Shutdown();
    shutDown.Set();
  });
  EXPECT_TRUE(shutDown.WaitFor(kWait));
  release_.Set();
  shutdown.join();
  EXPECT_EQ(sink().Count("Background keep alive hit an error"), 0);
}

using MinimalKeepAliveTest = testing::DaemonTest;

// A keep-alive would have armed its first tick by the time the connect is
// done, and pinged after a round trip past it.
TEST_F(MinimalKeepAliveTest, AMinimalRegistryHasNoKeepAlive) {
  Start();
  EXPECT_EQ(clock_->ArmedTimers(), 0);
  clock_->Advance(base::kSecond * 10);
  RoundTrip();
  EXPECT_EQ(service_.Count(kPing), 0);
}

}  // namespace
}  // namespace libtarn
