#include "libob/socket/socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/shared_pools.h"
#include "libob/socket/rpc_log.h"
#include "libob/util/testing/temp_dir.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"
#include "rpc/client.h"
#include "rpc/receiver.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"

namespace libob {
namespace {

constexpr base::Duration kLongWait = base::kSecond * 30;


// A socket whose dials a test decides: a socket-pair end, or an error.
class FakeServiceSocket : public ServiceSocket {
 public:
  base::Result<std::unique_ptr<npipe::PipeListener>> BindToSocket() override { return base::NewError("no bind"); }
  base::Result<std::shared_ptr<base::Conn>> DialSocket() override {
    ++dials;
    if (fail) return base::NewError("pipe busy");
    auto pair = rpc::SocketPair();
    if (!pair.ok()) return pair.error();
    peer = std::move(pair->second);
    return std::shared_ptr<base::Conn>(std::move(pair->first));
  }

  std::atomic<int> dials{0};
  bool fail = false;
  std::unique_ptr<rpc::SocketConn> peer;  // the service's end of the last dial
};

class SocketTest : public ::testing::Test {
 protected:
  SocketTest() {
    for (const char* v : {"OXBEAM_RUN_MODE", "OXBEAM_CONFIG_FILE", "OXBEAM_STANDALONE", "OXBEAM_SOCKET_FILE",
                          "OXBEAM_LOCAL_RPC_DEBUG"}) {
      vars_.push_back(std::make_unique<testing::ScopedEnv>(v, nullptr));
    }
  }
  void SetVar(const char* name, const std::string& value) {
    vars_.push_back(std::make_unique<testing::ScopedEnv>(name, value.c_str()));
  }
  GlobalContext& g() {
    if (!g_) {
      g_ = std::make_unique<GlobalContext>(std::make_shared<logger::TestLogger>(sink_));
      g_->Init();
    }
    return *g_;
  }
  // Installs a fake socket in the context's slot.
  std::shared_ptr<FakeServiceSocket> InstallFake() {
    auto fake = std::make_shared<FakeServiceSocket>();
    Makers().NewSocket = [fake](GlobalContext&) { return base::Result<std::shared_ptr<Socket>>(fake); };
    EXPECT_FALSE(g().ConfigureSocketInfo());
    return fake;
  }
  ~SocketTest() override { Makers() = saved_; }

  testing::TempDir dir_;
  testing::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "roaming").c_str()};
  std::vector<std::unique_ptr<testing::ScopedEnv>> vars_;
  ComponentMakers saved_ = Makers();
  std::shared_ptr<logger::testing::RecordingSink> sink_ =
      std::make_shared<logger::testing::RecordingSink>(logger::testing::RecordingSink::OnFatal::kFailTest);
  std::unique_ptr<GlobalContext> g_;
};

TEST(PipeNameTest, VolumeNameIsCutOff) {
  struct Case {
    std::string_view file, pipe;
  } cases[] = {
      {"C:\\Users\\u\\oxbeamd.sock", "\\\\.\\pipe\\ruvizovur\\Users\\u\\oxbeamd.sock"},
      {"D:\\x\\y.sock", "\\\\.\\pipe\\ruvizovur\\x\\y.sock"},
      {"oxbeamd.sock", "\\\\.\\pipe\\ruvizovuroxbeamd.sock"},
      {"\\\\server\\share\\dir\\s.sock", "\\\\.\\pipe\\ruvizovur\\dir\\s.sock"},
      {"/run/user/oxbeamd.sock", "\\\\.\\pipe\\ruvizovur/run/user/oxbeamd.sock"},
      {"1:\\x.sock", "\\\\.\\pipe\\ruvizovur1:\\x.sock"},  // not a drive letter
  };
  for (const Case& c : cases) EXPECT_EQ(PipeNameForSocketFile(c.file), c.pipe) << c.file;
}

TEST_F(SocketTest, NewSocketBindsAndDialsOnePipe) {
  SetVar("OXBEAM_SOCKET_FILE", "C:\\u\\oxbeamd.sock");
  base::Result<std::shared_ptr<Socket>> socket = NewSocket(g());
  ASSERT_TRUE(socket.ok()) << socket.error().Message();
  auto* info = dynamic_cast<SocketInfo*>(socket->get());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetBindFile(), "\\\\.\\pipe\\ruvizovur\\u\\oxbeamd.sock");
  EXPECT_EQ(info->GetDialFiles(), std::vector<std::string>{info->GetBindFile()});
}

TEST_F(SocketTest, ConnectedTransportIsReusedUntilItStops) {
  std::shared_ptr<FakeServiceSocket> fake = InstallFake();
  SocketResult first = GetSocket(g(), false);
  ASSERT_FALSE(first.err);
  EXPECT_TRUE(first.is_new);
  ASSERT_NE(first.xp, nullptr);
  SocketResult again = GetSocket(g(), false);
  EXPECT_FALSE(again.is_new);
  EXPECT_EQ(again.xp, first.xp);
  EXPECT_EQ(again.conn, first.conn);
  EXPECT_EQ(fake->dials, 1);

  // The service hangs up: the next call dials again.
  first.xp->ReceiveFrames();
  ASSERT_FALSE(fake->peer->Close());
  ASSERT_TRUE(first.xp->Done().WaitFor(kLongWait));
  SocketResult redialled = GetSocket(g(), false);
  ASSERT_FALSE(redialled.err);
  EXPECT_TRUE(redialled.is_new);
  EXPECT_NE(redialled.xp, first.xp);
  EXPECT_EQ(fake->dials, 2);
  EXPECT_EQ(sink_->Count("| rpc transport isn't connected, reconnecting..."), 1);

  SocketResult reset = ResetSocket(g(), false);
  EXPECT_TRUE(reset.is_new);
  EXPECT_NE(reset.xp, redialled.xp);
  EXPECT_EQ(fake->dials, 3);
}

// The close ends the cached transport's read loop though its caller still
// holds it, and the next call dials again.
TEST_F(SocketTest, CloseEndsTheCachedConnection) {
  std::shared_ptr<FakeServiceSocket> fake = InstallFake();
  CloseSocket(g());  // nothing cached yet
  EXPECT_EQ(fake->dials, 0);
  SocketResult first = GetSocket(g(), true);
  ASSERT_FALSE(first.err);
  first.xp->ReceiveFrames();
  CloseSocket(g());
  EXPECT_TRUE(first.xp->Done().IsSet());
  uint8_t byte = 0;
  EXPECT_EQ(fake->peer->Read(std::span(&byte, 1)).error(), base::EndOfStream()) << "the service sees the end";
  SocketResult again = GetSocket(g(), true);
  EXPECT_TRUE(again.is_new);
  EXPECT_NE(again.xp, first.xp);
  EXPECT_EQ(fake->dials, 2);
}

// The shared pools' end joins every serving thread once the socket is closed:
// a read loop left blocked would keep its thread running past the end. In a
// fresh child of its own, which ends the process's pools.
TEST_F(SocketTest, TheServingThreadsEndOnceTheSocketCloses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::shared_ptr<FakeServiceSocket> fake = InstallFake();
  EXPECT_EXIT(
      {
        SocketResult r = GetSocket(g(), true);
        if (r.err) std::exit(1);
        r.xp->ReceiveFrames();
        // An answer to a call for no protocol shows the read loop running.
        rpc_testing::RawPeer service(std::move(fake->peer));
        using codec::Any;
        if (service.WriteMessage(Any::Array(std::vector<Any>{0, 1, "test.1.arith.add", Any::Array()}))) {
          std::exit(2);
        }
        if (!service.ReadMessage().ok()) std::exit(3);
        CloseSocket(g());
        r.xp.reset();  // its writer thread is joined before the exit
        base::EndSharedPools();
        std::exit(rpc::ServePool().Threads() == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SocketTest, FailedAttemptStaysCachedUnlessCleared) {
  std::shared_ptr<FakeServiceSocket> fake = InstallFake();
  fake->fail = true;
  SocketResult first = GetSocket(g(), false);
  EXPECT_EQ(first.err.Message(), "pipe busy");
  EXPECT_EQ(first.xp, nullptr);
  EXPECT_TRUE(first.is_new);
  SocketResult cached = GetSocket(g(), false);
  EXPECT_EQ(cached.err, first.err);  // the same error, without dialling
  EXPECT_FALSE(cached.is_new);
  EXPECT_EQ(fake->dials, 1);
  EXPECT_EQ(sink_->Count("| DialSocket -> ERROR: pipe busy"), 1);
  EXPECT_EQ(sink_->Count("- GetSocket -> ERROR: pipe busy"), 2);

  // A call that clears the error still reports it, and the next one dials.
  EXPECT_EQ(GetSocket(g(), true).err, first.err);
  EXPECT_EQ(fake->dials, 1);
  EXPECT_EQ(GetSocket(g(), true).err.Message(), "pipe busy");
  EXPECT_EQ(GetSocket(g(), true).err.Message(), "pipe busy");
  EXPECT_EQ(fake->dials, 3);

  fake->fail = false;
  SocketResult ok = GetSocket(g(), true);
  EXPECT_FALSE(ok.err);
  EXPECT_NE(ok.xp, nullptr);
}

TEST_F(SocketTest, StandaloneHasNoSocket) {
  Makers().NewSocket = nullptr;
  (void)g().ConfigureSocketInfo();
  for (bool clear : {false, true, false}) {
    SocketResult r = GetSocket(g(), clear);
    EXPECT_EQ(r.err.Message(), "Cannot get socket in standalone mode");
    EXPECT_FALSE(r.is_new);
  }
  EXPECT_EQ(BindToSocket(g()).error().Message(), "Cannot get socket in standalone mode");
}

// Serves the arithmetic protocol on connections from `accept` until it fails.
std::thread ServeArith(std::function<base::Result<std::shared_ptr<base::Conn>>()> accept,
                       std::shared_ptr<rpc_testing::ArithState> state,
                       std::vector<std::shared_ptr<rpc::Transporter>>* served) {
  return std::thread([accept = std::move(accept), state, served] {
    for (;;) {
      base::Result<std::shared_ptr<base::Conn>> conn = accept();
      if (!conn.ok()) return;
      auto xp = rpc::NewTransport(*conn, rpc_testing::QuietLogFactory());
      rpc::Server server(xp);
      EXPECT_FALSE(server.Register(rpc_testing::ArithProtocol(state)));
      server.Run();
      served->push_back(xp);
    }
  });
}

base::Result<int64_t> Add(const std::shared_ptr<rpc::Transporter>& xp, int64_t a, int64_t b) {
  rpc::Client client(xp);
  rpc_testing::AddArgs args{rpc_testing::AddArg{a, b}};
  int64_t sum = 0;
  TARN_RETURN_IF_ERROR(client.Call(base::Context::Background(), "test.1.arith.add", codec::ValueRef::Of(args),
                                   codec::TargetRef::Of(sum)));
  return sum;
}

TEST_F(SocketTest, LoopbackCarriesACallAndNeverTouchesThePipe) {
  std::shared_ptr<FakeServiceSocket> fake = InstallFake();
  std::shared_ptr<LoopbackListener> listener = MakeLoopbackServer(g());
  EXPECT_EQ(g().GetLoopbackListener(), listener);
  auto state = std::make_shared<rpc_testing::ArithState>();
  std::vector<std::shared_ptr<rpc::Transporter>> served;
  std::thread service = ServeArith([&] { return listener->Accept(); }, state, &served);

  SocketResult r = GetSocket(g(), true);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_FALSE(r.is_new);
  EXPECT_EQ(*Add(r.xp, 19, 23), 42);
  EXPECT_EQ(fake->dials, 0);

  ASSERT_FALSE(listener->Close());
  service.join();
}

TEST_F(SocketTest, DialsTheServicePipe) {
  SetVar("OXBEAM_SOCKET_FILE", base::Format("C:\\svclink-%d.sock", static_cast<int>(getpid())));
  Makers().NewSocket = [](GlobalContext& g) { return NewSocket(g); };
  ASSERT_FALSE(g().ConfigureSocketInfo());
  base::Result<std::unique_ptr<npipe::PipeListener>> listener = BindToSocket(g());
  ASSERT_TRUE(listener.ok()) << listener.error().Message();
  EXPECT_EQ(sink_->Count("Binding to pipe:\\\\.\\pipe\\ruvizovur\\svclink-"), 1);
  auto state = std::make_shared<rpc_testing::ArithState>();
  std::vector<std::shared_ptr<rpc::Transporter>> served;
  std::thread service = ServeArith(
      [&]() -> base::Result<std::shared_ptr<base::Conn>> {
        auto conn = (*listener)->Accept();
        if (!conn.ok()) return conn.error();
        return std::shared_ptr<base::Conn>(std::move(*conn));
      },
      state, &served);

  SocketResult r = GetSocket(g(), true);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_TRUE(r.is_new);
  EXPECT_EQ(*Add(r.xp, 2, 3), 5);
  EXPECT_FALSE(GetSocket(g(), true).is_new);

  ASSERT_FALSE((*listener)->Close());
  service.join();
}

TEST_F(SocketTest, RPCLogFactoryReadsTheLocalDebugLetters) {
  SetVar("OXBEAM_LOCAL_RPC_DEBUG", "iz");
  RPCLogFactory factory(&g());
  std::shared_ptr<rpc::LogInterface> log = factory.NewLog(base::NetAddr{"pipe", "x"});
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(sink_->Count("Unknown logging flag: z"), 1);
  EXPECT_EQ(sink_->Count("New connection"), 1);
}

}  // namespace
}  // namespace libob
