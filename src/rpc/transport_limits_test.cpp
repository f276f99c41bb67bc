// What a peer can make a transport hold: memory for frames it only declares,
// threads for requests it sends at once, and the transport itself through a
// served handler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "base/testing/generous.h"
#include "rpc/client.h"
#include "rpc/receiver.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"
#include "rpc/transport.h"

namespace rpc {
namespace {

using base::kSecond;
using codec::Any;
using rpc_testing::RawPeer;

using base::testing::kGenerous;

Any::Array MessageArray(std::initializer_list<Any> elements) { return Any::Array(std::vector<Any>(elements)); }

// A connection that reports when its reader, having had `after` bytes, asks
// for more, and when it is destroyed.
class WatchedConn : public base::Conn {
 public:
  WatchedConn(std::unique_ptr<base::Conn> conn, size_t after) : conn_(std::move(conn)), after_(after) {}
  ~WatchedConn() override { destroyed_.Set(); }

  base::Result<size_t> Read(std::span<uint8_t> buffer) override {
    if (delivered_ >= after_) asks_for_more_.Set();
    base::Result<size_t> n = conn_->Read(buffer);
    if (n.has_value()) delivered_ += *n;
    return n;
  }
  base::Result<size_t> Write(std::span<const uint8_t> data) override { return conn_->Write(data); }
  base::Result<size_t> TryWrite(std::span<const uint8_t> data) override { return conn_->TryWrite(data); }
  base::Error Close() override { return conn_->Close(); }
  std::optional<base::NetAddr> LocalAddr() const override { return std::nullopt; }
  std::optional<base::NetAddr> RemoteAddr() const override { return std::nullopt; }

  const base::Event& asks_for_more() const { return asks_for_more_; }
  const base::Event& destroyed() const { return destroyed_; }

 private:
  std::unique_ptr<base::Conn> conn_;
  const size_t after_;
  std::atomic<size_t> delivered_ = 0;
  base::Event asks_for_more_;
  base::Event destroyed_;
};

// The bytes of this process that are in memory.
int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Eight peers that each declare a 64 MiB frame and then send nothing cost
// about what they sent, not what they declared.
TEST(TransportLimitsTest, DeclaredFramesCostOnlyWhatArrives) {
  constexpr int kPeers = 8;
  const uint8_t prefix[] = {0xce, 0x04, 0x00, 0x00, 0x00};  // 64 MiB, the default limit
  const int64_t before = ResidentBytes();
  std::vector<std::shared_ptr<Transporter>> transports;
  std::vector<std::unique_ptr<RawPeer>> peers;
  std::vector<const WatchedConn*> conns;
  for (int i = 0; i < kPeers; ++i) {
    auto pair = std::move(SocketPair()).value();
    auto conn = std::make_shared<WatchedConn>(std::move(pair.first), sizeof(prefix));
    conns.push_back(conn.get());
    transports.push_back(NewTransport(conn, rpc_testing::QuietLogFactory()));
    peers.push_back(std::make_unique<RawPeer>(std::move(pair.second)));
    ASSERT_FALSE(peers.back()->WriteBytes(prefix));
    transports.back()->ReceiveFrames();
  }
  // Each transport has read the prefix and waits for the frame's bytes.
  for (const WatchedConn* conn : conns) ASSERT_TRUE(conn->asks_for_more().WaitFor(kGenerous));
  const int64_t grown = ResidentBytes() - before;
  EXPECT_LT(grown, int64_t{32} << 20) << "declared: " << (int64_t{kPeers} << 26);

  for (auto& peer : peers) (void)peer->conn().Close();  // each end closes once
  for (auto& transport : transports) {
    ASSERT_TRUE(transport->Done().WaitFor(kGenerous));
    EXPECT_EQ(transport->Err(), base::EndOfStream()) << transport->Err().Message();
  }
}

// "test.1.gate.wait" runs until its context ends or the gate opens, and keeps
// count of the requests running at once.
struct Gate {
  base::Event open;
  std::mutex mu;
  int running = 0;
  int most = 0;
  std::vector<int64_t> started;  // the argument of each, in the order they started
  std::vector<int64_t> cancelled_at_start;
  std::vector<base::Event> started_events = std::vector<base::Event>(8);
  std::vector<base::Event> ended_events = std::vector<base::Event>(8);  // once it uses the gate no more

  Protocol Make() {
    Protocol p;
    p.Name = "test.1.gate";
    p.Methods["wait"] = {[] { return Holder::Of<std::array<int64_t, 1>>(); },
                         [this](const base::Context& ctx, Holder& arg) -> base::Result<codec::Any> {
                           const int64_t n = (*arg.As<std::array<int64_t, 1>>())[0];
                           const base::Event ended = ended_events[n];
                           {
                             std::lock_guard lock(mu);
                             most = std::max(most, ++running);
                             started.push_back(n);
                             if (ctx.Err()) cancelled_at_start.push_back(n);
                           }
                           started_events[n].Set();
                           const int first = base::WaitAny({&ctx.Done(), &open}, kGenerous);
                           {
                             std::lock_guard lock(mu);
                             --running;
                           }
                           ended.Set();
                           if (first == 0) return ctx.Err();
                           return codec::Any("done");
                         },
                         KindCall};
    return p;
  }
};

// A transport with room for `max_served` requests at once that serves `gate`
// to a raw peer.
struct GatedTransport {
  GatedTransport(Gate& gate, int max_served) {
    auto pair = std::move(SocketPair()).value();
    transport = NewTransport(std::move(pair.first), rpc_testing::QuietLogFactory(), nullptr,
                             TransportOptions{.max_served_requests = max_served});
    peer = std::make_unique<RawPeer>(std::move(pair.second));
    Server server(transport);
    EXPECT_FALSE(server.Register(gate.Make()));
    server.Run();
  }
  std::shared_ptr<Transporter> transport;
  std::unique_ptr<RawPeer> peer;
};

// With room for two served requests at once, the others wait their turn in
// order while reading goes on, and a cancel reaches a request that waits.
TEST(TransportLimitsTest, ServedRequestsBeyondTheBoundWaitTheirTurn) {
  Gate gate;
  GatedTransport t(gate, 2);
  RawPeer& peer = *t.peer;

  for (int n = 1; n <= 5; ++n) ASSERT_FALSE(peer.WriteMessage(MessageArray({0, n, "test.1.gate.wait", MessageArray({n})})));
  ASSERT_TRUE(gate.started_events[1].WaitFor(kGenerous));
  ASSERT_TRUE(gate.started_events[2].WaitFor(kGenerous));
  // Reading goes on: a cancel reaches a running request and makes room, which
  // the first waiting request takes. One slot at a time, so that the order of
  // starts is the transport's, not a race of two freed handlers.
  ASSERT_FALSE(peer.WriteMessage(MessageArray({3, 1, "test.1.gate.wait"})));
  ASSERT_TRUE(gate.started_events[3].WaitFor(kGenerous));
  ASSERT_FALSE(peer.WriteMessage(MessageArray({3, 2, "test.1.gate.wait"})));
  ASSERT_TRUE(gate.started_events[4].WaitFor(kGenerous));
  // Request 5 waits; its cancel ends it before it starts. An unknown method is
  // answered by the reading task itself, so its answer shows the cancel was read.
  ASSERT_FALSE(peer.WriteMessage(MessageArray({3, 5, "test.1.gate.wait"})));
  ASSERT_FALSE(peer.WriteMessage(MessageArray({0, 9, "test.1.gate.none", MessageArray({})})));
  auto reply = peer.ReadMessage();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, MessageArray({1, 9, "method 'none' not found in protocol 'test.1.gate'", nullptr}));
  gate.open.Set();

  // Cancelled requests send no reply.
  std::map<Any, Any> replies;
  while (replies.size() < 2) {
    reply = peer.ReadMessage();
    ASSERT_TRUE(reply.ok()) << reply.error().Message();
    replies[(*reply)[1]] = (*reply)[3];
  }
  const std::map<Any, Any> expected = {{Any(3), Any("done")}, {Any(4), Any("done")}};
  EXPECT_EQ(replies, expected);
  // Request 5 sends no reply: the test waits for its end, so that the gate outlives it.
  ASSERT_TRUE(gate.ended_events[5].WaitFor(kGenerous));
  std::lock_guard lock(gate.mu);
  EXPECT_EQ(gate.most, 2);
  ASSERT_EQ(gate.started.size(), 5u);
  EXPECT_EQ(std::vector<int64_t>(gate.started.begin() + 2, gate.started.end()), (std::vector<int64_t>{3, 4, 5}))
      << "waiting requests start in the order they came";
  EXPECT_EQ(gate.cancelled_at_start, std::vector<int64_t>{5});
}

// A transport that goes ends its served requests first: it cancels and waits
// for the one that runs, and the one that waits its turn never starts.
TEST(TransportLimitsTest, NoServedRequestOutlivesItsTransport) {
  Gate gate;
  GatedTransport t(gate, 1);
  RawPeer& peer = *t.peer;
  ASSERT_FALSE(peer.WriteMessage(MessageArray({0, 1, "test.1.gate.wait", MessageArray({1})})));
  ASSERT_TRUE(gate.started_events[1].WaitFor(kGenerous));
  ASSERT_FALSE(peer.WriteMessage(MessageArray({0, 2, "test.1.gate.wait", MessageArray({2})})));
  // Answered by the reading task once it has read request 2, which waits.
  ASSERT_FALSE(peer.WriteMessage(MessageArray({0, 9, "test.1.gate.none", MessageArray({})})));
  ASSERT_TRUE(peer.ReadMessage().ok());

  t.transport.reset();
  EXPECT_TRUE(gate.ended_events[1].IsSet()) << "the running request outlived its transport";
  ASSERT_TRUE(ServePool().WaitIdle(kGenerous));
  std::lock_guard lock(gate.mu);
  EXPECT_EQ(gate.started, std::vector<int64_t>{1}) << "a waiting request started after its transport went";
}

// A served handler that holds a client of its own transport keeps the
// transport only while the connection lasts; then it is freed.
TEST(TransportLimitsTest, AHandlerHoldingItsOwnTransportLetsItGo) {
  auto pair = std::move(SocketPair()).value();
  auto conn = std::make_shared<WatchedConn>(std::move(pair.first), 0);
  const base::Event destroyed = conn->destroyed();
  RawPeer peer(std::move(pair.second));
  std::weak_ptr<Transporter> weak;
  {
    auto transport = NewTransport(std::move(conn), rpc_testing::QuietLogFactory());
    weak = transport;
    auto client = std::make_shared<Client>(transport);
    Protocol p;
    p.Name = "test.1.self";
    p.Methods["connected"] = {[] { return Holder(); },
                              [client](const base::Context&, Holder&) -> base::Result<codec::Any> {
                                return codec::Any(client->transport()->IsConnected());
                              },
                              KindCall};
    Server server(transport);
    ASSERT_FALSE(server.Register(std::move(p)));
    server.Run();
  }
  ASSERT_FALSE(peer.WriteMessage(MessageArray({0, 1, "test.1.self.connected", MessageArray({})})));
  auto reply = peer.ReadMessage();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, MessageArray({1, 1, nullptr, true}));
  EXPECT_FALSE(destroyed.IsSet()) << "still serving its peer";

  {
    std::shared_ptr<Transporter> transport = weak.lock();
    ASSERT_TRUE(transport);
    (void)peer.conn().Close();  // the peer's end, once
    ASSERT_TRUE(transport->Done().WaitFor(kGenerous));
    Protocol late;
    late.Name = "test.1.late";
    EXPECT_EQ(transport->RegisterProtocol(late), base::EndOfStream()) << "nothing more is served";
  }
  EXPECT_TRUE(destroyed.WaitFor(kGenerous)) << "the transport and its connection were freed";
}

}  // namespace
}  // namespace rpc
