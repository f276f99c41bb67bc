// The file system's errors about blocks that the local stores raise.
#pragma once

#include <string>

#include "base/error.h"
#include "tarnblock/id.h"

namespace libtarn {

// A block, or the reference through which it was asked for, is not held by a
// local store. The block servers turn it into their own status error.
class blockNonExistentError : public base::ErrorBase {
 public:
  explicit blockNonExistentError(tarnblock::ID id) : id(std::move(id)) {}
  // "block %s does not exist".
  std::string Message() const override;

  tarnblock::ID id;
};

}  // namespace libtarn
