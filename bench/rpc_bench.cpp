// RPC round trips against the same bytes written and read with no RPC layer,
// in the same run: small calls against a raw ping-pong over a socket pair and
// loopback TCP with 1, 8 and 64 callers sharing one link, and 512 KiB calls
// against a raw transfer with 1, 8 and 100 callers. Compare items per second:
// the raw runs are one stream, the calls share one transport.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "rpc/client.h"
#include "rpc/socket_conn.h"
#include "rpc/tcp.h"
#include "rpc/testing/fakes.h"
#include "rpc/testing/servers.h"

namespace {

using rpc_testing::AddArg;
using rpc_testing::AddArgs;

using Conns = std::pair<std::shared_ptr<base::Conn>, std::shared_ptr<base::Conn>>;

Conns SocketPairConns() {
  auto pair = std::move(rpc::SocketPair()).value();
  return {std::move(pair.first), std::move(pair.second)};
}

Conns TcpConns() {
  static rpc_testing::TcpListener* listener = new rpc_testing::TcpListener;
  std::shared_ptr<base::Conn> near;
  std::thread dial([&] {
    near = std::move(rpc::DialTCP(base::Context::Background(), listener->address(), base::kSecond * 10)).value();
  });
  std::shared_ptr<base::Conn> far = std::move(listener->Accept()).value();
  dial.join();
  return {near, far};
}

using Blob = std::array<base::Bytes, 1>;
constexpr size_t kLargeSize = 512 * 1024;

rpc::Protocol BenchProtocol() {
  rpc::Protocol p = rpc_testing::ArithProtocol(std::make_shared<rpc_testing::ArithState>());
  p.Methods["size"] = {[] { return rpc::Holder::Of<Blob>(); },
                       [](const base::Context&, rpc::Holder& arg) -> base::Result<codec::Any> {
                         return codec::Any(static_cast<int64_t>((*arg.As<Blob>())[0].size()));
                       },
                       rpc::KindCall};
  return p;
}

// A client transport and a served one over a pair of connections.
struct Link {
  std::shared_ptr<rpc::Transporter> served;
  std::shared_ptr<rpc::Transporter> calling;
  std::unique_ptr<rpc::Client> client;

  explicit Link(Conns conns) {
    auto factory = rpc_testing::QuietLogFactory();
    served = rpc::NewTransport(conns.second, factory);
    calling = rpc::NewTransport(conns.first, factory);
    rpc::Server server(served);
    (void)server.Register(BenchProtocol());
    server.Run();
    client = std::make_unique<rpc::Client>(calling);
  }
};

Link& SocketPairLink() {
  static Link* link = new Link(SocketPairConns());
  return *link;
}

Link& TcpLink() {
  static Link* link = new Link(TcpConns());
  return *link;
}

// Calls `method` with `arg` for as long as the benchmark runs.
template <typename Arg>
void Calls(benchmark::State& state, Link& link, const char* method, const Arg& arg) {
  int64_t result = 0;
  for (auto _ : state) {
    if (base::Error err = link.client->Call(base::Context::Background(), method, codec::ValueRef::Of(arg),
                                            codec::TargetRef::Of(result))) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void SmallCalls(benchmark::State& state, Link& link) {
  Calls(state, link, "test.1.arith.add", AddArgs{AddArg{20, 22}});
}

void LargeCalls(benchmark::State& state, Link& link) {
  Calls(state, link, "test.1.arith.size", Blob{base::Bytes(kLargeSize, 0x5a)});
  state.SetBytesProcessed(state.iterations() * kLargeSize);
}

void BM_SmallCall_SocketPair(benchmark::State& state) { SmallCalls(state, SocketPairLink()); }
BENCHMARK(BM_SmallCall_SocketPair)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

void BM_SmallCall_TCP(benchmark::State& state) { SmallCalls(state, TcpLink()); }
BENCHMARK(BM_SmallCall_TCP)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

void BM_LargeCall_SocketPair(benchmark::State& state) { LargeCalls(state, SocketPairLink()); }
BENCHMARK(BM_LargeCall_SocketPair)->Threads(1)->Threads(8)->Threads(100)->UseRealTime();

// The frames of a call with `arg` and of its reply.
std::pair<base::Bytes, base::Bytes> CallAndReplyFrames(const std::string& method, codec::ValueRef arg,
                                                       const codec::Any& result) {
  const int32_t call_kind = 0, reply_kind = 1, seqno = 0;
  const codec::Any no_error;
  const codec::ValueRef call_refs[] = {codec::ValueRef::Of(call_kind), codec::ValueRef::Of(seqno),
                                       codec::ValueRef::Of(method), arg};
  const codec::ValueRef reply_refs[] = {codec::ValueRef::Of(reply_kind), codec::ValueRef::Of(seqno),
                                        codec::ValueRef::Of(no_error), codec::ValueRef::Of(result)};
  return {*rpc::encodeFrame(call_refs), *rpc::encodeFrame(reply_refs)};
}

// The request and reply bytes, written and read as they are with no RPC
// layer: a peer thread answers each request with the reply.
void RawExchange(benchmark::State& state, Conns conns, const base::Bytes& request, const base::Bytes& reply) {
  std::thread peer([&] {
    rpc::BufferedReader reader(*conns.second);
    std::vector<uint8_t> buffer(request.size());
    while (!reader.ReadFull(buffer) && conns.second->Write(reply.span()).ok()) {
    }
  });
  rpc::BufferedReader reader(*conns.first);
  std::vector<uint8_t> buffer(reply.size());
  for (auto _ : state) {
    if (!conns.first->Write(request.span()).ok() || reader.ReadFull(buffer)) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
  if (conns.first->Close()) state.SkipWithError("close");
  peer.join();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.size()));
}

void RawPingPong(benchmark::State& state, Conns conns) {
  AddArgs args{AddArg{20, 22}};
  auto [request, reply] = CallAndReplyFrames("test.1.arith.add", codec::ValueRef::Of(args), codec::Any(int64_t{42}));
  RawExchange(state, std::move(conns), request, reply);
}

void BM_RawPingPong_SocketPair(benchmark::State& state) { RawPingPong(state, SocketPairConns()); }
BENCHMARK(BM_RawPingPong_SocketPair)->UseRealTime();

void BM_RawPingPong_TCP(benchmark::State& state) { RawPingPong(state, TcpConns()); }
BENCHMARK(BM_RawPingPong_TCP)->UseRealTime();

void BM_RawTransfer_SocketPair(benchmark::State& state) {
  Blob blob{base::Bytes(kLargeSize, 0x5a)};
  auto [request, reply] =
      CallAndReplyFrames("test.1.arith.size", codec::ValueRef::Of(blob), codec::Any(int64_t{kLargeSize}));
  RawExchange(state, SocketPairConns(), request, reply);
}
BENCHMARK(BM_RawTransfer_SocketPair)->UseRealTime();

}  // namespace
