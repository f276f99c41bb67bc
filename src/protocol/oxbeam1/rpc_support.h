// What the generated stubs and served tables share: argument holders, the
// errors of a holder that does not fit, and the registration of secret fields.
#pragma once

#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "codec/any.h"
#include "codec/ops.h"
#include "protocol/oxbeam1/arg_array.h"
#include "rpc/errors.h"
#include "rpc/protocol.h"

namespace oxbeam1::internal {

// Registers the wire names of the package's secret fields for trace redaction,
// once; every client and served table calls it before first use.
void RegisterSecrets();

// The argument array of a served method, holding one zero record.
template <typename Arg>
rpc::Holder MakeArgHolder() {
  rpc::Holder holder = rpc::Holder::Of<ArgSlot>();
  *holder.As<ArgSlot>() = ArgSlot(codec::OpsOf<Arg>());
  return holder;
}

// An argument array without any record leaves nothing to hand over.
inline base::Error NoArgument(std::string_view method) {
  return rpc::TypeError(
      base::Format("Invalid type for arguments. Expected: one argument for %s, actual: none", method));
}

// The argument record of a served call, or the error that answers it: a holder
// of another method gives the type error, an array without a record an error
// of its own. Either way the implementation is not called.
template <typename Arg>
base::Result<const Arg*> ArgOf(const rpc::Holder& holder, std::string_view method) {
  const ArgSlot* slot = holder.As<ArgSlot>();
  if (slot == nullptr || (slot->type() != nullptr && slot->type() != codec::OpsOf<Arg>())) {
    return rpc::NewTypeError("[]" + codec::OpsOf<Arg>()->name(), slot ? slot->TypeName() : holder.type_name());
  }
  if (const Arg* arg = slot->First<Arg>()) return arg;
  return NoArgument(method);
}

// A served result as the response carries it: the zero value when the
// implementation gave only an error.
template <typename T>
codec::Any ResultValue(base::Result<T>&& result) {
  return codec::Any::Of(result.has_value() ? std::move(result).value() : T{});
}

}  // namespace oxbeam1::internal
