// Two transports calling, cancelling and notifying each other from many
// threads at once: every rule of the transport has to hold under the load.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "rpc/client.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"
#include "rpc/transport.h"

namespace rpc {
namespace {

using base::kSecond;
using rpc_testing::AddArg;
using rpc_testing::AddArgs;

constexpr base::Duration kStressGenerous = kSecond * 120;

// A count that a test can wait on.
class Counter {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++n_;
    changed_.notify_all();
  }
  int Get() {
    std::lock_guard lock(mu_);
    return n_;
  }
  // False when `generous` passes before the count reaches `n`.
  bool WaitFor(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kStressGenerous.chrono(), [&] { return n_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int n_ = 0;
};

using Blob = std::array<base::Bytes, 1>;

// A check of every byte and its place.
int64_t Sum(const base::Bytes& bytes) {
  int64_t sum = 0;
  for (size_t i = 0; i < bytes.size(); ++i) sum += static_cast<int64_t>(bytes[i]) * static_cast<int64_t>(i % 251 + 1);
  return sum;
}

// What one side serves: "add" answers a*100000+b, "fail" an error beside a
// result, "hold" waits for its context to end, "note" counts notifications.
struct Served {
  Counter holds_started;
  Counter holds_cancelled;
  Counter notes;

  Protocol Make() {
    Protocol p;
    p.Name = "test.1.stress";
    p.Methods["add"] = {[] { return Holder::Of<AddArgs>(); },
                        [](const base::Context&, Holder& arg) -> base::Result<codec::Any> {
                          const AddArg& a = (*arg.As<AddArgs>())[0];
                          if (a.B % 5 == 0) std::this_thread::yield();  // replies overtake one another
                          return codec::Any(a.A * 100000 + a.B);
                        },
                        KindCall};
    p.Methods["fail"] = {[] { return Holder::Of<AddArgs>(); },
                         [](const base::Context&, Holder&) -> base::Result<codec::Any> {
                           return base::Result<codec::Any>(codec::Any(7), base::NewError("failed"));
                         },
                         KindCall};
    p.Methods["hold"] = {[] { return Holder::Of<AddArgs>(); },
                         [this](const base::Context& ctx, Holder&) -> base::Result<codec::Any> {
                           holds_started.Add();
                           if (!ctx.Done().WaitFor(kStressGenerous)) return codec::Any("never cancelled");
                           holds_cancelled.Add();
                           return ctx.Err();
                         },
                         KindCall};
    p.Methods["sum"] = {[] { return Holder::Of<Blob>(); },
                        [](const base::Context&, Holder& arg) -> base::Result<codec::Any> {
                          return codec::Any(Sum((*arg.As<Blob>())[0]));
                        },
                        KindCall};
    p.Methods["note"] = {[] { return Holder::Of<AddArgs>(); },
                         [this](const base::Context&, Holder&) -> base::Result<codec::Any> {
                           notes.Add();
                           return codec::Any();
                         },
                         KindNotify};
    return p;
  }
};

struct Side {
  std::shared_ptr<Transporter> transport;
  Served served;
  std::unique_ptr<Client> client;
  std::atomic<int> notes_sent = 0;

  explicit Side(std::unique_ptr<SocketConn> conn) {
    transport = NewTransport(std::move(conn), rpc_testing::QuietLogFactory());
    Server server(transport);
    EXPECT_FALSE(server.Register(served.Make()));
    server.Run();
    client = std::make_unique<Client>(transport);
  }
};

// One caller's mix: calls checked against their own answer, failures beside
// results, calls given up by deadline and by cancel, and notifications.
// Returns the number of wrong outcomes.
int MixedCalls(Side& caller, int thread, int calls) {
  int wrong = 0;
  for (int i = 0; i < calls; ++i) {
    AddArgs args{AddArg{thread, i}};
    int64_t result = -1;
    auto call = [&](const base::Context& ctx, const char* method) {
      return caller.client->Call(ctx, method, codec::ValueRef::Of(args), codec::TargetRef::Of(result));
    };
    switch (i % 10) {
      case 6: {
        auto [ctx, cancel] = base::Context::Background().WithTimeout(base::kMillisecond);
        if (call(ctx, "test.1.stress.hold") != base::DeadlineExceeded()) ++wrong;
        cancel();
        break;
      }
      case 7: {
        auto [ctx, cancel] = base::Context::Background().WithCancel();
        std::unique_ptr<base::Timer> timer = base::SystemClock().AfterFunc(base::kMicrosecond * 50, cancel);
        if (call(ctx, "test.1.stress.hold") != base::ContextCanceled()) ++wrong;
        timer->Stop();
        break;
      }
      case 8: {
        if (caller.client->Notify(base::Context::Background(), "test.1.stress.note", codec::ValueRef::Of(args))) {
          ++wrong;
        } else {
          ++caller.notes_sent;
        }
        break;
      }
      case 9: {
        base::Error err = call(base::Context::Background(), "test.1.stress.fail");
        if (err.Message() != "failed" || result != 7) ++wrong;
        break;
      }
      default: {
        base::Error err = call(base::Context::Background(), "test.1.stress.add");
        if (err || result != int64_t{thread} * 100000 + i) ++wrong;
      }
    }
  }
  return wrong;
}

// Runs `work` on `threads` threads, half of them calling from each side, so
// that both sides serve and call; the sum of the wrong outcomes they count.
int FromBothSides(Side& a, Side& b, int threads, const std::function<int(Side& caller, int thread)>& work) {
  std::atomic<int> wrong = 0;
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    Side& caller = t % 2 == 0 ? a : b;
    running.emplace_back([&, t] { wrong += work(caller, t); });
  }
  for (auto& thread : running) thread.join();
  return wrong;
}

TEST(TransportStressTest, MixedCallsCancelsAndNotificationsBothWays) {
  auto pair = std::move(SocketPair()).value();
  Side a(std::move(pair.first));
  Side b(std::move(pair.second));
  EXPECT_EQ(FromBothSides(a, b, 64, [](Side& caller, int t) { return MixedCalls(caller, t, 1000); }), 0);

  // Every notification is served once; every hold that started is cancelled
  // by its caller's cancel message, none left running.
  for (Side* side : {&a, &b}) {
    Side& peer = side == &a ? b : a;
    EXPECT_TRUE(peer.served.notes.WaitFor(side->notes_sent)) << peer.served.notes.Get() << " of " << side->notes_sent;
    EXPECT_EQ(peer.served.notes.Get(), side->notes_sent);
    const int started = peer.served.holds_started.Get();
    EXPECT_GT(started, 0);
    EXPECT_TRUE(peer.served.holds_cancelled.WaitFor(started)) << peer.served.holds_cancelled.Get() << " of " << started;
  }
  EXPECT_TRUE(a.transport->IsConnected());
  EXPECT_TRUE(b.transport->IsConnected());
}

// Frames from a few bytes to several times the socket's room, from many
// callers at once: written whole by their callers, in part by the writer task
// or gathered with others, and read in place or as they arrive.
TEST(TransportStressTest, LargeAndSmallFramesInterleave) {
  auto pair = std::move(SocketPair()).value();
  Side a(std::move(pair.first));
  Side b(std::move(pair.second));
  constexpr int kCalls = 24;
  const int wrong = FromBothSides(a, b, 8, [](Side& caller, int t) {
    int wrong = 0;
    for (int i = 0; i < kCalls; ++i) {
      const size_t size = (static_cast<size_t>(t * kCalls + i) * 7919 * 37) % (size_t{900} << 10);
      Blob blob{base::Bytes(size, 0)};
      for (size_t k = 0; k < size; ++k) blob[0][k] = static_cast<uint8_t>(k * 31 + t + i);
      int64_t sum = -1;
      base::Error err = caller.client->Call(base::Context::Background(), "test.1.stress.sum",
                                            codec::ValueRef::Of(blob), codec::TargetRef::Of(sum));
      if (err || sum != Sum(blob[0])) ++wrong;
    }
    return wrong;
  });
  EXPECT_EQ(wrong, 0);
}

// Calls pending on both sides when the connection breaks all end with
// end-of-stream, and the served requests' contexts end.
TEST(TransportStressTest, BrokenConnectionEndsEveryPendingCall) {
  auto pair = std::move(SocketPair()).value();
  SocketConn* a_conn = pair.first.get();
  Side a(std::move(pair.first));
  Side b(std::move(pair.second));

  constexpr int kPerSide = 16;
  std::thread calls([&] {
    const int wrong = FromBothSides(a, b, 2 * kPerSide, [](Side& caller, int) {
      AddArgs args{};
      int64_t result;
      base::Error err = caller.client->Call(base::Context::Background(), "test.1.stress.hold",
                                            codec::ValueRef::Of(args), codec::TargetRef::Of(result));
      return err == base::EndOfStream() ? 0 : 1;
    });
    EXPECT_EQ(wrong, 0) << "every pending call ends with end-of-stream";
  });
  ASSERT_TRUE(a.served.holds_started.WaitFor(kPerSide));
  ASSERT_TRUE(b.served.holds_started.WaitFor(kPerSide));
  (void)a_conn->Close();  // the first close of this end
  calls.join();
  EXPECT_TRUE(a.transport->Done().WaitFor(kStressGenerous));
  EXPECT_TRUE(b.transport->Done().WaitFor(kStressGenerous));
  EXPECT_TRUE(a.served.holds_cancelled.WaitFor(kPerSide));
  EXPECT_TRUE(b.served.holds_cancelled.WaitFor(kPerSide));
}

}  // namespace
}  // namespace rpc
