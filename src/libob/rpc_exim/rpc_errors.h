// The client library's pair of RPC error hooks: a served call's error goes out
// as a protocol Status, and a received Status comes back as a typed error.
#pragma once

#include "base/error.h"
#include "codec/any.h"
#include "rpc/protocol.h"

namespace libob {

// The error element of a response: the Status that ExportErrorAsStatus makes
// of `err`, or nil for no error. A WrapErrorFunc.
codec::Any WrapError(const base::Error& err);

// Unwraps the error element of responses into typed errors. Holds no state, so
// one value serves any number of connections at once.
class ErrorUnwrapper : public rpc::ErrorUnwrapper {
 public:
  // A new, empty Status for the error element.
  rpc::Holder MakeArg() override;
  // The imported error of the Status; a holder that holds something else is a
  // dispatch error.
  Unwrapped UnwrapError(rpc::Holder& arg) override;
};

}  // namespace libob
