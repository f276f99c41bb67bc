/*
 * Checks the transport's wire form and its life from start to end, mostly by hand-written messages
 * from a raw peer on the far end of a socket pair. The arrays used here start with a type: 0 for a
 * call, 1 for a reply, 2 for a notification, 3 for a cancel; all but the notification carry a
 * sequence number next. Client calls that the test must answer run on a thread of their own, which
 * leaves the test thread free to read the request and write the reply. Events then tell the test
 * when a handler, a call or the transport has got far enough for the next step.
 */
#include "rpc/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/rpc_tags.h"
#include "codec/failure.h"
#include "rpc/client.h"
#include "rpc/errors.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"

namespace rpc {
namespace {

using base::kSecond;
using codec::Any;
using rpc_testing::AddArg;
using rpc_testing::AddArgs;
using rpc_testing::ArithState;
using rpc_testing::CapturingLogOutput;
using rpc_testing::RawPeer;

// Each element converts to Any on its own, so numbers, strings, nullptr and nested arrays mix in
// one list. A nested Message({Any::Map()}) is an argument list with one empty map in it,
// Message({}) an empty argument list.
Any::Array Message(std::initializer_list<Any> elements) { return Any::Array(std::vector<Any>(elements)); }

// The bound turns an event that never comes into a failed check instead of a test that hangs; a
// passing test does not wait it out.
bool WaitFor(const base::Event& event) { return event.WaitFor(kSecond * 30); }

// A transport under test on one end of a socket pair, a raw peer on the other.
struct RawFixture {
  std::shared_ptr<CapturingLogOutput> log = std::make_shared<CapturingLogOutput>();
  std::shared_ptr<Transporter> transport;
  std::unique_ptr<RawPeer> peer;
  // Shared with the arith handlers: they set hold_started, held_cancelled and notified for the
  // test to wait on, and the test sets release to let a held call return.
  std::shared_ptr<ArithState> state = std::make_shared<ArithState>();

  // Leaves the receive loop unstarted, which the idle transport in the Close test depends on.
  // Serve starts it for a server; tests that use just a Client get their replies without calling
  // Run.
  RawFixture() {
    auto pair = std::move(SocketPair()).value();
    transport = NewTransport(std::move(pair.first), rpc_testing::CapturingLogFactory(log));
    peer = std::make_unique<RawPeer>(std::move(pair.second));
  }
  // Serves the arith protocol.
  void Serve() {
    // The Server is a local, yet serving goes on after this method returns, because the protocol
    // and the loop belong to the transport. Registering comes before Run so that the first message
    // read already finds its protocol.
    Server server(transport);
    ASSERT_FALSE(server.Register(rpc_testing::ArithProtocol(state)));
    server.Run();
  }
  // Hands out messages in the order the transport wrote them, so a test has to read each request
  // it wants out of the way. A failed read is recorded with EXPECT, since ASSERT works only in
  // functions returning void, and gives an empty array.
  Any::Array Read() {
    auto message = peer->ReadMessage();
    EXPECT_TRUE(message.ok()) << message.error().Message();
    return message.ok() ? *message : Any::Array();
  }
};

// Runs a call on its own thread.
struct AsyncCall {
  // The call's thread writes err and result, so the test may read them only after done is set.
  base::Error err;
  int64_t result = 0;
  base::Event done;
  std::thread thread;

  // The client is held by reference and must outlive this object: declare it earlier in the test.
  // The context and the method name are copied, because the thread runs on after the constructor's
  // parameters are gone.
  AsyncCall(Client& client, base::Context ctx, std::string method) {
    thread = std::thread([this, &client, ctx, method] {
      AddArgs args{AddArg{1, 2}};
      err = client.Call(ctx, method, codec::ValueRef::Of(args), codec::TargetRef::Of(result));
      done.Set();
    });
  }
  // Blocks until the call returns, so the thread can't write into a destroyed object. The test has
  // to see to it that the call ends, by a reply, a cancel or the end of the transport.
  ~AsyncCall() { thread.join(); }
};

TEST(TransportTest, SequenceNumbersAndTags) {
  RawFixture f;
  Client client(f.transport);
  AsyncCall first(client, base::Context::Background(), "test.1.arith.add");
  Any::Array call = f.Read();
  ASSERT_EQ(call.size(), 4u) << "no tags: four elements";
  EXPECT_EQ(call[0], Any(0));
  EXPECT_EQ(call[1], Any(0)) << "the first call is number 0";
  EXPECT_EQ(call[2], Any("test.1.arith.add"));
  // A reply is type, sequence number, error, result; nullptr in the error's place means success.
  ASSERT_FALSE(f.peer->WriteMessage(Message({1, 0, nullptr, 3})));
  ASSERT_TRUE(WaitFor(first.done));
  EXPECT_FALSE(first.err);
  EXPECT_EQ(first.result, 3);

  // Tags in the context add a fifth element to the call, a map; without them the element is left
  // out, not sent empty.
  base::Context tagged = base::AddRpcTagsToContext(base::Context::Background(), base::CtxRpcTags{{"request", "r1"}});
  AsyncCall second(client, tagged, "test.1.arith.add");
  call = f.Read();
  ASSERT_EQ(call.size(), 5u);
  EXPECT_EQ(call[1], Any(1));
  ASSERT_EQ(call[4].kind(), Any::Kind::kMap);
  EXPECT_EQ(call[4].MapValue().size(), 1u);
  EXPECT_EQ(call[4].MapValue().at(Any("request")), Any("r1"));
  ASSERT_FALSE(f.peer->WriteMessage(Message({1, 1, "it failed", 9})));
  ASSERT_TRUE(WaitFor(second.done));
  EXPECT_EQ(second.err.Message(), "it failed");
  EXPECT_EQ(second.result, 9) << "a result travels beside an application error";
}

TEST(TransportTest, TagFunctionTurnsLogTagsIntoRpcTags) {
  RawFixture f;
  // The context of this call carries no RPC tags, so the map on the wire can come only from the
  // function.
  Client client(f.transport, nullptr, [](const base::Context&) {
    return std::optional<std::map<std::string, std::string>>(std::map<std::string, std::string>{{"user", "alice"}});
  });
  AsyncCall call(client, base::Context::Background(), "test.1.arith.add");
  Any::Array sent = f.Read();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4].MapValue().at(Any("user")), Any("alice"));
  ASSERT_FALSE(f.peer->WriteMessage(Message({1, sent[1], nullptr, 0})));
  ASSERT_TRUE(WaitFor(call.done));
}

TEST(TransportTest, CancelSendsCancelAndLateRepliesAreDropped) {
  RawFixture f;
  Client client(f.transport);
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  AsyncCall call(client, ctx, "test.1.arith.add");
  // Reading the request first proves that it went out before the cancel. The peer then has a call
  // to be told about, and the cancel message must name its number, 0.
  Any::Array sent = f.Read();
  cancel();
  ASSERT_TRUE(WaitFor(call.done));
  EXPECT_EQ(call.err, base::ContextCanceled());
  Any::Array cancel_message = f.Read();
  EXPECT_EQ(cancel_message, Message({3, 0, "test.1.arith.add"}));

  // The late reply finds no call; a second one for the next call still works.
  ASSERT_FALSE(f.peer->WriteMessage(Message({1, 0, nullptr, 5})));
  // A cancelled call's number is not used again: this call gets 1, so the late answer 5 for number
  // 0 can't be taken for its result.
  AsyncCall next(client, base::Context::Background(), "test.1.arith.add");
  sent = f.Read();
  EXPECT_EQ(sent[1], Any(1));
  ASSERT_FALSE(f.peer->WriteMessage(Message({1, 1, nullptr, 6})));
  ASSERT_FALSE(f.peer->WriteMessage(Message({1, 1, nullptr, 60})));  // a duplicate is dropped too
  ASSERT_TRUE(WaitFor(next.done));
  EXPECT_FALSE(next.err);
  EXPECT_EQ(next.result, 6);
  EXPECT_TRUE(f.transport->IsConnected());
}

TEST(TransportTest, CancelMessageCancelsTheServedContext) {
  RawFixture f;
  f.Serve();
  // The peer picks its own numbers for the calls it makes; 4 needs no calls before it.
  ASSERT_FALSE(f.peer->WriteMessage(Message({0, 4, "test.1.arith.hold", Message({Any::Map()})})));
  // The handler must be running before the cancel is sent, or the test would not show that a
  // context already in use gets cancelled.
  ASSERT_TRUE(WaitFor(f.state->hold_started));
  ASSERT_FALSE(f.peer->WriteMessage(Message({3, 4, "test.1.arith.hold"})));
  EXPECT_TRUE(WaitFor(f.state->held_cancelled));
}

TEST(TransportTest, CancelForAnotherSequenceNumberOrANotificationDoesNothing) {
  RawFixture f;
  f.Serve();
  ASSERT_FALSE(f.peer->WriteMessage(Message({0, 4, "test.1.arith.hold", Message({Any::Map()})})));
  ASSERT_TRUE(WaitFor(f.state->hold_started));
  ASSERT_FALSE(f.peer->WriteMessage(Message({3, 5, "test.1.arith.hold"})));
  ASSERT_FALSE(f.peer->WriteMessage(Message({3, -1, "test.1.arith.note"})));
  // A notification served meanwhile ends without touching the held call.
  ASSERT_FALSE(f.peer->WriteMessage(Message({2, "test.1.arith.note", Message({Any::Map()})})));
  // The notification was written after both cancels and the stream keeps its order, so once it is
  // served the cancels have been read. Only then does releasing the hold prove that they left call
  // 4 alone.
  ASSERT_TRUE(WaitFor(f.state->notified));
  f.state->release.Set();
  Any::Array reply = f.Read();
  EXPECT_EQ(reply, Message({1, 4, nullptr, "held"}));
  EXPECT_FALSE(f.state->held_cancelled.IsSet());
}

TEST(TransportTest, UnknownMethodsAndProtocols) {
  RawFixture f;
  f.Serve();
  // A notification has no number to answer to, so its unknown method is passed over without a
  // reply; the next message read must already be the answer to call 1.
  ASSERT_FALSE(f.peer->WriteMessage(Message({2, "test.1.arith.nothing", Message({})})));
  ASSERT_FALSE(f.peer->WriteMessage(Message({0, 1, "test.1.arith.nothing", Message({})})));
  EXPECT_EQ(f.Read(), Message({1, 1, "method 'nothing' not found in protocol 'test.1.arith'", nullptr}));
  // The name is split at its last dot: "other.1.x.y" is method "y" of protocol "other.1.x". With
  // no dot, as in "nodot" below, the protocol name is empty.
  ASSERT_FALSE(f.peer->WriteMessage(Message({0, 2, "other.1.x.y", Message({})})));
  EXPECT_EQ(f.Read(), Message({1, 2, "protocol not found: other.1.x", nullptr}));
  ASSERT_FALSE(f.peer->WriteMessage(Message({0, 3, "nodot", Message({})})));
  EXPECT_EQ(f.Read(), Message({1, 3, "protocol not found: ", nullptr}));
  // The empty map leaves both numbers of the argument at zero, hence the result 0.
  ASSERT_FALSE(f.peer->WriteMessage(Message({0, 4, "test.1.arith.add", Message({Any::Map()})})));
  EXPECT_EQ(f.Read(), Message({1, 4, nullptr, 0})) << "the notification got nothing; the loop runs on";
}

TEST(TransportTest, TransportErrorWrapperShapesRoutingErrors) {
  auto pair = std::move(SocketPair()).value();
  auto transport = NewTransport(std::move(pair.first), rpc_testing::CapturingLogFactory(
                                                           std::make_shared<CapturingLogOutput>()),
                                [](const base::Error& err) {
                                  // What the function returns takes the error's place in the
                                  // reply, here a map where a plain string would otherwise stand.
                                  return Any(Any::Map({{Any("desc"), Any(err.Message())}}));
                                });
  RawPeer peer(std::move(pair.second));
  Server server(transport);
  server.Run();
  // No protocol is registered, so "a.b" fails in routing, before any handler could produce an
  // error of its own.
  ASSERT_FALSE(peer.WriteMessage(Message({0, 1, "a.b", Message({})})));
  auto reply = peer.ReadMessage();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ((*reply)[2].MapValue().at(Any("desc")), Any("protocol not found: a"));
}

TEST(TransportTest, UndecodableArgumentStopsTheTransport) {
  RawFixture f;
  Server server(f.transport);
  ASSERT_FALSE(server.Register(rpc_testing::ArithProtocol(f.state)));
  Client client(f.transport);
  AsyncCall pending(client, base::Context::Background(), "test.1.arith.add");
  // Makes sure the call is on the wire, and so pending, before the bad message arrives.
  f.Read();
  // The arguments sit at position 3, counted from zero, and must be an array. The type, the method
  // and the length of 4 were still read, which is why the log line can name them.
  ASSERT_FALSE(f.peer->WriteMessage(Message({0, 9, "test.1.arith.add", "not an array"})));
  ASSERT_TRUE(WaitFor(pending.done));
  // The two views of one failure differ: a pending call sees plain end-of-stream, while the
  // transport's Err keeps the decode error that caused it.
  EXPECT_EQ(pending.err, base::EndOfStream());
  ASSERT_TRUE(WaitFor(f.transport->Done()));
  EXPECT_FALSE(f.transport->IsConnected());
  EXPECT_TRUE(base::isType<RPCDecodeError>(f.transport->Err())) << f.transport->Err().Message();
  EXPECT_NE(f.transport->Err().Message().find("error decoding message field at position 3"), std::string::npos)
      << f.transport->Err().Message();
  EXPECT_EQ(f.log->Count("Error in transport: RPC error. type: 0, method: test.1.arith.add, length: 4"), 1);
  EXPECT_EQ(f.peer->ReadMessage().error(), base::EndOfStream()) << "the connection is closed";

  int64_t result;
  AddArgs args{};
  EXPECT_EQ(client.Call(base::Context::Background(), "test.1.arith.add", codec::ValueRef::Of(args),
                        codec::TargetRef::Of(result)),
            base::EndOfStream())
      << "a stopped transport answers at once";
  EXPECT_EQ(client.Notify(base::Context::Background(), "test.1.arith.note", codec::ValueRef::Of(args)),
            base::EndOfStream());
}

TEST(TransportTest, PeerCloseEndsPendingCallsAndServer) {
  RawFixture f;
  Server server(f.transport);
  Client client(f.transport);
  AsyncCall a(client, base::Context::Background(), "test.1.arith.add");
  AsyncCall b(client, base::Context::Background(), "test.1.arith.add");
  // Both requests are taken off the wire before the close, so that two calls are pending when it
  // comes.
  f.Read();
  f.Read();
  ASSERT_FALSE(f.peer->conn().Close());
  ASSERT_TRUE(WaitFor(a.done));
  ASSERT_TRUE(WaitFor(b.done));
  EXPECT_EQ(a.err, base::EndOfStream());
  EXPECT_EQ(b.err, base::EndOfStream());
  ASSERT_TRUE(WaitFor(server.Done()));
  EXPECT_EQ(server.Err(), base::EndOfStream());
  EXPECT_EQ(f.log->Count("E "), 0) << "end-of-stream logs nothing at error level";
  // The addresses are compared because Run returns a reference to the very event that Done
  // returns.
  EXPECT_EQ(&server.Run(), &server.Done()) << "Run after the end starts nothing";
}

// An owner that shares the transport ends it all the same: the receive loop
// and the served request have ended when Close returns, and a transport whose
// loop never started ends at once.
TEST(TransportTest, CloseEndsTheLoopThoughOthersHoldTheTransport) {
  RawFixture f;
  f.Serve();
  ASSERT_FALSE(f.peer->WriteMessage(Message({0, 4, "test.1.arith.hold", Message({Any::Map()})})));
  ASSERT_TRUE(WaitFor(f.state->hold_started));
  // With a second owner, dropping one reference would not destroy the transport; the end has to
  // come from Close itself.
  std::shared_ptr<Transporter> other = f.transport;
  f.transport->Close();
  // IsSet, not a wait: Close has to return after the handler has seen its cancel, so the event
  // must be set already.
  EXPECT_TRUE(f.state->held_cancelled.IsSet()) << "the served request ended first";
  EXPECT_TRUE(f.transport->Done().IsSet());
  EXPECT_FALSE(f.transport->IsConnected());
  f.transport->Close();  // again: nothing left to wait for

  RawFixture idle;
  idle.transport->Close();
  EXPECT_TRUE(idle.transport->Done().IsSet());
  EXPECT_EQ(&idle.transport->ReceiveFrames(), &idle.transport->Done()) << "nothing starts after the close";
  EXPECT_TRUE(idle.transport->Done().IsSet());
}

// A connection whose writes fail.
class BrokenWrites : public base::Conn {
 public:
  explicit BrokenWrites(std::unique_ptr<base::Conn> conn) : conn_(std::move(conn)) {}
  // Reads still reach the real connection, so the end of the transport can come only from the
  // failed write.
  base::Result<size_t> Read(std::span<uint8_t> buffer) override { return conn_->Read(buffer); }
  base::Result<size_t> Write(std::span<const uint8_t>) override { return base::NetError("write", "broken pipe"); }
  base::Error Close() override { return conn_->Close(); }
  std::optional<base::NetAddr> LocalAddr() const override { return std::nullopt; }
  std::optional<base::NetAddr> RemoteAddr() const override { return std::nullopt; }

 private:
  std::unique_ptr<base::Conn> conn_;
};

// After a failed frame the stream is out of step: the transport ends, and the
// call sees end-of-stream, which a reconnecting connection runs again.
TEST(TransportTest, FailedWriteEndsTheTransport) {
  auto pair = std::move(SocketPair()).value();
  auto transport = NewTransport(std::make_shared<BrokenWrites>(std::move(pair.first)),
                                rpc_testing::CapturingLogFactory(std::make_shared<CapturingLogOutput>()));
  Client client(transport);
  AddArgs args{};
  int64_t result;
  // Called on the test's own thread, as no peer has to answer: the failed write alone must end the
  // call.
  EXPECT_EQ(client.Call(base::Context::Background(), "test.1.arith.add", codec::ValueRef::Of(args),
                        codec::TargetRef::Of(result)),
            base::EndOfStream());
  EXPECT_TRUE(WaitFor(transport->Done()));
}

// A peer that reads nothing holds up the writer, never a caller whose
// context ends.
TEST(TransportTest, CallersGiveUpWhileTheWriterIsStuck) {
  RawFixture f;
  Client client(f.transport);
  // Eight MiB, far more than the socket takes in while the peer reads nothing, so the write of
  // this frame stays unfinished.
  std::array<base::Bytes, 1> big{base::Bytes(size_t{8} << 20, 0x77)};
  const AddArgs small{};
  // The order matters: the large frame blocks the writer first, then the small one has to wait
  // behind it. Both callers must still return at their own deadline.
  for (const auto& arg : {codec::ValueRef::Of(big), codec::ValueRef::Of(small)}) {
    auto [ctx, cancel] = base::Context::Background().WithTimeout(base::kMillisecond * 50);
    int64_t result;
    EXPECT_EQ(client.Call(ctx, "test.1.arith.add", arg, codec::TargetRef::Of(result)), base::DeadlineExceeded());
    cancel();
  }
}

TEST(TransportTest, RegisteringTwiceKeepsTheFirst) {
  RawFixture f;
  Server server(f.transport);
  ASSERT_FALSE(server.Register(rpc_testing::ArithProtocol(f.state)));
  // The name decides: even an identical protocol is refused with an error once "test.1.arith" is
  // taken.
  base::Error again = server.Register(rpc_testing::ArithProtocol(f.state));
  EXPECT_EQ(again.Message(), "test.1.arith: protocol already registered");
}

// A value whose encoding always fails.
struct Unencodable {
  void CodecEncodeSelf(codec::Encoder&) const { codec::Raisef("cannot encode this"); }
  void CodecDecodeSelf(codec::Decoder& d) { d.swallow(); }
};

// A served result that cannot be encoded still gets an answer.
TEST(TransportTest, UnencodableResultGetsAnErrorReply) {
  RawFixture f;
  Protocol p;
  p.Name = "test.1.bad";
  // An empty Holder will do, since the handler never looks at its argument.
  p.Methods["nan"] = {[] { return Holder(); },
                      [](const base::Context&, Holder&) -> base::Result<codec::Any> {
                        // The handler itself succeeds; the failure arises only when the reply is
                        // encoded. The caller would wait for ever if the transport then sent
                        // nothing.
                        return Any::Of(Unencodable{});
                      },
                      KindCall};
  Server server(f.transport);
  ASSERT_FALSE(server.Register(p));
  server.Run();
  ASSERT_FALSE(f.peer->WriteMessage(Message({0, 1, "test.1.bad.nan", Message({})})));
  Any::Array reply = f.Read();
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0], Any(1));
  // The encoding error moves into the error's place and the result becomes nil, so the peer gets a
  // well-formed reply.
  EXPECT_EQ(reply[2], Any("cannot encode this"));
  EXPECT_EQ(reply[3], Any());
  EXPECT_EQ(f.log->Count("Reply error for 1: cannot encode this"), 1);
}

// Two transports talking: each side's calls get their own results, however
// the calls interleave.
TEST(TransportTest, ManyConcurrentCallersGetTheirOwnResults) {
  auto pair = std::move(SocketPair()).value();
  auto quiet = std::make_shared<StandardLogOptions>();
  auto out = std::make_shared<CapturingLogOutput>();
  auto client_side = NewTransport(std::move(pair.first), rpc_testing::CapturingLogFactory(out, quiet));
  auto server_side = NewTransport(std::move(pair.second), rpc_testing::CapturingLogFactory(out, quiet));

  Protocol p;
  p.Name = "test.1.load";
  p.Methods["add"] = {[] { return Holder::Of<AddArgs>(); },
                      [](const base::Context&, Holder& arg) -> base::Result<codec::Any> {
                        const AddArg& a = (*arg.As<AddArgs>())[0];
                        // Uneven service times, so that replies overtake one another.
                        if (a.B % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                        if (a.B % 5 == 0) std::this_thread::yield();
                        // The answer names its caller: thread 3 with call 42 gets 300042. As call
                        // numbers stay below 100000, no two calls share an answer, and a reply
                        // handed to the wrong caller shows.
                        return codec::Any(a.A * 100000 + a.B);
                      },
                      KindCall};
  Server server(server_side);
  ASSERT_FALSE(server.Register(p));
  server.Run();
  // All threads share this one client and its connection, so only the sequence numbers tell their
  // replies apart.
  Client client(client_side);

  constexpr int kThreads = 64;
  constexpr int kCalls = 1000;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        AddArgs args{AddArg{t, i}};
        // No right answer is negative, so a call that returns without an error but leaves the
        // result untouched counts as wrong.
        int64_t result = -1;
        base::Error err = client.Call(base::Context::Background(), "test.1.load.add", codec::ValueRef::Of(args),
                                      codec::TargetRef::Of(result));
        if (err || result != int64_t{t} * 100000 + i) ++wrong;
      }
    });
  }
  // Joining comes before the count is read, so that every call is in it, and before the client and
  // the counter go out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace rpc
