// Dialling TCP, and the "host:port" form of server addresses.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "rpc/socket_conn.h"

namespace rpc {

// An address that does not split into host and port.
class AddrError : public base::ErrorBase {
 public:
  AddrError(std::string reason, std::string address)
      : reason_(std::move(reason)), address_(std::move(address)) {}
  std::string Message() const override { return "address " + address_ + ": " + reason_; }

 private:
  std::string reason_;
  std::string address_;
};

// Splits "host:port" or "[ipv6-host]:port".
base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

// Connects to "host:port" with keep-alive probes every `keep_alive`. When the
// context ends first, its error comes back at once.
base::Result<std::unique_ptr<SocketConn>> DialTCP(const base::Context& ctx, std::string_view address,
                                                  base::Duration keep_alive);

}  // namespace rpc
