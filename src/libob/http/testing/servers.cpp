/*
 * Implements the test peers on blocking connections, with one thread for each connection.
 * PlainServer accepts and hands each connection to a peer's Serve, which reads through a Reader
 * and then answers from a handler or relays bytes to a fixed address. Logs and lists of seen
 * requests are shared between those threads and the test, so they are guarded by mutexes.
 * Destroying a server closes its connections, which ends blocked reads and lets the threads be
 * joined.
 */
#include "libob/http/testing/servers.h"

#include <cstring>

#include "base/context.h"
#include "base/format.h"
#include "rpc/tcp.h"

namespace libob::testing {
namespace {

// Reads lines and counted bytes from a connection.
class Reader {
 public:
  // One Reader must serve a connection for as long as requests are parsed from it, since buf_ may
  // already hold the start of the next request.
  explicit Reader(base::Conn& conn) : conn_(conn) {}

  bool Line(std::string* out) {
    for (;;) {
      // The search covers the whole buffer after each read, so a line end split between two reads
      // is still found.
      size_t nl = buf_.find("\r\n");
      if (nl != std::string::npos) {
        *out = buf_.substr(0, nl);
        buf_.erase(0, nl + 2);
        return true;
      }
      if (!Fill()) return false;
    }
  }
  bool Bytes(size_t n, std::string* out) {
    while (buf_.size() < n) {
      if (!Fill()) return false;
    }
    *out = buf_.substr(0, n);
    buf_.erase(0, n);
    return true;
  }
  bool Fill() {
    uint8_t chunk[4096];
    base::Result<size_t> n = conn_.Read(chunk);
    // An error and the end of the stream are treated alike; a read of zero bytes means the end.
    if (!n.ok() || *n == 0) return false;
    buf_.append(reinterpret_cast<char*>(chunk), *n);
    return true;
  }

 private:
  base::Conn& conn_;
  std::string buf_;
};

bool Write(base::Conn& conn, std::string_view data) {
  return conn.Write(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size())).ok();
}

// The request head and body; false at the end of the stream.
bool ReadRequest(Reader& in, ServedRequest* req) {
  std::string line;
  if (!in.Line(&line)) return false;
  size_t sp1 = line.find(' ');
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  req->method = line.substr(0, sp1);
  // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so the target is the 2 characters from
  // position 4, "/a".
  req->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  for (;;) {
    if (!in.Line(&line)) return false;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t v = line.find_first_not_of(' ', colon + 1);
    req->headers.Add(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
  }
  const std::string length = req->headers.Get("Content-Length");
  // Only Content-Length announces a body; without it the body stays empty and nothing more is
  // read.
  return length.empty() || in.Bytes(std::stoul(length), &req->body);
}

void WriteResponse(base::Conn& conn, const ServedResponse& resp) {
  std::string out = base::Format("HTTP/1.1 %d %s\r\n", resp.code, resp.reason);
  for (const auto& [name, value] : resp.headers.fields()) out += name + ": " + value + "\r\n";
  // The length is sent even for an empty body, as the connection stays open and the client must
  // know where the answer ends. Handlers should not set this header themselves, or it goes out
  // twice.
  out += base::Format("Content-Length: %d\r\n\r\n", resp.body.size());
  out += resp.body;
  Write(conn, out);
}

// Answers requests until the client goes away; a hanging answer waits for that.
void ServeRequests(base::Conn& conn, Reader& in, const Handler& handler, RequestLog* log,
                   std::optional<ServedRequest> first = std::nullopt) {
  for (;;) {
    ServedRequest req;
    // HTTPProxy has to read a request before it knows how to treat it, and passes that request in
    // here.
    if (first) {
      req = std::move(*first);
      first.reset();
    } else if (!ReadRequest(in, &req)) {
      return;
    }
    ServedResponse resp;
    handler(req, resp);
    // Logged after the handler has run but before the answer is written. A test woken by WaitFor
    // knows the handler is done, not that the client has its answer. Dropped and hanging requests
    // are logged too.
    if (log != nullptr) log->Add(req);
    if (resp.drop) return;
    if (resp.hang) {
      while (in.Fill()) {
      }
      return;
    }
    WriteResponse(conn, resp);
  }
}

// Copies both ways until either side ends, then closes both.
void Relay(base::Conn& a, base::Conn& b) {
  auto pump = [](base::Conn& from, base::Conn& to) {
    uint8_t chunk[4096];
    for (;;) {
      base::Result<size_t> n = from.Read(chunk);
      if (!n.ok() || *n == 0 || !to.Write(std::span(chunk, *n)).ok()) break;
    }
    (void)from.Close();  // both directions end together
    (void)to.Close();
  };
  // One direction runs on a second thread and the other on this one. Whichever ends first closes
  // both connections, which ends the other's blocked read so that the join returns.
  std::thread back([&] { pump(b, a); });
  pump(a, b);
  back.join();
}

std::unique_ptr<base::Conn> Dial(const std::string& address) {
  auto conn = rpc::DialTCP(base::Context::Background(), address, base::Duration());
  if (!conn.ok()) return nullptr;
  return std::move(conn).value();
}

}  // namespace

void RequestLog::Add(ServedRequest r) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(r));
  cv_.notify_all();
}

std::vector<ServedRequest> RequestLog::requests() {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so the caller can go through it while connections keep
  // adding.
  return requests_;
}

bool RequestLog::WaitFor(size_t n, base::Duration timeout) {
  std::unique_lock lock(mu_);
  // The condition is tested before waiting, so requests that came before the call count.
  return cv_.wait_for(lock, timeout.chrono(), [&] { return requests_.size() >= n; });
}

PlainServer::PlainServer(std::function<void(base::Conn&)> serve) : serve_(std::move(serve)) {
  accept_thread_ = std::thread([this] {
    for (;;) {
      auto conn = listener_.Accept();
      std::lock_guard lock(mu_);
      // The flag is checked under the lock, so a connection accepted during shutdown is dropped
      // and starts no thread.
      if (!conn.ok() || stopping_) return;
      base::Conn* raw = conn->get();
      open_.push_back(raw);
      threads_.emplace_back([this, c = std::move(conn).value()]() mutable {
        serve_(*c);
        // The pointer leaves open_ before the lambda, and the connection it owns, is destroyed. So
        // open_ never points to a dead connection.
        std::lock_guard lock(mu_);
        std::erase(open_, c.get());
      });
    }
  });
}

PlainServer::~PlainServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  listener_.Close();
  // Once the accept thread is joined, nothing adds to open_ or threads_ any more, so the steps
  // below reach every connection.
  accept_thread_.join();
  {
    std::lock_guard lock(mu_);
    for (base::Conn* c : open_) (void)c->Close();
  }
  // Joined without holding mu_, because each thread takes it to remove its connection and would
  // otherwise wait forever.
  for (std::thread& t : threads_) t.join();
}

HTTPTestServer::HTTPTestServer(Handler handler) : handler_(std::move(handler)) {
  // Exactly one of plain_ and tls_ is set. Both are declared after handler_ and log_, so they are
  // destroyed first, while their threads may still use these. The handler can run on several
  // connections' threads at once.
  plain_ = std::make_unique<PlainServer>([this](base::Conn& c) { Serve(c); });
}

HTTPTestServer::HTTPTestServer(const rpc_testing::TestCertificates& certs, Handler handler)
    : handler_(std::move(handler)) {
  tls_ = std::make_unique<rpc_testing::TlsServer>(certs, [this](base::Conn& c) { Serve(c); });
}

std::string HTTPTestServer::address() const { return tls_ ? tls_->address() : plain_->address(); }

void HTTPTestServer::Serve(base::Conn& conn) {
  Reader in(conn);
  ServeRequests(conn, in, handler_, &log_);
}

// server_ is the last member: it starts accepting when everything Serve uses exists, and is
// destroyed before any of it.
HTTPProxy::HTTPProxy(std::string tunnel_to, Handler handler)
    : tunnel_to_(std::move(tunnel_to)), handler_(std::move(handler)), server_([this](base::Conn& c) { Serve(c); }) {}

std::vector<std::string> HTTPProxy::seen() {
  std::lock_guard lock(mu_);
  return seen_;
}

void HTTPProxy::Serve(base::Conn& conn) {
  Reader in(conn);
  ServedRequest req;
  if (!ReadRequest(in, &req)) return;
  {
    std::lock_guard lock(mu_);
    // Recorded before dialing, so a tunnel that fails is seen too.
    seen_.push_back(req.method + " " + req.target);
  }
  if (req.method != "CONNECT") {
    ServeRequests(conn, in, handler_, nullptr, std::move(req));
    return;
  }
  std::unique_ptr<base::Conn> target = Dial(tunnel_to_);
  if (target == nullptr) {
    Write(conn, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  Write(conn, "HTTP/1.1 200 Connection established\r\n\r\n");
  // The relay reads the connection directly and not through the Reader, which relies on the client
  // waiting for the reply above before it sends more.
  Relay(conn, *target);
}

Socks5Proxy::Socks5Proxy(std::string tunnel_to)
    : tunnel_to_(std::move(tunnel_to)), server_([this](base::Conn& c) { Serve(c); }) {}

std::vector<std::string> Socks5Proxy::seen() {
  std::lock_guard lock(mu_);
  return seen_;
}

void Socks5Proxy::Serve(base::Conn& conn) {
  Reader in(conn);
  std::string greeting, methods, head;
  // The greeting is the version 5 and a count of methods, followed by one byte for each method.
  if (!in.Bytes(2, &greeting) || greeting[0] != 5 || !in.Bytes(static_cast<uint8_t>(greeting[1]), &methods)) return;
  // Picks method 0, no authentication, whatever was offered. The explicit length keeps the zero
  // byte.
  Write(conn, std::string("\x05\x00", 2));
  // The four bytes are version, command, a reserved byte and the address type; only command 1,
  // CONNECT, is served.
  if (!in.Bytes(4, &head) || head[0] != 5 || head[1] != 1) return;
  std::string host, port;
  switch (head[3]) {
    case 1: {
      std::string ip;
      if (!in.Bytes(4, &ip)) return;
      // The casts matter where char is signed: a byte of 200 would otherwise print as -56.
      host = base::Format("%d.%d.%d.%d", static_cast<uint8_t>(ip[0]), static_cast<uint8_t>(ip[1]),
                          static_cast<uint8_t>(ip[2]), static_cast<uint8_t>(ip[3]));
      break;
    }
    case 3: {
      std::string len;
      if (!in.Bytes(1, &len) || !in.Bytes(static_cast<uint8_t>(len[0]), &host)) return;
      break;
    }
    default:
      return;  // the tests ask for names and IPv4 addresses only
  }
  if (!in.Bytes(2, &port)) return;
  {
    std::lock_guard lock(mu_);
    // The port comes high byte first: the bytes 1 and 187 give 1 * 256 + 187 = 443.
    seen_.push_back(base::Format("%s:%d", host, static_cast<uint8_t>(port[0]) * 256 + static_cast<uint8_t>(port[1])));
  }
  std::unique_ptr<base::Conn> target = Dial(tunnel_to_);
  if (target == nullptr) return;
  Write(conn, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  Relay(conn, *target);
}

}  // namespace libob::testing
