// The file system's typed errors. Each is a value record with its own fields
// and exact message, recognised by its type (base::isType, base::errorAs);
// the rows of catalogue.inc declare them, and the five older types keep
// their own headers. NoSuchUserError and the two rekey-read errors also state
// the protocol status they travel as. The includes marked kept declare the
// types that the rows name as fields, which the include check takes for
// catalogue.inc's own uses.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "libob/errors/exportable_error.h"
#include "libob/username/normalized_username.h"
#include "libtarn/data/block_pointer.h"   // IWYU pragma: keep
#include "libtarn/data/branch_id.h"       // IWYU pragma: keep
#include "libtarn/data/canonical_path.h"  // IWYU pragma: keep
#include "libtarn/data/data_types.h"      // IWYU pragma: keep
#include "libtarn/data/folder_branch.h"   // IWYU pragma: keep
#include "libtarn/data/path.h"            // IWYU pragma: keep
#include "libtarn/errors/block_errors.h"
#include "libtarn/errors/catalogue_macros.h"
#include "libtarn/errors/encryption_errors.h"
#include "libtarn/errors/tlf_handle_view.h"
#include "tarnblock/id.h"     // IWYU pragma: keep
#include "tarncrypto/keys.h"  // IWYU pragma: keep
#include "tarnmd/id.h"        // IWYU pragma: keep
#include "tarnmd/revision.h"  // IWYU pragma: keep
#include "tlf/id.h"           // IWYU pragma: keep
#include "tlf/type.h"         // IWYU pragma: keep

namespace libtarn {

#define TARN_ERROR(Type, fields, message) TARN_E_CLASS(Type, base::ErrorBase, fields, )
#define TARN_ERROR_TEXT(Type, fields) TARN_E_CLASS(Type, base::ErrorBase, fields, )
#define TARN_STATUS_ERROR(Type, fields, message) \
  TARN_E_CLASS(Type, libob::ExportableError, fields, oxbeam1::Status ToStatus() const override;)
#include "libtarn/errors/catalogue.inc"
#undef TARN_ERROR
#undef TARN_ERROR_TEXT
#undef TARN_STATUS_ERROR

// The access errors of a folder. The user and file name are recorded as
// given; the handle gives the folder's canonical name and type. Without a
// handle a write access error names the file and records a private folder.
base::Error NewReadAccessError(const TlfHandleView& h, libob::NormalizedUsername username, std::string filename);
base::Error NewWriteAccessError(const TlfHandleView* h, libob::NormalizedUsername username, std::string filename);
// Dir is the handle's canonical path.
base::Error NewRekeyPermissionError(const TlfHandleView& h, libob::NormalizedUsername username);

// The older types, which keep headers of their own.
#define TARN_LIBTARN_OWN_HEADER_ERRORS(X) \
  X(blockNonExistentError)                \
  X(UnknownEncryptionVer)                 \
  X(InvalidNonceError)                    \
  X(PaddedBlockReadError)                 \
  X(BlockDecodeError)

}  // namespace libtarn
