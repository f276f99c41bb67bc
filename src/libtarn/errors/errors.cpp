#include "libtarn/errors/errors.h"

#include "base/format.h"

namespace libtarn {

#define TARN_ERROR(Type, fields, message) \
  std::string Type::Message() const { return base::Format message; }
#define TARN_ERROR_TEXT(Type, fields)
#define TARN_STATUS_ERROR(Type, fields, message) TARN_ERROR(Type, fields, message)
#include "libtarn/errors/catalogue.inc"
#undef TARN_ERROR
#undef TARN_ERROR_TEXT
#undef TARN_STATUS_ERROR

std::string WriteAccessError::Message() const {
  if (Tlf.empty()) return base::Format("%s does not have write access to %s", User, Filename);
  return base::Format("%s does not have write access to directory %s", User, buildCanonicalPathForTlfName(Type, Tlf));
}

oxbeam1::Status NoSuchUserError::ToStatus() const {
  return libob::MakeStatus(oxbeam1::StatusCode::SCNotFound, "NotFound", Message());
}

// The status carries the bare folder name, which the service shows as it is.
oxbeam1::Status NeedSelfRekeyError::ToStatus() const {
  return libob::MakeStatus(oxbeam1::StatusCode::SCNeedSelfRekey, "SC_NEED_SELF_REKEY", Message(), {{"Tlf", Tlf}});
}

oxbeam1::Status NeedOtherRekeyError::ToStatus() const {
  return libob::MakeStatus(oxbeam1::StatusCode::SCNeedOtherRekey, "SC_NEED_OTHER_REKEY", Message(), {{"Tlf", Tlf}});
}

base::Error NewReadAccessError(const TlfHandleView& h, libob::NormalizedUsername username, std::string filename) {
  return ReadAccessError(std::move(username), std::move(filename), h.GetCanonicalName(), h.Type());
}

base::Error NewWriteAccessError(const TlfHandleView* h, libob::NormalizedUsername username, std::string filename) {
  if (h == nullptr) return WriteAccessError(std::move(username), std::move(filename), "", tlf::Type::Private);
  return WriteAccessError(std::move(username), std::move(filename), h->GetCanonicalName(), h->Type());
}

base::Error NewRekeyPermissionError(const TlfHandleView& h, libob::NormalizedUsername username) {
  return RekeyPermissionError(std::move(username), h.GetCanonicalPath());
}

}  // namespace libtarn
