// What the generated stubs and served tables share: argument holders, the
// errors of a holder that does not fit, and the registration of secret fields.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/any.h"
#include "codec/ops.h"
#include "rpc/errors.h"
#include "rpc/protocol.h"

namespace oxbeam1::internal {

// Registers the wire names of the package's secret fields for trace redaction,
// once; every client and served table calls it before first use.
void RegisterSecrets();

// A one-element list of a zero argument record, for the argument array.
template <typename Arg>
rpc::Holder MakeArgHolder() {
  rpc::Holder holder = rpc::Holder::Of<base::List<Arg>>();
  holder.As<base::List<Arg>>()->push_back(Arg{});
  return holder;
}

template <typename Arg>
base::Error WrongHolder(const rpc::Holder& holder) {
  return rpc::NewTypeError(codec::OpsOf<base::List<Arg>>()->name(), holder.type_name());
}

// An argument array without any element leaves nothing to hand over.
inline base::Error NoArgument(std::string_view method) {
  return rpc::TypeError(base::Format("Invalid type for arguments. Expected: one argument for %s, actual: none",
                                     method));
}

// A served result as the response carries it: the zero value when the
// implementation gave only an error.
template <typename T>
codec::Any ResultValue(base::Result<T>&& result) {
  return codec::Any::Of(result.has_value() ? std::move(result).value() : T{});
}

}  // namespace oxbeam1::internal
