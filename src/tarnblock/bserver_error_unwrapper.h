// The error unwrapper that the block-server client installs on its connection:
// the status in a reply's error element becomes the block server's own error.
#pragma once

#include "serverstatus/unwrapper.h"
#include "tarnblock/bserver_errors.h"

namespace tarnblock {

class BServerErrorUnwrapper final : public serverstatus::StatusUnwrapper {
 public:
  BServerErrorUnwrapper() : StatusUnwrapper("BServerErrorUnwrapper", &BServerErrorFromStatus) {}
};

}  // namespace tarnblock
