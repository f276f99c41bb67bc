// Served tables for the test servers, built from one handler per method:
// a handler takes the context and the method's argument record and returns
// base::Error or base::Result<R>.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "codec/any.h"
#include "protocol/oxbeam1/rpc_support.h"
#include "rpc/protocol.h"

namespace libtarn::testing {

template <typename Arg, typename F>
void Serve(rpc::Protocol& protocol, const std::string& method, F fn) {
  const std::string full = protocol.Name + "." + method;
  protocol.Methods[method] = rpc::ServeHandlerDescription{
      .MakeArg = [] { return oxbeam1::internal::MakeArgHolder<Arg>(); },
      .Handler = [fn, full](const base::Context& ctx, rpc::Holder& holder) -> base::Result<codec::Any> {
        auto arg = oxbeam1::internal::ArgOf<Arg>(holder, full);
        if (!arg.ok()) return {codec::Any(), arg.error()};
        auto res = fn(ctx, **arg);
        if constexpr (std::is_same_v<decltype(res), base::Error>) {
          return {codec::Any(), res};
        } else {
          // A reply may carry a result and an error together.
          if (!res.has_value()) return {codec::Any(), res.error()};
          base::Error err = res.error();
          return {codec::Any::Of(std::move(*res)), err};
        }
      },
      .MethodType = rpc::KindCall};
}

// The calls a test server is serving. The server closes it before its state
// goes: close() waits for the calls that run, and later ones are refused
// without touching the server.
class CallsInFlight {
 public:
  bool enter() {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    ++running_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }
  void close() {
    std::unique_lock lock(mu_);
    closed_ = true;
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;     // guarded by mu_
  bool closed_ = false;  // guarded by mu_
};

// `protocol` with every handler counted in `calls`.
inline rpc::Protocol Counted(rpc::Protocol protocol, std::shared_ptr<CallsInFlight> calls) {
  for (auto& [name, method] : protocol.Methods) {
    method.Handler = [calls, handler = std::move(method.Handler)](const base::Context& ctx,
                                                                 rpc::Holder& holder) -> base::Result<codec::Any> {
      if (!calls->enter()) return {codec::Any(), base::NewError("the test server is shutting down")};
      struct leaver {
        CallsInFlight& calls;
        ~leaver() { calls.leave(); }
      } leave{*calls};
      return handler(ctx, holder);
    };
  }
  return protocol;
}

}  // namespace libtarn::testing
