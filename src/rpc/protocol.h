// What generated code builds on: the client interface that stubs call
// (GenericClient), the served tables that a Server registers (Protocol,
// ServeHandlerDescription), and the two ends of error transport
// (WrapErrorFunc on the served side, ErrorUnwrapper on the calling side).
//
// A stub and a served method, for a method "get" of "oxbeam.1.block" whose
// argument record is GetArg and whose result is GetRes:
//
//   std::array<GetArg, 1> args{arg};
//   GetRes res;
//   base::Error err = client.Call(ctx, "oxbeam.1.block.get", codec::ValueRef::Of(args),
//                                 codec::TargetRef::Of(res));
//
//   protocol.Methods["get"] = {
//       [] { return rpc::Holder::Of<std::array<GetArg, 1>>(); },
//       [impl](const base::Context& ctx, rpc::Holder& arg) -> base::Result<codec::Any> {
//         auto* typed = arg.As<std::array<GetArg, 1>>();
//         if (!typed) return rpc::NewTypeError(base::TypeName<std::array<GetArg, 1>>(), arg.type_name());
//         base::Result<GetRes> res = impl->Get(ctx, (*typed)[0]);
//         if (!res.has_value()) return res.error();
//         return base::Result<codec::Any>(codec::Any::Of(*res), res.error());
//       },
//       rpc::KindCall};
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "codec/any.h"
#include "codec/ops.h"
#include "codec/type_ops.h"

namespace rpc {

// The first element of every message.
enum MethodType : int32_t {
  KindCall = 0,
  KindResponse = 1,
  KindNotify = 2,
  KindCancel = 3,
};

// A value of a type known at run time that a message element is decoded
// into: the argument of a served method, the error element for an unwrapper.
class Holder {
 public:
  Holder() = default;
  explicit Holder(const codec::TypeOps* type) : type_(type), value_(type->make()) {}
  template <typename T>
  static Holder Of() {
    return Holder(codec::OpsOf<T>());
  }

  bool empty() const { return type_ == nullptr; }
  const codec::TypeOps* type() const { return type_; }
  std::string type_name() const { return type_ ? type_->name() : std::string("<nil>"); }
  codec::TargetRef target() const { return {value_.get(), type_}; }
  codec::ValueRef value() const { return {value_.get(), type_}; }
  // The value when it is a T, else null.
  template <typename T>
  T* As() const {
    return type_ == codec::OpsOf<T>() ? static_cast<T*>(value_.get()) : nullptr;
  }

 private:
  const codec::TypeOps* type_ = nullptr;
  std::shared_ptr<void> value_;
};

// What every client stub calls. `method` is the full name ("oxbeam.1.block"
// "." "getBlock"); `arg` is written as the call's argument (stubs pass a
// one-element array holding the argument record); the result element is
// decoded into `result` unless it is empty. An application error and a result
// may come back together.
class GenericClient {
 public:
  virtual ~GenericClient() = default;
  virtual base::Error Call(const base::Context& ctx, std::string_view method, codec::ValueRef arg,
                           codec::TargetRef result) = 0;
  virtual base::Error Notify(const base::Context& ctx, std::string_view method, codec::ValueRef arg) = 0;
};

// Turns a handler's error (possibly none) into the value of a response's
// error element.
using WrapErrorFunc = std::function<codec::Any(const base::Error&)>;

// One served method.
struct ServeHandlerDescription {
  // A new, empty argument holder.
  std::function<Holder()> MakeArg;
  // Runs the method; its result (codec::Any::Of a typed value, or nil) and error.
  std::function<base::Result<codec::Any>(const base::Context& ctx, Holder& arg)> Handler;
  // Carried for the generated tables; a served method answers either kind.
  rpc::MethodType MethodType = KindCall;
};

struct Protocol {
  std::string Name;
  std::map<std::string, ServeHandlerDescription, std::less<>> Methods;
  WrapErrorFunc WrapError;
};

// The calling side's end of error transport.
class ErrorUnwrapper {
 public:
  virtual ~ErrorUnwrapper() = default;
  // A new holder for the error element.
  virtual Holder MakeArg() = 0;
  struct Unwrapped {
    base::Error application;  // what the call returns
    base::Error dispatch;     // the holder made no sense: the message fails
  };
  virtual Unwrapped UnwrapError(Holder& arg) = 0;
};

// The tags of an operation context that a call carries as RPC tags: tag name
// to value text, or nullopt when the context has none.
using LogTagsFromContext = std::function<std::optional<std::map<std::string, std::string>>(const base::Context&)>;

}  // namespace rpc
