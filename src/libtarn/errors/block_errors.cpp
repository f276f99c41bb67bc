#include "libtarn/errors/block_errors.h"

#include "base/format.h"

namespace libtarn {

std::string blockNonExistentError::Message() const { return base::Format("block %s does not exist", id.String()); }

}  // namespace libtarn
