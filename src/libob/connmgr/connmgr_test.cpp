/*
 * Exercises the connection registry and its serving task with real threads and socket-pair
 * transports. The first tests cover thread start, numbering, labels, removal and fan-out; they
 * rely on requests being served in the order they were queued. The waiting tests run the blocking
 * call on a second thread and move a fake clock from the test thread, so their timings are exact
 * and take no real seconds.
 */
#include "libob/connmgr/connmgr.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/thread_count.h"
#include "libob/errors/general_errors.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"

namespace libob {
namespace {

// A limit on real waiting, long enough that only a failing test should reach it.
constexpr base::Duration kLong = base::kSecond * 30;
using oxbeam1::ClientType;

// Only one end of the socket pair is kept; the other goes away with `pair`. The tests that use
// this need transports just as distinct objects to register and compare.
std::shared_ptr<rpc::Transporter> NewXp() {
  auto pair = rpc::SocketPair();
  return rpc::NewTransport(std::shared_ptr<base::Conn>(std::move(pair->first)), rpc_testing::QuietLogFactory());
}

oxbeam1::ClientDetails Details(ClientType type, std::string desc) {
  oxbeam1::ClientDetails d;
  d.ClientType = type;
  d.Desc = std::move(desc);
  return d;
}

// Built and destroyed without a request, a manager runs no thread; the first
// request starts its serving task.
TEST(ConnectionManagerTest, ConstructionStartsNoThread) {
  const int before = base::testing::ThreadCount();
  {
    ServiceConnectionManager idle;
    EXPECT_EQ(base::testing::ThreadCount(), before);
  }
  {
    ServiceConnectionManager stopped;
    stopped.Shutdown();
    EXPECT_EQ(base::testing::ThreadCount(), before);
  }
  // A thread that was joined may stay listed a moment longer, so the count
  // is only compared before any was started.
  ServiceConnectionManager used;
  EXPECT_TRUE(used.ListAllLabeledConnections().empty());
  EXPECT_EQ(base::testing::ThreadCount(), before + 1);
  used.Shutdown();
}

TEST(ServingTaskTest, RequestsAfterStopAreRefusedAndStartNothing) {
  const int before = base::testing::ThreadCount();
  ServingTask task;
  task.Stop();
  EXPECT_FALSE(task.Post([] {}));
  EXPECT_EQ(task.TryAsk<int>([] { return 1; }), std::nullopt);
  // At most, not equal: a joined thread from an earlier test may drop off the count in the
  // meantime.
  EXPECT_LE(base::testing::ThreadCount(), before);

  ServingTask running;
  // OnTask tells the serving thread from others: true inside a job, false from the test thread.
  EXPECT_EQ(running.Ask<bool>([&running] { return running.OnTask(); }), true);
  EXPECT_FALSE(running.OnTask());
}

TEST(ConnectionManagerTest, NumbersLabelsAndLookups) {
  ServiceConnectionManager cm;
  auto a = NewXp(), b = NewXp();
  EXPECT_EQ(cm.AddConnection(a), 1);
  EXPECT_EQ(cm.AddConnection(b), 2);
  EXPECT_EQ(cm.LookupConnection(1), a);
  EXPECT_EQ(cm.LookupConnection(2), b);
  EXPECT_EQ(cm.LookupConnection(3), nullptr);

  // Unlabelled connections are neither listed nor found by kind.
  EXPECT_TRUE(cm.ListAllLabeledConnections().empty());
  EXPECT_EQ(cm.LookupByClientType(ClientType::NONE), nullptr);

  ASSERT_FALSE(cm.Label(2, Details(ClientType::TARN, "fs")));
  ASSERT_FALSE(cm.Label(1, Details(ClientType::GUI_MAIN, "gui")));
  ASSERT_FALSE(cm.Label(1, Details(ClientType::CLI, "cli")));  // replaces
  std::vector<oxbeam1::ClientDetails> list = cm.ListAllLabeledConnections();
  // Two entries, not three: the second label of connection 1 replaced the first, which is also why
  // GUI_MAIN is no longer found below.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Desc, "cli");
  EXPECT_EQ(list[1].Desc, "fs");
  EXPECT_EQ(cm.LookupByClientType(ClientType::TARN), b);
  EXPECT_EQ(cm.LookupByClientType(ClientType::GUI_MAIN), nullptr);

  base::Error err = cm.Label(7, Details(ClientType::CLI, "x"));
  EXPECT_TRUE(base::isType<NotFoundError>(err));
  EXPECT_EQ(err.Message(), "connection 7 not found");
  cm.Shutdown();
}

TEST(ConnectionManagerTest, GoneEventRemovesAndNumbersAreNotReused) {
  ServiceConnectionManager cm;
  base::Event gone;
  ConnectionID first = cm.AddConnection(NewXp(), gone);
  ASSERT_EQ(first, 1);
  EXPECT_EQ(cm.AddConnection(NewXp()), 2);
  gone.Set();  // queues the removal before it returns
  // This request is queued behind the removal, so the result is certain without polling.
  EXPECT_EQ(cm.LookupConnection(first), nullptr);
  EXPECT_TRUE(base::isType<NotFoundError>(cm.Label(first, Details(ClientType::CLI, ""))));
  // Number 1 is free again, but the counter only goes up.
  EXPECT_EQ(cm.AddConnection(NewXp()), 3);
}

TEST(ConnectionManagerTest, TransportEndRemovesTheConnection) {
  ServiceConnectionManager cm;
  auto pair = rpc::SocketPair();
  auto xp = rpc::NewTransport(std::shared_ptr<base::Conn>(std::move(pair->first)), rpc_testing::QuietLogFactory());
  ConnectionID id = cm.AddConnection(xp, xp->Done());
  xp->ReceiveFrames();
  ASSERT_FALSE(pair->second->Close());
  // The event being set does not yet mean the table has changed: this thread may wake before the
  // removal is posted, hence the polling below.
  ASSERT_TRUE(xp->Done().WaitFor(kLong));
  // The removal is queued on the transport's thread as the event is set.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cm.LookupConnection(id) != nullptr && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_EQ(cm.LookupConnection(id), nullptr);
}

TEST(ConnectionManagerTest, ApplyAllStopsAtFalse) {
  // Declared before the manager, so its serving task is gone before they are.
  std::atomic<int> calls{0};
  base::Event all_done;
  ServiceConnectionManager cm;
  for (int i = 0; i < 3; ++i) cm.AddConnection(NewXp());
  // Returning false at the first of three connections must leave the count at 1. The second
  // ApplyAll serves only as a marker that the first has finished.
  cm.ApplyAll([&](ConnectionID, const std::shared_ptr<rpc::Transporter>&) {
    ++calls;
    return false;
  });
  cm.ApplyAll([&](ConnectionID, const std::shared_ptr<rpc::Transporter>&) {
    all_done.Set();
    return true;
  });
  ASSERT_TRUE(all_done.WaitFor(kLong));  // served in order, so the first is done
  EXPECT_EQ(calls, 1);
}

// Members are declared in the order they depend on each other: the manager keeps a reference to
// the clock, so the clock comes first and is destroyed after it.
class WaitForClientTypeTest : public ::testing::Test {
 protected:
  // Runs WaitForClientType on a thread; `done` is set with its answer.
  void Start(base::Duration timeout) {
    waiter_ = std::thread([this, timeout] {
      answer_ = cm_.WaitForClientType(ClientType::TARN, timeout);
      answered_at_ = clock_.Now();
      // Set last, so a test that has waited for `done_` can read the answer and its time without a
      // race.
      done_.Set();
    });
  }
  ~WaitForClientTypeTest() override {
    // Destroying a std::thread that is still joinable ends the process, and the thread uses the
    // members, so it is joined before they go.
    if (waiter_.joinable()) waiter_.join();
  }
  // Advances to the next tick once the waiter has armed it.
  void NextTick() {
    // The two timers are the deadline and the current ticker. Advancing before the ticker is armed
    // would make it count from the later time and shift the tick.
    ASSERT_TRUE(clock_.WaitForTimers(2));
    clock_.Advance(base::kSecond);
  }

  base::FakeClock clock_;
  base::Time start_ = clock_.Now();
  ServiceConnectionManager cm_{clock_};
  std::thread waiter_;
  bool answer_ = false;
  base::Time answered_at_;
  base::Event done_;
};

TEST_F(WaitForClientTypeTest, PresentAtOnce) {
  ConnectionID id = cm_.AddConnection(NewXp());
  ASSERT_FALSE(cm_.Label(id, Details(ClientType::TARN, "")));
  EXPECT_TRUE(cm_.WaitForClientType(ClientType::TARN, base::kSecond));
  // The first look succeeds before either timer is created.
  EXPECT_EQ(clock_.ArmedTimers(), 0);
}

TEST_F(WaitForClientTypeTest, TimesOutAtTheDeadline) {
  Start(base::kSecond * 5 / 2);
  NextTick();
  NextTick();
  ASSERT_TRUE(clock_.WaitForTimers(2));
  // Ticks at 1 and 2 s find nothing. This step reaches the deadline at 2.5 s, while the third
  // ticker is not due until 3 s.
  clock_.Advance(base::kSecond / 2);
  ASSERT_TRUE(done_.WaitFor(kLong));
  EXPECT_FALSE(answer_);
  EXPECT_EQ(answered_at_ - start_, base::kSecond * 5 / 2);
  waiter_.join();
  EXPECT_EQ(clock_.ArmedTimers(), 0);  // the ticker is stopped
}

TEST_F(WaitForClientTypeTest, LabelBetweenTicksIsSeenAtTheNextTick) {
  Start(base::kSecond * 5 / 2);
  NextTick();
  ASSERT_TRUE(clock_.WaitForTimers(2));
  clock_.Advance(base::kSecond / 5);  // 1.2 s
  ConnectionID id = cm_.AddConnection(NewXp());
  ASSERT_FALSE(cm_.Label(id, Details(ClientType::TARN, "")));
  // A label does not wake the waiter by itself; at 1.2 s it is still waiting for the next tick.
  EXPECT_FALSE(done_.IsSet());
  clock_.Advance(base::kSecond * 4 / 5);  // the 2 s tick
  ASSERT_TRUE(done_.WaitFor(kLong));
  EXPECT_TRUE(answer_);
  // 1 + 0.2 + 0.8 s gives the tick at 2 s, ahead of the 2.5 s deadline.
  EXPECT_EQ(answered_at_ - start_, base::kSecond * 2);
}

TEST(UIKindTest, Names) {
  // The position in this array is the numeric value of the kind, so the order must follow the
  // enumeration.
  const char* names[] = {"GPGUI",       "IdentifyUI", "LogUI",    "LoginUI",  "ProveUI", "SecretUI",
                         "ProvisionUI", "PgpUI",      "UpdateUI", "VeldraUI", "RekeyUI"};
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(String(static_cast<UIKind>(i)), names[i]);
}

TEST(UIKindDeathTest, UnknownKindIsFatal) {
  // 11 is the first value past RekeyUI, the last kind.
  EXPECT_DEATH(String(static_cast<UIKind>(11)), "unhandled uikind: 11");
}

}  // namespace
}  // namespace libob
