#include "rpc/dispatch.h"

#include <optional>
#include <string>

#include "base/rpc_tags.h"

namespace rpc {
namespace {

// Stops a profiler on every way out.
class ProfileScope {
 public:
  explicit ProfileScope(std::unique_ptr<Profiler> profiler) : profiler_(std::move(profiler)) {}
  ~ProfileScope() { profiler_->Stop(); }

 private:
  std::unique_ptr<Profiler> profiler_;
};

}  // namespace

base::Error Dispatcher::Answered(const PendingCall& call) {
  if (call.failed()) return base::EndOfStream();
  log_->ClientReply(call.seqno(), call.method(), call.app_error(),
                    codec::ValueRef{call.result().target, call.result().type});
  return call.app_error();
}

base::Error Dispatcher::HandleCancel(const base::Context& ctx, const PendingCall& call) {
  log_->ClientCancel(call.seqno(), call.method(), {});
  const int32_t kind = KindCancel;
  const int32_t seqno = call.seqno();
  const codec::ValueRef message[] = {codec::ValueRef::Of(kind), codec::ValueRef::Of(seqno),
                                     codec::ValueRef::Of(call.method())};
  std::shared_ptr<WriteResult> write = writer_->EncodeAndWriteAsync(message);
  if (write->Ready().IsSet()) {
    if (base::Error err = write->Get()) log_->Info("error while dispatching cancellation: " + err.Message());
  }
  return ctx.Err();
}

base::Error Dispatcher::Call(const base::Context& ctx, std::string_view method, codec::ValueRef arg,
                             codec::TargetRef result, std::shared_ptr<ErrorUnwrapper> unwrapper) {
  ProfileScope profile(log_->StartProfiler("call " + std::string(method)));
  std::shared_ptr<PendingCall> call = calls_.NewCall(std::string(method), result, std::move(unwrapper));
  if (!call) return base::EndOfStream();

  const int32_t kind = KindCall;
  const int32_t seqno = call->seqno();
  const std::optional<base::CtxRpcTags> tags = base::RpcTagsFromContext(ctx);
  const codec::ValueRef message[] = {codec::ValueRef::Of(kind), codec::ValueRef::Of(seqno),
                                     codec::ValueRef::Of(call->method()), arg,
                                     tags ? codec::ValueRef::Of(*tags) : codec::ValueRef()};

  // Every way out takes the call out of the table, unless a response has
  // claimed it; then that response is the outcome, once it has been decoded.
  auto give_up = [&](base::Error why) -> base::Error {
    if (calls_.Remove(*call)) return why;
    call->Wait(base::Context::Background());
    return Answered(*call);
  };

  // A frame that finds the writer busy is queued, and the call waits for its
  // response at once: a failed write ends the transport, whose end completes
  // every pending call as failed.
  std::shared_ptr<WriteResult> write = writer_->EncodeAndSend(ctx, std::span(message, tags ? 5 : 4));
  if (write->Ready().IsSet()) {
    if (base::Error err = write->Get()) return give_up(err);
  }
  log_->ClientCall(seqno, call->method(), arg);
  if (call->Wait(ctx)) return Answered(*call);
  writer_->Withdraw(*write, ctx.Err());  // a frame still queued is never written
  if (calls_.Remove(*call)) return HandleCancel(ctx, *call);
  return give_up(ctx.Err());
}

void Dispatcher::Close() {
  stop_.Set();
  calls_.Close();
}

base::Error Dispatcher::Notify(const base::Context& ctx, std::string_view method, codec::ValueRef arg) {
  const int32_t kind = KindNotify;
  const std::string name(method);
  const std::optional<base::CtxRpcTags> tags = base::RpcTagsFromContext(ctx);
  const codec::ValueRef message[] = {codec::ValueRef::Of(kind), codec::ValueRef::Of(name), arg,
                                     tags ? codec::ValueRef::Of(*tags) : codec::ValueRef()};
  std::shared_ptr<WriteResult> write = writer_->EncodeAndWrite(ctx, std::span(message, tags ? 4 : 3));
  switch (write->Ready().IsSet() ? 0 : base::WaitAny({&write->Ready(), &stop_, &ctx.Done()})) {
    case 0: {
      base::Error err = write->Get();
      if (!err) log_->ClientNotify(name, arg);
      return err;
    }
    case 1:
      return base::EndOfStream();
    default:
      log_->ClientCancel(-1, name, {});
      return ctx.Err();
  }
}

}  // namespace rpc
