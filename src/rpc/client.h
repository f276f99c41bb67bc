// Client and Server: the plain ends of one transport, without reconnection.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "rpc/protocol.h"
#include "rpc/transport.h"

namespace rpc {

class Client : public GenericClient {
 public:
  Client(std::shared_ptr<Transporter> transport, std::shared_ptr<ErrorUnwrapper> unwrapper = nullptr,
         LogTagsFromContext tags = nullptr)
      : transport_(std::move(transport)), unwrapper_(std::move(unwrapper)), tags_(std::move(tags)) {}

  // Turns the context's log tags into RPC tags, starts the receive loop if
  // needed, and calls; end-of-stream at once on a stopped transport.
  base::Error Call(const base::Context& ctx, std::string_view method, codec::ValueRef arg,
                   codec::TargetRef result) override;
  // Sends only the RPC tags already in the context; starts nothing.
  base::Error Notify(const base::Context& ctx, std::string_view method, codec::ValueRef arg) override;

  const std::shared_ptr<Transporter>& transport() const { return transport_; }

 private:
  std::shared_ptr<Transporter> transport_;
  std::shared_ptr<ErrorUnwrapper> unwrapper_;
  LogTagsFromContext tags_;
};

class Server {
 public:
  Server(std::shared_ptr<Transporter> transport, WrapErrorFunc wrap_error = nullptr)
      : transport_(std::move(transport)), wrap_error_(std::move(wrap_error)) {}

  // Registers the protocol with this server's error wrapper in place of its own.
  base::Error Register(Protocol protocol);
  // Starts the receive loop (once); the stop event.
  const base::Event& Run() { return transport_->ReceiveFrames(); }
  const base::Event& Done() const { return transport_->Done(); }
  base::Error Err() const { return transport_->Err(); }

 private:
  std::shared_ptr<Transporter> transport_;
  WrapErrorFunc wrap_error_;
};

}  // namespace rpc
