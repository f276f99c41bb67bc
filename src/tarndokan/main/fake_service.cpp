// A stand-in for the local service, for the tests of the program: it binds
// the pipe that the program dials under the same settings (its home and run
// mode), answers the calls every connecting program makes first, and runs
// until it is killed. It prints "ready" once it listens.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "libob/globals/global_context.h"
#include "libob/rpc_exim/rpc_errors.h"
#include "libob/socket/socket.h"
#include "libob/startup/client_library.h"
#include "protocol/oxbeam1/config.h"
#include "protocol/oxbeam1/notify.h"
#include "protocol/oxbeam1/rpc_support.h"
#include "protocol/oxbeam1/session.h"
#include "rpc/client.h"
#include "rpc/transport.h"

namespace {

// Answers "oxbeam.1.<protocol>.<method>" with success and no result.
template <typename Arg>
void Accept(std::vector<rpc::Protocol>& protocols, const std::string& protocol, const std::string& method) {
  rpc::ServeHandlerDescription d;
  d.MakeArg = [] { return oxbeam1::internal::MakeArgHolder<Arg>(); };
  d.Handler = [](const base::Context&, rpc::Holder&) -> base::Result<codec::Any> { return {codec::Any(), {}}; };
  rpc::Protocol p;
  p.Name = "oxbeam.1." + protocol;
  p.Methods.emplace(method, std::move(d));
  protocols.push_back(std::move(p));
}

std::vector<rpc::Protocol> Protocols() {
  std::vector<rpc::Protocol> out;
  Accept<oxbeam1::HelloIAmArg>(out, "config", "helloIAm");
  Accept<oxbeam1::SetNotificationsArg>(out, "notifyCtl", "setNotifications");
  Accept<oxbeam1::SessionPingArg>(out, "session", "sessionPing");
  return out;
}

int Fail(const char* what, const base::Error& err) {
  std::fprintf(stderr, "fake service: %s: %s\n", what, err.Message().c_str());
  return 1;
}

}  // namespace

int main() {
  libob::GlobalContext& g = libob::G();
  if (base::Error err = libob::StartClientLibrary(g)) return Fail("start", err);
  if (base::Error err = g.ConfigureSocketInfo()) return Fail("socket", err);
  base::Result<std::unique_ptr<npipe::PipeListener>> listener = libob::BindToSocket(g);
  if (!listener.ok()) return Fail("bind", listener.error());
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<std::shared_ptr<rpc::Server>> servers;
  for (;;) {
    base::Result<std::unique_ptr<npipe::PipeConn>> conn = (*listener)->Accept();
    if (!conn.ok()) return Fail("accept", conn.error());
    auto transport = rpc::NewTransport(std::shared_ptr<base::Conn>(std::move(*conn)), nullptr, libob::WrapError);
    auto server = std::make_shared<rpc::Server>(transport, libob::WrapError);
    for (rpc::Protocol& p : Protocols()) (void)server->Register(std::move(p));  // distinct names
    server->Run();
    servers.push_back(std::move(server));
  }
}
