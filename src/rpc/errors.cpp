/*
 * Builds the argument type error and unwraps decode errors.
 */
#include "rpc/errors.h"

namespace rpc {

base::Error NewTypeError(const std::string& expected_type, const std::string& actual_type) {
  return TypeError(base::Format("Invalid type for arguments. Expected: %s, actual: %s", expected_type,
                                actual_type));
}

base::Error unboxRPCError(const base::Error& err) {
  // Removes one layer only: a decode error inside another comes back still wrapped.
  if (const RPCDecodeError* decode = dynamic_cast<const RPCDecodeError*>(err.get())) return decode->inner();
  return err;
}

}  // namespace rpc
