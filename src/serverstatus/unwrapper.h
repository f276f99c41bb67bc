// The error unwrapper of a server whose replies carry a protocol Status in
// their error element, which that server's own table turns into its errors.
#pragma once

#include <string>

#include "base/error.h"
#include "protocol/oxbeam1/common.h"
#include "rpc/protocol.h"

namespace serverstatus {

class StatusUnwrapper : public rpc::ErrorUnwrapper {
 public:
  using FromStatus = base::Error (*)(const oxbeam1::Status& status);

  // `name` is the unwrapper's own, for the dispatch error.
  StatusUnwrapper(std::string name, FromStatus from_status)
      : name_(std::move(name)), from_status_(from_status) {}

  // A new, empty status record.
  rpc::Holder MakeArg() override;
  // The error of the status. A holder that is no status record gives the
  // dispatch error "Error converting arg to oxbeam1.Status object in
  // <name>.UnwrapError" and no application error.
  Unwrapped UnwrapError(rpc::Holder& arg) override;

 private:
  std::string name_;
  FromStatus from_status_;
};

}  // namespace serverstatus
