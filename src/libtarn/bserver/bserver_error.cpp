/*
 * Replaces the local missing-block error, matched by its own type: a wrapped one passes through
 * unchanged.
 */
#include "libtarn/bserver/bserver_error.h"

#include "libtarn/errors/block_errors.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {

base::Error translateToBlockServerError(const base::Error& err) {
  if (base::isType<blockNonExistentError>(err)) return tarnblock::BServerErrorBlockNonExistent(err.Message());
  return err;
}

}  // namespace libtarn
