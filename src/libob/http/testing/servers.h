// Loopback peers for HTTP tests: a small HTTP/1.1 responder over plain TCP or
// over rpc_testing's TlsServer, an HTTP proxy (CONNECT tunnels and requests in
// absolute form) and a SOCKS5 proxy. Each tunnel leads to one fixed address,
// whatever the client asked for, and every peer records what it was asked.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/conn.h"
#include "base/duration.h"
#include "libob/http/message.h"
#include "rpc/testing/servers.h"

namespace libob::testing {

struct ServedRequest {
  std::string method;
  std::string target;  // as on the request line
  Headers headers;
  std::string body;
};

struct ServedResponse {
  int code = 200;
  std::string reason = "OK";
  Headers headers;
  std::string body;
  bool hang = false;  // answer nothing and wait until the client goes away
  bool drop = false;  // close the connection without an answer
};

using Handler = std::function<void(const ServedRequest&, ServedResponse&)>;

// Records requests and lets a test wait for them.
class RequestLog {
 public:
  void Add(ServedRequest r);
  std::vector<ServedRequest> requests();
  // False when fewer than `n` came within the timeout.
  bool WaitFor(size_t n, base::Duration timeout = 30 * base::kSecond);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ServedRequest> requests_;
};

// A TCP listener on 127.0.0.1 that runs `serve` for each connection on a
// thread of its own; the destructor closes the connections and joins.
class PlainServer {
 public:
  explicit PlainServer(std::function<void(base::Conn&)> serve);
  ~PlainServer();
  std::string address() const { return listener_.address(); }

 private:
  std::function<void(base::Conn&)> serve_;
  rpc_testing::TcpListener listener_;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<base::Conn*> open_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

class HTTPTestServer {
 public:
  explicit HTTPTestServer(Handler handler);                                        // http
  HTTPTestServer(const rpc_testing::TestCertificates& certs, Handler handler);  // https
  std::string address() const;
  std::string url() const { return (tls_ ? "https://" : "http://") + address(); }
  RequestLog& log() { return log_; }

 private:
  void Serve(base::Conn& conn);
  Handler handler_;
  RequestLog log_;
  std::unique_ptr<rpc_testing::TlsServer> tls_;
  std::unique_ptr<PlainServer> plain_;
};

class HTTPProxy {
 public:
  // CONNECT tunnels lead to `tunnel_to`; other requests get `handler`'s answer.
  HTTPProxy(std::string tunnel_to, Handler handler);
  std::string address() const { return server_.address(); }
  // The request lines seen: "CONNECT host:port" or "GET http://...".
  std::vector<std::string> seen();

 private:
  void Serve(base::Conn& conn);
  std::string tunnel_to_;
  Handler handler_;
  std::mutex mu_;
  std::vector<std::string> seen_;
  PlainServer server_;
};

class Socks5Proxy {
 public:
  explicit Socks5Proxy(std::string tunnel_to);
  std::string address() const { return server_.address(); }
  // The destinations asked for, as "host:port".
  std::vector<std::string> seen();

 private:
  void Serve(base::Conn& conn);
  std::string tunnel_to_;
  std::mutex mu_;
  std::vector<std::string> seen_;
  PlainServer server_;
};

}  // namespace libob::testing
