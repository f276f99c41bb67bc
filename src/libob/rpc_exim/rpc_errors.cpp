/*
 * Ties RPC error handling to the status conversions: WrapError packs an error for sending, and
 * ErrorUnwrapper supplies a Status holder and turns its content back into an error.
 */
#include "libob/rpc_exim/rpc_errors.h"

#include "libob/rpc_exim/export_status.h"
#include "libob/rpc_exim/import_status.h"
#include "protocol/oxbeam1/common.h"

namespace libob {

codec::Any WrapError(const base::Error& err) {
  std::optional<oxbeam1::Status> status = ExportErrorAsStatus(err);
  // No status, no payload: the empty Any stands for success.
  if (!status) return codec::Any();
  return codec::Any::Of(std::move(*status));
}

rpc::Holder ErrorUnwrapper::MakeArg() { return rpc::Holder::Of<oxbeam1::Status>(); }

rpc::ErrorUnwrapper::Unwrapped ErrorUnwrapper::UnwrapError(rpc::Holder& arg) {
  const oxbeam1::Status* status = arg.As<oxbeam1::Status>();
  // A holder of another type is a dispatch failure, kept apart from the peer's own error.
  if (status == nullptr) {
    return {.dispatch = base::NewError("Error converting status to oxbeam1.Status object")};
  }
  return {.application = ImportStatusAsError(*status)};
}

}  // namespace libob
