// A stand-in for the local background service on a loopback Unix socket,
// speaking the project's framed RPC: tests script the methods it serves,
// read back what they were called with, and call the program's served
// protocols over the same link. Stopping it drops the program's link and
// refuses its dials until it starts again. FakeServiceEnvironment hands the
// program that socket as the environment's shared pipe.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "codec/type_ops.h"
#include "libob/rpc_exim/rpc_errors.h"
#include "libtarn/config/context.h"
#include "protocol/oxbeam1/arg_array.h"
#include "protocol/oxbeam1/config.h"
#include "protocol/oxbeam1/notify.h"
#include "protocol/oxbeam1/rpc_support.h"
#include "protocol/oxbeam1/session.h"
#include "rpc/client.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"
#include "rpc/transport.h"

namespace libtarn::testing {

class FakeService {
 public:
  FakeService() {
    char dir[] = "/tmp/tarn-svc-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    dir_ = dir;
    path_ = dir_ + "/service.sock";
    // What every connecting program asks first.
    Serve<oxbeam1::SetNotificationsArg>("notifyCtl", "setNotifications", [](const auto&) { return base::Error(); });
    Serve<oxbeam1::HelloIAmArg>("config", "helloIAm", [](const auto&) { return base::Error(); });
    Serve<oxbeam1::SessionPingArg>("session", "sessionPing", [](const auto&) { return base::Error(); });
  }
  ~FakeService() {
    Stop();
    rmdir(dir_.c_str());
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Serves "oxbeam.1.<protocol>.<method>" with `fn`, which takes the method's
  // argument record and returns a base::Error or a base::Result. Takes effect
  // for connections accepted later.
  template <typename Arg, typename Fn>
  void Serve(const std::string& protocol, const std::string& method, Fn fn) {
    const std::string full = "oxbeam.1." + protocol + "." + method;
    rpc::ServeHandlerDescription d;
    d.MakeArg = [] { return oxbeam1::internal::MakeArgHolder<Arg>(); };
    d.Handler = [this, full, fn](const base::Context&, rpc::Holder& holder) -> base::Result<codec::Any> {
      auto arg = oxbeam1::internal::ArgOf<Arg>(holder, full);
      if (!arg.ok()) return {codec::Any(), arg.error()};
      record(full, **arg);
      auto out = fn(**arg);
      if constexpr (std::is_same_v<decltype(out), base::Error>) {
        return {codec::Any(), out};
      } else {
        base::Error err = out.error();
        return {oxbeam1::internal::ResultValue(std::move(out)), err};
      }
    };
    std::lock_guard lock(mu_);
    methods_["oxbeam.1." + protocol][method] = std::move(d);
  }

  // Starts listening and accepting; again after Stop, on the same path.
  void Start() {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path_.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 8) != 0) std::abort();
    accept_ = std::thread([this, fd = fd_] { acceptLoop(fd); });
  }
  // Goes away as a service that quit: open connections drop and dialling
  // fails until the next Start.
  void Stop() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
    if (accept_.joinable()) accept_.join();
    unlink(path_.c_str());
    CloseConnections();
  }
  // Drops every open connection, as a restarting service would.
  void CloseConnections() {
    std::vector<std::shared_ptr<rpc::SocketConn>> open;
    std::vector<std::shared_ptr<rpc::Transporter>> transports;
    std::vector<std::shared_ptr<rpc::GenericClient>> clients;
    {
      std::lock_guard lock(mu_);
      open.swap(conns_);
      transports.swap(transports_);
      clients.swap(clients_);
    }
    // Transports wait for their served calls, which take the lock.
    for (auto& c : open) (void)c->Close();  // a test's own socket: nothing to report
  }

  const std::string& path() const { return path_; }

  // Calls made on "oxbeam.1.<protocol>.<method>" so far.
  int Count(const std::string& fullMethod) {
    std::lock_guard lock(mu_);
    return static_cast<int>(args_[fullMethod].size());
  }
  // Waits until `fullMethod` has been called `n` times; false on timeout.
  bool WaitForCount(const std::string& fullMethod, int n, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return called_.wait_for(lock, timeout, [&] { return static_cast<int>(args_[fullMethod].size()) >= n; });
  }
  // The argument record of the n-th such call (the last by default).
  template <typename Arg>
  Arg ArgOf(const std::string& fullMethod, int n = -1) {
    std::lock_guard lock(mu_);
    const std::vector<std::any>& all = args_[fullMethod];
    if (all.empty()) return Arg{};
    const size_t i = n < 0 ? all.size() - 1 : static_cast<size_t>(n);
    return i < all.size() ? std::any_cast<Arg>(all[i]) : Arg{};
  }
  // A client of the program's served protocols over the newest connection.
  std::shared_ptr<rpc::GenericClient> Program() {
    std::lock_guard lock(mu_);
    return clients_.empty() ? nullptr : clients_.back();
  }
  int Connections() {
    std::lock_guard lock(mu_);
    return accepted_;
  }

 private:
  template <typename Arg>
  void record(const std::string& full, const Arg& arg) {
    std::lock_guard lock(mu_);
    args_[full].push_back(arg);
    called_.notify_all();
  }

  void acceptLoop(int fd) {
    for (;;) {
      int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      auto sock = std::make_shared<rpc::SocketConn>(conn);
      auto xp = rpc::NewTransport(sock, rpc_testing::QuietLogFactory(), libob::WrapError);
      rpc::Server server(xp, libob::WrapError);
      {
        std::lock_guard lock(mu_);
        for (const auto& [name, methods] : methods_) {
          rpc::Protocol p;
          p.Name = name;
          p.Methods.insert(methods.begin(), methods.end());
          (void)server.Register(std::move(p));  // names are distinct
        }
        conns_.push_back(sock);
        transports_.push_back(xp);
        clients_.push_back(std::make_shared<rpc::Client>(xp, std::make_shared<libob::ErrorUnwrapper>()));
        ++accepted_;
      }
      server.Run();
    }
  }

  std::string dir_;
  std::string path_;
  int fd_ = -1;  // the listening socket while started
  std::thread accept_;
  std::mutex mu_;
  std::condition_variable called_;
  std::map<std::string, std::map<std::string, rpc::ServeHandlerDescription, std::less<>>> methods_;
  std::map<std::string, std::vector<std::any>> args_;
  std::vector<std::shared_ptr<rpc::SocketConn>> conns_;
  std::vector<std::shared_ptr<rpc::Transporter>> transports_;
  std::vector<std::shared_ptr<rpc::GenericClient>> clients_;
  int accepted_ = 0;
};

// Calls `method` of the program's served protocols with `arg`.
template <typename Res, typename Arg>
base::Result<Res> CallServed(rpc::GenericClient& program, const std::string& method, const Arg& arg) {
  Res res{};
  oxbeam1::internal::ArgArray args(codec::ValueRef::Of(arg));
  base::Error err =
      program.Call(base::Context::Background(), method, codec::ValueRef::Of(args), codec::TargetRef::Of(res));
  return base::Result<Res>(std::move(res), std::move(err));
}

// The same for a method that answers nothing.
template <typename Arg>
base::Error SendServed(rpc::GenericClient& program, const std::string& method, const Arg& arg) {
  oxbeam1::internal::ArgArray args(codec::ValueRef::Of(arg));
  return program.Call(base::Context::Background(), method, codec::ValueRef::Of(args), codec::TargetRef{});
}

// The environment of a program whose local service is `service`: one pipe,
// shared by every connection, dialled again once it has dropped.
class FakeServiceEnvironment : public Context {
 public:
  explicit FakeServiceEnvironment(const FakeService& service) : path_(service.path()) {}
  ~FakeServiceEnvironment() override {
    if (conn_) (void)conn_->Close();  // a test's own socket: nothing to report
  }
  base::Error ConfigureSocketInfo() override { return {}; }
  std::string GetDataDir() const override { return ""; }
  std::string GetLogDir() const override { return ""; }
  std::string GetRunMode() const override { return "devel"; }
  ServiceSocket GetSocket(bool) override {
    std::lock_guard lock(mu_);
    if (xp_ && xp_->IsConnected()) return {nullptr, xp_, false, {}};
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      close(fd);
      return {nullptr, nullptr, false, base::NewError("cannot reach the local service")};
    }
    conn_ = std::make_shared<rpc::SocketConn>(fd);
    xp_ = rpc::NewTransport(conn_, rpc_testing::QuietLogFactory(), libob::WrapError);
    return {conn_, xp_, true, {}};
  }
  std::shared_ptr<rpc::LogFactory> NewRPCLogFactory() override { return nullptr; }

 private:
  const std::string path_;
  std::mutex mu_;
  std::shared_ptr<rpc::SocketConn> conn_;
  std::shared_ptr<rpc::Transporter> xp_;
};

}  // namespace libtarn::testing
