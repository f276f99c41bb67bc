/*
 * Accepts loopback connections for tests, either plainly or behind a TLS handshake. A TlsServer
 * runs one accept thread, which starts a further thread for each connection to do the handshake
 * and call the test's function. mu_ guards the stop flag, the handshake count, the list of open
 * connections and the list of threads. Setup errors end the process, so a constructed server is
 * ready to be dialled.
 */
#include "rpc/testing/servers.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fatal.h"
#include "base/format.h"
#include "rpc/tls_conn.h"

namespace rpc_testing {

TcpListener::TcpListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(addr);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || listen(fd_, 64) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    base::Fatal(base::Format("test listener: %s", std::strerror(errno)));
  }
  address_ = base::Format("127.0.0.1:%d", ntohs(addr.sin_port));
}

TcpListener::~TcpListener() {
  // Shutting down comes before closing, so that an accept still blocked on the descriptor returns
  // while the number is still ours.
  Close();
  close(fd_);
}

base::Result<std::unique_ptr<rpc::SocketConn>> TcpListener::Accept() {
  int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return base::NetError("accept", std::strerror(errno));
  int on = 1;  // as a server that answers frames at once would
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return std::make_unique<rpc::SocketConn>(fd);
}

// On Linux this makes a blocked accept4 fail, while the descriptor stays open until the
// destructor.
void TcpListener::Close() { shutdown(fd_, SHUT_RDWR); }

TlsServer::TlsServer(const TestCertificates& certs, Serve serve)
    : ssl_ctx_(SSL_CTX_new(TLS_server_method())),
      serve_(std::move(serve)),
      scope_(base::Context::Background().WithCancel()) {
  BIO* cert_bio = BIO_new_mem_buf(certs.cert_pem.data(), static_cast<int>(certs.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(certs.key_pem.data(), static_cast<int>(certs.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  if (ssl_ctx_ == nullptr || cert == nullptr || key == nullptr || SSL_CTX_use_certificate(ssl_ctx_, cert) != 1 ||
      SSL_CTX_use_PrivateKey(ssl_ctx_, key) != 1) {
    base::Fatal("test TLS server: " + rpc::OpenSslErrorText());
  }
  // The SSL context holds its own references to the certificate and the key, so these can be
  // dropped.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  // Started last, because the loop and its connection threads use the SSL context set up above.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TlsServer::~TlsServer() {
  // The order matters. Once the accept thread is joined, threads_ can no longer grow. Cancelling
  // the scope ends unfinished handshakes, and closing the connections unblocks functions that are
  // reading from them. The SSL context goes last, after the threads that use it.
  StopAccepting();
  accept_thread_.join();
  scope_.second();
  CloseConnections();
  for (std::thread& t : threads_) t.join();
  SSL_CTX_free(ssl_ctx_);
}

void TlsServer::StopAccepting() {
  {
    std::lock_guard lock(mu_);
    // Set before the listener is shut down, so a connection accepted at that moment is dropped by
    // AcceptLoop instead of served.
    stopping_ = true;
  }
  listener_.Close();
}

void TlsServer::AcceptLoop() {
  for (;;) {
    base::Result<std::unique_ptr<rpc::SocketConn>> tcp = listener_.Accept();
    // Taken after Accept has returned; holding it during the wait would block StopAccepting and
    // the other methods.
    std::lock_guard lock(mu_);
    if (!tcp.ok() || stopping_) return;
    threads_.emplace_back([this, conn = std::move(tcp).value()]() mutable { ServeOne(std::move(conn)); });
  }
}

void TlsServer::ServeOne(std::unique_ptr<rpc::SocketConn> tcp) {
  SSL* ssl = SSL_new(ssl_ctx_);
  if (ssl == nullptr) return;
  base::Result<std::unique_ptr<rpc::TlsConn>> tls = rpc::TlsConn::Handshake(scope_.first, tcp->Release(), ssl, false);
  if (!tls.ok()) return;
  {
    std::lock_guard lock(mu_);
    ++handshakes_;
    // A borrowed pointer: `tls` in this frame owns the connection, so the entry must be erased
    // before the function returns.
    open_.push_back(tls->get());
  }
  serve_(**tls);
  std::lock_guard lock(mu_);
  std::erase(open_, tls->get());
}

void TlsServer::CloseConnections() {
  // Held across the closes, so ServeOne cannot erase and destroy a connection while it is being
  // closed here.
  std::lock_guard lock(mu_);
  // A connection its session has closed already says so; it is closed either way.
  for (base::Conn* conn : open_) (void)conn->Close();
}

int TlsServer::handshakes() {
  std::lock_guard lock(mu_);
  return handshakes_;
}

}  // namespace rpc_testing
