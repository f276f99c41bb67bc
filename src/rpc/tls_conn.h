// A TLS session over a non-blocking socket. Internal to the RPC layer and its
// test servers: it names OpenSSL types.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/conn.h"
#include "base/context.h"
#include "base/result.h"

namespace rpc {

class TlsConn : public base::Conn {
 public:
  // Completes the handshake of `ssl` (set up for `fd`) as client or server.
  // Takes both, also on failure.
  static base::Result<std::unique_ptr<TlsConn>> Handshake(const base::Context& ctx, int fd, SSL* ssl,
                                                          bool client);
  ~TlsConn() override;

  // One reader and one writer may run at once: each TLS call is short and
  // taken under the session's lock, and the waits for the socket are not.
  base::Result<size_t> Read(std::span<uint8_t> buffer) override;
  base::Result<size_t> Write(std::span<const uint8_t> data) override;
  base::Error Close() override;
  std::optional<base::NetAddr> LocalAddr() const override { return local_; }
  std::optional<base::NetAddr> RemoteAddr() const override { return remote_; }

 private:
  TlsConn(int fd, SSL* ssl);
  // What to do after a TLS call returned `ret` with `code`: 0 to call again
  // (after waiting for the socket), or the failure.
  base::Error AfterCall(const char* op, int ret, int code, const std::string& reason);

  int fd_;
  SSL* ssl_;
  std::mutex mu_;
  std::atomic<bool> closed_{false};
  std::optional<base::NetAddr> local_;
  std::optional<base::NetAddr> remote_;
};

// The text of the newest error on this thread's OpenSSL error queue.
std::string OpenSslErrorText();

}  // namespace rpc
