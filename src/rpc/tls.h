// Dialling TLS over TCP with the server's certificate and host name verified.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/conn.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"

namespace rpc {

// The keep-alive period of server connections.
inline constexpr base::Duration kKeepAlive = base::kSecond * 10;

// Connects to "host:port" and completes a TLS handshake, of TLS 1.2 at least.
// The server must show a certificate that names `host` among its subject
// alternative names and chains to one of `root_certificates_pem` (PEM
// certificates; the system's roots when none). Root certificates of which none
// parses fail with "Unable to load root certificates".
base::Result<std::unique_ptr<base::Conn>> DialTLS(const base::Context& ctx, std::string_view address,
                                                  const std::optional<std::string>& root_certificates_pem,
                                                  base::Duration keep_alive = kKeepAlive);

}  // namespace rpc
