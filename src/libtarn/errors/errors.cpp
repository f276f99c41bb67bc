#include "libtarn/errors/errors.h"

#include "base/format.h"
#include "libtarn/data/canonical_path.h"

namespace libtarn {

#define TARN_ERROR(Type, fields, message) \
  std::string Type::Message() const { return base::Format message; }
#define TARN_ERROR_TEXT(Type, fields)
#define TARN_STATUS_ERROR(Type, fields, message) TARN_ERROR(Type, fields, message)
#include "libtarn/errors/catalogue.inc"
#undef TARN_ERROR
#undef TARN_ERROR_TEXT
#undef TARN_STATUS_ERROR

std::string ReadAccessError::Message() const {
  return base::Format("%s does not have read access to directory %s", User, buildCanonicalPathForTlfName(Type, Tlf));
}

oxbeam1::Status NoSuchUserError::ToStatus() const {
  return libob::MakeStatus(oxbeam1::StatusCode::SCNotFound, "NotFound", Message());
}

}  // namespace libtarn
