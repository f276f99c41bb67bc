// Served tables for the test servers, built from one handler per method:
// a handler takes the context and the method's argument record and returns
// base::Error or base::Result<R>.
#pragma once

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

}  // namespace libtarn::testing
