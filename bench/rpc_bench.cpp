// RPC round trips against a raw ping-pong of the same bytes, over a socket
// pair and loopback TCP, and 512 KiB calls with several callers at once.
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
  std::thread dial([&] { near = std::move(rpc::DialTCP(base::Context::Background(), listener->address(), base::kSecond * 10)).value(); });
  std::shared_ptr<base::Conn> far = std::move(listener->Accept()).value();
  dial.join();
  return {near, far};
}

using Blob = std::array<base::Bytes, 1>;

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

void SmallCalls(benchmark::State& state, Link& link) {
  AddArgs args{AddArg{20, 22}};
  int64_t sum = 0;
  for (auto _ : state) {
    if (base::Error err = link.client->Call(base::Context::Background(), "test.1.arith.add",
                                            codec::ValueRef::Of(args), codec::TargetRef::Of(sum))) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SmallCall_SocketPair(benchmark::State& state) {
  static Link* link = new Link(SocketPairConns());
  SmallCalls(state, *link);
}
BENCHMARK(BM_SmallCall_SocketPair)->UseRealTime();

void BM_SmallCall_TCP(benchmark::State& state) {
  static Link* link = new Link(TcpConns());
  SmallCalls(state, *link);
}
BENCHMARK(BM_SmallCall_TCP)->UseRealTime();

// The bytes of one small call and of its reply, written and read as they
// are with no RPC layer: a peer thread answers each request with the reply.
void RawPingPong(benchmark::State& state, Conns conns) {
  AddArgs args{AddArg{20, 22}};
  const int32_t call_kind = 0, reply_kind = 1, seqno = 0;
  const std::string method = "test.1.arith.add";
  const codec::Any no_error, result(int64_t{42});
  const codec::ValueRef call_refs[] = {codec::ValueRef::Of(call_kind), codec::ValueRef::Of(seqno),
                                       codec::ValueRef::Of(method), codec::ValueRef::Of(args)};
  const codec::ValueRef reply_refs[] = {codec::ValueRef::Of(reply_kind), codec::ValueRef::Of(seqno),
                                        codec::ValueRef::Of(no_error), codec::ValueRef::Of(result)};
  const base::Bytes request = *rpc::encodeFrame(call_refs);
  const base::Bytes reply = *rpc::encodeFrame(reply_refs);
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
      state.SkipWithError("raw ping-pong failed");
      break;
    }
  }
  if (conns.first->Close()) state.SkipWithError("close");
  peer.join();
  state.SetItemsProcessed(state.iterations());
}

void BM_RawPingPong_SocketPair(benchmark::State& state) { RawPingPong(state, SocketPairConns()); }
BENCHMARK(BM_RawPingPong_SocketPair)->UseRealTime();

void BM_RawPingPong_TCP(benchmark::State& state) { RawPingPong(state, TcpConns()); }
BENCHMARK(BM_RawPingPong_TCP)->UseRealTime();

// 512 KiB arguments; every caller thread shares one link.
void BM_LargeCall_SocketPair(benchmark::State& state) {
  static Link* link = new Link(SocketPairConns());
  Blob blob{base::Bytes(512 * 1024, 0x5a)};
  int64_t size = 0;
  for (auto _ : state) {
    if (base::Error err = link->client->Call(base::Context::Background(), "test.1.arith.size",
                                             codec::ValueRef::Of(blob), codec::TargetRef::Of(size))) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * 512 * 1024);
}
BENCHMARK(BM_LargeCall_SocketPair)->Threads(1)->Threads(8)->Threads(100)->UseRealTime();

}  // namespace
