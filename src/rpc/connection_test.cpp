/*
 * Drives Connection over socket pairs whose far ends serve a small arithmetic protocol, with a
 * handler that records the callbacks it gets. Most tests take a Fixture, which bundles the
 * handler, transport, captured log and a fake clock, and run commands on threads of their own.
 * They step through the races by holding a dial in a gate, waiting for a log line or event, or
 * waiting until a timer is on the fake clock and then advancing it. The 30-second limits are there
 * so that a lost wake-up fails the test instead of hanging it.
 */
#include "rpc/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"

namespace rpc {
namespace {

using base::kSecond;
using rpc_testing::AddArg;
using rpc_testing::AddArgs;
using rpc_testing::ArithState;
using rpc_testing::CapturingLogOutput;

// Records what a Connection tells it; retries as told.
class RecordingHandler : public ConnectionHandler {
 public:
  // Atomic because the test thread, the reconnect task and command threads can all touch these
  // settings.
  std::atomic<bool> retry_connects{false};
  std::atomic<int> command_retries{0};  // ShouldRetry says yes this many times
  std::atomic<int> failing_connects{0};  // OnConnect fails this many times

  std::string HandlerName() override { return "test"; }
  base::Error OnConnect(const base::Context&, Connection&, GenericClient&, Server&) override {
    // Recorded before the failure is decided, so a failed OnConnect counts as a "connect" event
    // too.
    Record("connect");
    if (failing_connects > 0) {
      --failing_connects;
      return base::NewError("not authenticated");
    }
    return {};
  }
  void OnConnectError(const base::Error& err, base::Duration) override { Record("connect-error " + err.Message()); }
  void OnDisconnected(const base::Context&, DisconnectStatus status) override {
    Record(base::Format("disconnected %d", static_cast<int>(status)));
  }
  void OnDoCommandError(const base::Error& err, base::Duration) override { Record("command-error " + err.Message()); }
  // Counts down across commands: with command_retries at 2, a command that keeps failing runs
  // three times, once plus two retries.
  bool ShouldRetry(std::string_view, const base::Error&) override {
    if (command_retries <= 0) return false;
    --command_retries;
    return true;
  }
  // Connection asks after successful attempts as well, so the error is checked here along with the
  // setting.
  bool ShouldRetryOnConnect(const base::Error& err) override { return err && retry_connects; }

  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  int Count(const std::string& event) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }
  // Counts events from the start of the test, so one recorded before this call satisfies the wait
  // at once.
  bool WaitFor(const std::string& event, int n = 1) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return std::count(events_.begin(), events_.end(), event) >= n; });
  }

 private:
  void Record(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Dials socket pairs whose far ends serve the arith protocol.
class FakeTransport : public ConnectionTransport {
 public:
  explicit FakeTransport(std::shared_ptr<ArithState> state) : state_(std::move(state)) {}

  // Runs first in every dial (numbered from 1); an error fails the dial.
  std::function<base::Error(const base::Context&, int)> gate;

  base::Result<std::shared_ptr<Transporter>> Dial(const base::Context& ctx) override {
    // Counted before the gate runs, so dials() includes attempts that the gate fails.
    const int n = ++dials_;
    if (gate) TARN_RETURN_IF_ERROR(gate(ctx, n));
    TARN_ASSIGN_OR_RETURN(auto pair, SocketPair());
    std::shared_ptr<base::Conn> far(std::move(pair.second));
    auto served = NewTransport(far, rpc_testing::QuietLogFactory());
    Server server(served);
    (void)server.Register(rpc_testing::ArithProtocol(state_));
    // The far end is already serving when the near end is handed out, so OnConnect could make
    // calls over it.
    server.Run();
    std::lock_guard lock(mu_);
    std::shared_ptr<base::Conn> near(std::move(pair.first));
    near_ = near;
    far_ = far;
    // Kept so that the far transport outlives this function, whose local Server goes at its end.
    served_.push_back(served);
    staged_ = NewTransport(near, rpc_testing::QuietLogFactory());
    return staged_;
  }
  void Finalize() override {
    std::lock_guard lock(mu_);
    // Until this runs, IsConnected and BreakLink still work on the previous transport. A dial
    // whose OnConnect fails is never finalized and stays staged.
    current_ = staged_;
  }
  bool IsConnected() override {
    std::lock_guard lock(mu_);
    return current_ && current_->IsConnected();
  }
  void Close() override {
    std::lock_guard lock(mu_);
    // Its transport closes it too when the far end goes first.
    if (near_) (void)near_->Close();
  }
  // The peer drops the link; true once the near end has seen it (its
  // receive loop must be running).
  bool BreakLink() {
    std::shared_ptr<Transporter> current;
    {
      std::lock_guard lock(mu_);
      // A base::Error tests true when it holds an error, so EXPECT_FALSE means success here and in
      // the tests below.
      EXPECT_FALSE(far_->Close());
      current = current_;
    }
    // Waits on a copy, outside the lock, so that Connection can go on calling IsConnected
    // meanwhile.
    return current->Done().WaitFor(kSecond * 30);
  }
  int dials() const { return dials_; }

 private:
  std::shared_ptr<ArithState> state_;
  std::atomic<int> dials_{0};
  std::mutex mu_;
  std::shared_ptr<base::Conn> near_, far_;
  std::vector<std::shared_ptr<Transporter>> served_;
  std::shared_ptr<Transporter> staged_, current_;
};

// Tests declare their connection after the fixture, so it is destroyed first and joins its
// reconnect task while the clock, which that task uses by reference, still exists. Within the
// fixture, state comes before transport because transport's initialiser reads it.
struct Fixture {
  std::shared_ptr<ArithState> state = std::make_shared<ArithState>();
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>(state);
  std::shared_ptr<CapturingLogOutput> log = std::make_shared<CapturingLogOutput>();
  base::FakeClock clock;

  std::shared_ptr<Connection> Make(ConnectionOpts opts = {}) {
    return NewConnectionWithTransport(handler, transport, nullptr, log, std::move(opts));
  }
  // Waits of exactly one second on the fake clock, so that advancing by one
  // second fires one wait and never the next one as well.
  ConnectionOpts OnFakeClock(bool connect_now) {
    ConnectionOpts opts;
    opts.DontConnectNow = !connect_now;
    opts.Clock = &clock;
    opts.ReconnectBackoff = [] { return std::make_unique<backoff::ConstantBackOff>(kSecond); };
    opts.CommandBackoff = opts.ReconnectBackoff;
    return opts;
  }
};

base::Error Add(GenericClient& client, const base::Context& ctx, int64_t a, int64_t b, int64_t* sum) {
  // The references point at args and *sum, so both have to last until the call returns.
  AddArgs args{AddArg{a, b}};
  return client.Call(ctx, "test.1.arith.add", codec::ValueRef::Of(args), codec::TargetRef::Of(*sum));
}

// A DoCommand on its own thread.
struct AsyncCommand {
  base::Error err;
  int64_t sum = 0;
  base::Event done;
  std::thread thread;
  // The thread uses conn by reference. Tests declare the command after the connection, so its
  // destructor joins the thread before their reference to the connection goes. Without a command
  // of its own it adds 20 and 22, leaving 42 in sum.
  AsyncCommand(Connection& conn, base::Context ctx, Connection::Command command = nullptr) {
    thread = std::thread([this, &conn, ctx, command] {
      err = conn.DoCommand(ctx, "test.1.arith.add", command ? command : [&](GenericClient& client) {
        return Add(client, ctx, 20, 22, &sum);
      });
      // Set last, so that err and sum can be read once the event is seen.
      done.Set();
    });
  }
  ~AsyncCommand() { thread.join(); }
  bool Wait() { return done.WaitFor(kSecond * 30); }
};

TEST(ConnectionTest, FirstConnectReportsItsStatusBeforeDialling) {
  Fixture f;
  std::vector<std::string> at_dial;
  f.transport->gate = [&](const base::Context&, int) {
    // Copies the events before the dial proceeds. The test reads at_dial only after "connect" has
    // been recorded, which happens later on the same task.
    at_dial = f.handler->Events();
    return base::Error();
  };
  auto conn = f.Make();
  ASSERT_TRUE(f.handler->WaitFor("connect"));
  EXPECT_EQ(at_dial, (std::vector<std::string>{"disconnected 2"}));
  int64_t sum = 0;
  // The handler records "connect" before Connection swaps in the new client, so the link may not
  // count as connected yet. The call goes through DoCommand, which waits for that.
  EXPECT_FALSE(Add(*conn->GetClient(), base::Context::Background(), 1, 2, &sum));
  EXPECT_EQ(sum, 3);
  EXPECT_TRUE(conn->IsConnected());
  EXPECT_NE(conn->GetServer(), nullptr);
  EXPECT_EQ(f.transport->dials(), 1);
  EXPECT_GE(f.log->Count("D (CONN test "), 1);
  EXPECT_EQ(f.log->Count("Connection: connected"), 1);
}

TEST(ConnectionTest, CommandsShareOneReconnectTask) {
  Fixture f;
  base::Event dialing, release;
  f.transport->gate = [&](const base::Context& ctx, int) {
    dialing.Set();
    // Holding the dial keeps the reconnect pending, so the second command has to find it. The
    // context is awaited as well, so that a cancelled reconnect can leave the gate.
    base::WaitAny({&release, &ctx.Done()});
    return ctx.Err();
  };
  auto conn = f.Make(f.OnFakeClock(false));
  AsyncCommand first(*conn, base::Context::Background());
  AsyncCommand second(*conn, base::Context::Background());
  ASSERT_TRUE(dialing.WaitFor(kSecond * 30));
  // Either command may come first: one starts the task and logs status 2, the other joins it and
  // logs status 1.
  ASSERT_TRUE(f.log->WaitForCount("Connection: waitForConnection; status: 2", 1));
  ASSERT_TRUE(f.log->WaitForCount("Connection: waitForConnection; status: 1", 1));
  release.Set();
  ASSERT_TRUE(first.Wait() && second.Wait());
  EXPECT_FALSE(first.err);
  EXPECT_FALSE(second.err);
  // Both commands add 20 and 22, so two completed results of 42 make 84.
  EXPECT_EQ(first.sum + second.sum, 84);
  EXPECT_EQ(f.transport->dials(), 1);
  EXPECT_EQ(f.handler->Events(), (std::vector<std::string>{"disconnected 2", "connect"}));
}

TEST(ConnectionTest, CommandRunsAgainWhenTheLinkBreaksUnderIt) {
  Fixture f;
  auto conn = f.Make();
  std::atomic<int> runs = 0;
  int64_t sum = 0;
  AsyncCommand command(*conn, base::Context::Background(), [&](GenericClient& client) {
    // The first run sits in a held call until the link breaks. The handler allows no retries, so
    // the second run comes from DoCommand's outer loop, after it has waited for a new link.
    if (++runs == 1) {
      AddArgs args{};
      std::string held;
      return client.Call(base::Context::Background(), "test.1.arith.hold", codec::ValueRef::Of(args),
                         codec::TargetRef::Of(held));
    }
    return Add(client, base::Context::Background(), 5, 6, &sum);
  });
  ASSERT_TRUE(f.state->hold_started.WaitFor(kSecond * 30));
  // hold_started shows that the call has reached the far end, so the link breaks while it is in
  // progress.
  f.transport->BreakLink();
  ASSERT_TRUE(command.Wait());
  EXPECT_FALSE(command.err) << command.err.Message();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(sum, 11);
  EXPECT_EQ(f.transport->dials(), 2);
  EXPECT_EQ(f.handler->Count("disconnected 3"), 1);
}

TEST(ConnectionTest, RetriesConnectingUntilTheCommandsContextEnds) {
  Fixture f;
  f.handler->retry_connects = true;
  f.transport->gate = [](const base::Context&, int) { return base::NewError("unreachable"); };
  auto conn = f.Make(f.OnFakeClock(false));
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  AsyncCommand command(*conn, ctx);
  for (int i = 1; i <= 5; ++i) {
    // A timer on the clock means attempt i has failed and its back-off wait has begun. The next
    // dial cannot start before the clock advances, which makes the exact count below possible.
    ASSERT_TRUE(f.clock.WaitForTimers(1));
    EXPECT_EQ(f.transport->dials(), i);
    f.clock.Advance(kSecond);
  }
  EXPECT_FALSE(command.done.IsSet());
  // Ends only this command's wait; the reconnect runs on a context of its own.
  cancel();
  ASSERT_TRUE(command.Wait());
  EXPECT_EQ(command.err, base::ContextCanceled());
  // The reconnect task goes on until Shutdown.
  ASSERT_TRUE(f.clock.WaitForTimers(1));
  f.clock.Advance(kSecond);
  ASSERT_TRUE(f.clock.WaitForTimers(1));
  // The loop saw five dials and its last advance released the sixth, so six is the least there can
  // be; the advance just above can only add to it.
  EXPECT_GE(f.transport->dials(), 6);
  EXPECT_GE(f.handler->Count("connect-error unreachable"), 6);
  EXPECT_GE(f.log->Count("W (CONN test "), 6);
  EXPECT_GE(f.log->Count("Connection: error dialing transport: unreachable"), 6);
  conn->Shutdown();
}

TEST(ConnectionTest, ShutdownDuringADialEndsTheWaiters) {
  Fixture f;
  base::Event dialing;
  f.transport->gate = [&](const base::Context& ctx, int) {
    dialing.Set();
    // Only cancellation ends this dial, and the command's own context never ends, so the command's
    // return shows that Shutdown reached the reconnect.
    base::WaitAny({&ctx.Done()});
    return ctx.Err();
  };
  auto conn = f.Make(f.OnFakeClock(false));
  AsyncCommand command(*conn, base::Context::Background());
  ASSERT_TRUE(dialing.WaitFor(kSecond * 30));
  conn->Shutdown();
  ASSERT_TRUE(command.Wait());
  EXPECT_EQ(command.err, base::ContextCanceled());
  EXPECT_FALSE(conn->IsConnected());
}

// An owner that lets go of its connection in a callback on the reconnect
// task: the connection goes once that task is done with it, not under it,
// and on another thread, which can join the task's.
TEST(ConnectionTest, LetGoOfOnItsOwnReconnectTaskItGoesWhenTheTaskEnds) {
  struct WatchedTransport : FakeTransport {
    using FakeTransport::FakeTransport;
    // The test moves its reference into the connection, so the transport is destroyed along with
    // it and marks its end. The thread id is stored before gone is set, so the test can read it
    // after waiting.
    ~WatchedTransport() override {
      *goneOn = std::this_thread::get_id();
      gone.Set();
    }
    base::Event gone;
    std::shared_ptr<std::thread::id> goneOn = std::make_shared<std::thread::id>();
  };
  struct LettingGoHandler : RecordingHandler {
    void OnDisconnected(const base::Context& ctx, DisconnectStatus status) override {
      // Holds the task until the test has stored the connection in owner; otherwise the reset
      // below could run on a pointer that is still empty.
      ASSERT_TRUE(owned.WaitFor(kSecond * 30));
      RecordingHandler::OnDisconnected(ctx, status);
      task = std::this_thread::get_id();
      // Drops the last reference on the task's own thread. The deleter only cancels the reconnect
      // and sets a flag, so gone must still be unset on the next line.
      owner.reset();
      freedUnderTheTask = gone->IsSet();
    }
    std::shared_ptr<Connection> owner;
    base::Event owned;
    const base::Event* gone = nullptr;
    std::atomic<bool> freedUnderTheTask{false};
    std::thread::id task;  // read once the connection is gone
  };
  auto handler = std::make_shared<LettingGoHandler>();
  auto transport = std::make_shared<WatchedTransport>(std::make_shared<ArithState>());
  // Copied out because the transport's own members no longer exist when the test looks at them.
  const base::Event gone = transport->gone;
  const std::shared_ptr<std::thread::id> goneOn = transport->goneOn;
  handler->gone = &gone;
  auto log = std::make_shared<CapturingLogOutput>();
  handler->owner = NewConnectionWithTransport(handler, std::move(transport), nullptr, log, {});
  handler->owned.Set();  // the reconnect task now holds the only reference
  ASSERT_TRUE(gone.WaitFor(kSecond * 30)) << "the connection was never freed";
  EXPECT_FALSE(handler->freedUnderTheTask) << "freed while its reconnect task still ran";
  EXPECT_NE(*goneOn, handler->task) << "freed on its own reconnect task, which nothing could then join";
  EXPECT_EQ(handler->Events(), std::vector<std::string>{"disconnected 2"}) << "the reconnect ended with its owner";
}

TEST(ConnectionTest, FailedOnConnectIsRetried) {
  Fixture f;
  f.handler->retry_connects = true;
  f.handler->failing_connects = 1;
  auto conn = f.Make(f.OnFakeClock(true));
  // The one timer is the back-off after the failed OnConnect; the first connect itself waits for
  // nothing.
  ASSERT_TRUE(f.clock.WaitForTimers(1));
  f.clock.Advance(kSecond);
  // The failed attempt recorded the first "connect", so the second one belongs to the retry.
  ASSERT_TRUE(f.handler->WaitFor("connect", 2));
  int64_t sum = 0;
  EXPECT_FALSE(Add(*conn->GetClient(), base::Context::Background(), 2, 2, &sum));
  EXPECT_EQ(sum, 4);
  EXPECT_EQ(f.handler->Count("connect-error not authenticated"), 1);
  EXPECT_EQ(f.log->Count("Connection: error calling OnConnect handler: not authenticated"), 1);
}

TEST(ConnectionTest, CommandsAreRetriedWhileTheHandlerAsks) {
  Fixture f;
  f.handler->command_retries = 2;
  auto conn = f.Make(f.OnFakeClock(true));
  std::atomic<int> runs = 0;
  // Would succeed on its fourth run, but two retries allow only three, so the command ends with
  // "busy".
  AsyncCommand command(*conn, base::Context::Background(),
                       [&](GenericClient&) { return ++runs < 4 ? base::NewError("busy") : base::Error(); });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(f.clock.WaitForTimers(1));
    f.clock.Advance(kSecond);
  }
  ASSERT_TRUE(command.Wait());
  EXPECT_EQ(command.err.Message(), "busy") << "the third failure is not retried";
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(f.handler->Count("command-error busy"), 2);
}

TEST(ConnectionTest, RandomWaitBeforeAReconnect) {
  Fixture f;
  ConnectionOpts opts = f.OnFakeClock(true);
  opts.InitialReconnectBackoffWindow = kSecond * 5;
  auto conn = f.Make(opts);
  ASSERT_TRUE(f.handler->WaitFor("connect"));
  EXPECT_EQ(f.log->Count("starting random backoff"), 0) << "the first connect never waits";

  int64_t sum = 0;
  // BreakLink needs the near end's receive loop, and this call starts it.
  ASSERT_FALSE(Add(*conn->GetClient(), base::Context::Background(), 1, 1, &sum));
  ASSERT_TRUE(f.transport->BreakLink());
  // A command finds the link down and starts a reconnect that waits.
  AsyncCommand plain(*conn, base::Context::Background());
  ASSERT_TRUE(f.log->WaitForCount("starting random backoff: ", 1));
  ASSERT_TRUE(f.clock.WaitForTimers(1));
  EXPECT_EQ(f.transport->dials(), 1) << "no dial during the random wait";
  // Joins the pending reconnect and ends its random wait through the context mark. The fake clock
  // never moves here, so only the mark can have released both commands, and one further dial
  // serves them both.
  AsyncCommand fire_now(*conn, WithFireNow(base::Context::Background()));
  ASSERT_TRUE(plain.Wait() && fire_now.Wait());
  EXPECT_FALSE(plain.err);
  EXPECT_EQ(f.transport->dials(), 2);
  EXPECT_EQ(f.log->Count("backoff done!"), 1);

  ASSERT_TRUE(f.transport->BreakLink());
  AsyncCommand again(*conn, base::Context::Background());
  ASSERT_TRUE(f.log->WaitForCount("starting random backoff: ", 2));
  // The round is started before its log line is written, so after the wait above there is one to
  // fire. This ends it from outside any command.
  conn->FastForwardInitialBackoffTimer();
  ASSERT_TRUE(again.Wait());
  EXPECT_FALSE(again.err);
}

TEST(RandomTimerTest, WaitsBelowTheWindowAndFollowsRestarts) {
  base::FakeClock clock;
  CancellableRandomTimer timer(clock);
  EXPECT_FALSE(timer.Wait(base::Context::Background())) << "no round: no wait";
  // Each Start begins a new round, so this samples the random wait 50 times: zero is allowed, the
  // full five seconds is not.
  for (int i = 0; i < 50; ++i) {
    base::Duration wait = timer.Start(kSecond * 5);
    ASSERT_GE(wait, base::Duration(0));
    ASSERT_LT(wait, kSecond * 5);
  }
  base::Duration wait = timer.Start(kSecond * 5);
  base::Event waited;
  std::thread waiter([&] {
    EXPECT_FALSE(timer.Wait(base::Context::Background()));
    waited.Set();
  });
  // Nothing makes the waiter reach Wait before the clock moves, so the test needs Wait to return
  // in either order. Advancing by exactly the returned duration also checks that Start reports the
  // real length of the round.
  clock.Advance(wait);
  ASSERT_TRUE(waited.WaitFor(kSecond * 30));
  waiter.join();
}

}  // namespace
}  // namespace rpc
