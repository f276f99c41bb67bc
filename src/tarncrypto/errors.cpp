/*
 * Words the wrong-length error around the bytes it carries.
 */
#include "tarncrypto/errors.h"

#include "base/format.h"

namespace tarncrypto {

std::string InvalidByte32DataError::Message() const { return base::Format("Invalid byte32 data %v", data_); }

}  // namespace tarncrypto
