/*
 * Supplies an empty status record to be filled, then turns the filled record into an error through
 * the function given at construction.
 */
#include "serverstatus/unwrapper.h"

namespace serverstatus {

rpc::Holder StatusUnwrapper::MakeArg() { return rpc::Holder::Of<oxbeam1::Status>(); }

rpc::ErrorUnwrapper::Unwrapped StatusUnwrapper::UnwrapError(rpc::Holder& arg) {
  const oxbeam1::Status* status = arg.As<oxbeam1::Status>();
  if (status == nullptr) {
    // Only the dispatch error is set here, which keeps a wrong holder type distinct from an error
    // the server reported.
    return {.dispatch = base::NewError("Error converting arg to oxbeam1.Status object in " + name_ + ".UnwrapError")};
  }
  return {.application = from_status_(*status)};
}

}  // namespace serverstatus
