/*
 * Passes calls and notifications to the transport's dispatcher, and registers the server's
 * protocols on the transport.
 */
#include "rpc/client.h"

#include "base/rpc_tags.h"

namespace rpc {

base::Error Client::Call(const base::Context& ctx, std::string_view method, codec::ValueRef arg,
                         codec::TargetRef result) {
  base::Context call_ctx = ctx;
  if (tags_) {
    // Without tags the call keeps the caller's own context.
    if (auto tags = tags_(ctx); tags && !tags->empty()) call_ctx = base::AddRpcTagsToContext(ctx, *tags);
  }
  // The response comes in through the receive loop, so the loop has to be started before the call
  // waits for it.
  transport_->ReceiveFrames();
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Dispatcher> dispatcher, transport_->GetDispatcher());
  return dispatcher->Call(call_ctx, method, arg, result, unwrapper_);
}

base::Error Client::Notify(const base::Context& ctx, std::string_view method, codec::ValueRef arg) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Dispatcher> dispatcher, transport_->GetDispatcher());
  return dispatcher->Notify(ctx, method, arg);
}

base::Error Server::Register(Protocol protocol) {
  protocol.WrapError = wrap_error_;
  return transport_->RegisterProtocol(std::move(protocol));
}

}  // namespace rpc
