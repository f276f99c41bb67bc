// The file system's typed errors. Each is a value record with its own fields
// and exact message, recognised by its type (base::isType, base::errorAs);
// the rows of catalogue.inc declare them, and the five older types keep
// their own headers. NoSuchUserError and the two rekey-read errors also state
// the protocol status they travel as.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"
#include "libob/errors/exportable_error.h"
#include "libob/username/normalized_username.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/data_types.h"
#include "libtarn/errors/block_errors.h"
#include "libtarn/errors/catalogue_macros.h"
#include "libtarn/errors/encryption_errors.h"
#include "tarnblock/id.h"
#include "tarncrypto/keys.h"
#include "tarnmd/id.h"
#include "tarnmd/revision.h"
#include "tlf/id.h"
#include "tlf/type.h"

namespace libtarn {

#define TARN_ERROR(Type, fields, message) TARN_E_CLASS(Type, base::ErrorBase, fields, )
#define TARN_ERROR_TEXT(Type, fields) TARN_E_CLASS(Type, base::ErrorBase, fields, )
#define TARN_STATUS_ERROR(Type, fields, message) \
  TARN_E_CLASS(Type, libob::ExportableError, fields, oxbeam1::Status ToStatus() const override;)
#include "libtarn/errors/catalogue.inc"
#undef TARN_ERROR
#undef TARN_ERROR_TEXT
#undef TARN_STATUS_ERROR

// The older types, which keep headers of their own.
#define TARN_LIBTARN_OWN_HEADER_ERRORS(X) \
  X(blockNonExistentError)                \
  X(UnknownEncryptionVer)                 \
  X(InvalidNonceError)                    \
  X(PaddedBlockReadError)                 \
  X(BlockDecodeError)

}  // namespace libtarn
