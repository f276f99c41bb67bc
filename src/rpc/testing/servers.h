// Loopback servers for tests and benchmarks: a TCP listener, and a TLS server
// that hands each connection, after its handshake, to a function of the test.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/conn.h"
#include "base/context.h"
#include "base/result.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/test_certs.h"

struct ssl_ctx_st;

namespace rpc_testing {

class TcpListener {
 public:
  // Listens on 127.0.0.1 at a free port.
  TcpListener();
  ~TcpListener();
  std::string address() const { return address_; }
  // The next connection; an error once Close has been called.
  base::Result<std::unique_ptr<rpc::SocketConn>> Accept();
  void Close();

 private:
  int fd_;
  std::string address_;
};

class TlsServer {
 public:
  using Serve = std::function<void(base::Conn& conn)>;
  // Serves with `certs`; each connection runs `serve` on its own thread and is
  // closed when it returns.
  TlsServer(const TestCertificates& certs, Serve serve);
  // Stops accepting, closes the connections and waits for their threads.
  ~TlsServer();

  std::string address() const { return listener_.address(); }
  // Closes every connection that is open now; the server keeps accepting.
  void CloseConnections();
  // Stops accepting; later dials are refused.
  void StopAccepting();
  // Connections whose handshake succeeded so far.
  int handshakes();

 private:
  void AcceptLoop();
  void ServeOne(std::unique_ptr<rpc::SocketConn> tcp);

  ssl_ctx_st* ssl_ctx_;
  Serve serve_;
  // Ends handshakes that a client never finishes.
  std::pair<base::Context, base::CancelFunc> scope_;
  TcpListener listener_;
  std::mutex mu_;
  bool stopping_ = false;
  int handshakes_ = 0;
  std::vector<base::Conn*> open_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

}  // namespace rpc_testing
