/*
 * Runs an OpenSSL session over a non-blocking socket and offers it as a Conn whose calls block.
 * Handshake puts the socket behind a BIO and repeats the TLS call until it succeeds or fails, with
 * waits tied to the context. Later, Read and Write hold mu_ for one SSL call and its error code,
 * release it, and let AfterCall wait for the socket or name the failure. Close marks closed_ and
 * shuts the socket down, which wakes those waits; the destructor frees the session and the
 * descriptor.
 */
#include "rpc/tls_conn.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "rpc/context_wake.h"
#include "rpc/socket_conn.h"

namespace rpc {
namespace {

// Waits for the socket without a context: a Close shuts it down, which wakes it.
void WaitSocket(int fd, short events) {
  pollfd p = {fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// The socket's bytes for OpenSSL, sent with MSG_NOSIGNAL so that writing to a
// peer that has gone gives an error rather than SIGPIPE.
int SocketBioWrite(BIO* bio, const char* data, int size) {
  // A retry flag left from an earlier call would make a hard failure look like a wait.
  BIO_clear_retry_flags(bio);
  ssize_t n = send(static_cast<int>(BIO_get_fd(bio, nullptr)), data, size, MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int SocketBioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = recv(static_cast<int>(BIO_get_fd(bio, nullptr)), data, size, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

const BIO_METHOD* SocketBioMethod() {
  // Built once, on first use, and never freed. The handlers borrowed from the plain socket BIO
  // make BIO_set_fd and its close flag work.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "tarn socket");
    const BIO_METHOD* plain = BIO_s_socket();
    BIO_meth_set_write(m, SocketBioWrite);
    BIO_meth_set_read(m, SocketBioRead);
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(plain));
    BIO_meth_set_create(m, BIO_meth_get_create(plain));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(plain));
    return m;
  }();
  return method;
}

}  // namespace

std::string OpenSslErrorText() {
  unsigned long code = ERR_peek_last_error();
  if (code == 0) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

TlsConn::TlsConn(int fd, SSL* ssl)
    : fd_(fd), ssl_(ssl), local_(SocketAddress(fd, false)), remote_(SocketAddress(fd, true)) {}

TlsConn::~TlsConn() {
  // This frees the BIO too, but BIO_NOCLOSE leaves the descriptor open, so it is closed once,
  // below.
  SSL_free(ssl_);
  close(fd_);
}

base::Result<std::unique_ptr<TlsConn>> TlsConn::Handshake(const base::Context& ctx, int fd, SSL* ssl,
                                                          bool client) {
  // Owns both from here on, so each early return frees the session and closes the socket.
  std::unique_ptr<TlsConn> conn(new TlsConn(fd, ssl));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  BIO* bio = BIO_new(SocketBioMethod());
  if (bio == nullptr) return base::NetError("tls", OpenSslErrorText());
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  ContextWake wake(ctx);
  for (;;) {
    // SSL_get_error also looks at this thread's error queue: a stale entry would turn a mere wait
    // into a failure.
    ERR_clear_error();
    int ret = client ? SSL_connect(ssl) : SSL_accept(ssl);
    if (ret == 1) return conn;
    int code = SSL_get_error(ssl, ret);
    base::Error err;
    if (code == SSL_ERROR_WANT_READ) {
      err = wake.Wait(fd, POLLIN);
    } else if (code == SSL_ERROR_WANT_WRITE) {
      err = wake.Wait(fd, POLLOUT);
    } else if (long verify = SSL_get_verify_result(ssl); verify != X509_V_OK) {
      // The verify result gives the cause, such as "hostname mismatch", which the queue's text
      // lacks.
      err = base::NetError("tls", std::string("certificate verify failed: ") +
                                      X509_verify_cert_error_string(verify));
    } else if (code == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
      err = base::NetError("tls", errno != 0 ? std::strerror(errno) : "connection closed in handshake");
    } else {
      err = base::NetError("tls", OpenSslErrorText());
    }
    if (err) return err;
  }
}

// Called without mu_, since a wait under it would block the other direction.
base::Error TlsConn::AfterCall(const char* op, int ret, int code, const std::string& reason) {
  switch (code) {
    case SSL_ERROR_WANT_READ:
      WaitSocket(fd_, POLLIN);
      return {};
    case SSL_ERROR_WANT_WRITE:
      WaitSocket(fd_, POLLOUT);
      return {};
    case SSL_ERROR_ZERO_RETURN:
      return base::EndOfStream();
    default:
      // After a Close here, whatever error the shutdown caused counts as the end of the stream.
      if (closed_) return base::EndOfStream();
      return base::NetError(op, reason);
  }
}

base::Result<size_t> TlsConn::Read(std::span<uint8_t> buffer) {
  // SSL_read returns 0 for an empty buffer, which would be taken for a failure below.
  if (buffer.empty()) return size_t{0};
  const int length = static_cast<int>(std::min<size_t>(buffer.size(), std::numeric_limits<int>::max()));
  for (;;) {
    int ret, code = SSL_ERROR_NONE;
    std::string reason;
    {
      std::lock_guard lock(mu_);
      ERR_clear_error();
      ret = SSL_read(ssl_, buffer.data(), length);
      if (ret <= 0) {
        code = SSL_get_error(ssl_, ret);
        // A peer that closed without a TLS close message ends the stream too.
        if (code == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) code = SSL_ERROR_ZERO_RETURN;
        if (code == SSL_ERROR_SSL || code == SSL_ERROR_SYSCALL) reason = OpenSslErrorText();
      }
    }
    if (ret > 0) return static_cast<size_t>(ret);
    if (base::Error err = AfterCall("read", ret, code, reason)) return err;
  }
}

base::Result<size_t> TlsConn::Write(std::span<const uint8_t> data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // OpenSSL takes an int length, so 3 GiB go in pieces of at most 1 GiB. After a wait `sent` is
    // unchanged, so the retry repeats the same pointer and length, as SSL_write requires.
    const int length = static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 30));
    int ret, code = SSL_ERROR_NONE;
    std::string reason;
    {
      std::lock_guard lock(mu_);
      ERR_clear_error();
      ret = SSL_write(ssl_, data.data() + sent, length);
      if (ret <= 0) {
        code = SSL_get_error(ssl_, ret);
        reason = code == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0 ? std::strerror(errno)
                                                                         : OpenSslErrorText();
      }
    }
    if (ret > 0) {
      sent += static_cast<size_t>(ret);
      continue;
    }
    if (base::Error err = AfterCall("write", ret, code, reason)) {
      if (err == base::EndOfStream()) err = base::NetError("write", "use of closed network connection");
      // A failure after a partial write reports both the bytes already taken and the error.
      return sent > 0 ? base::Result<size_t>(sent, err) : base::Result<size_t>(err);
    }
  }
  return sent;
}

base::Error TlsConn::Close() {
  if (closed_.exchange(true)) return base::NetError("close", "use of closed network connection");
  // The descriptor stays open until the destructor: closed now, its number could be reused while
  // another thread still polls it.
  shutdown(fd_, SHUT_RDWR);
  return {};
}

}  // namespace rpc
