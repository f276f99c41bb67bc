// The generic writers of the configuration file and the maintenance times.
#include "libob/env/config_file.h"

namespace libob {

// The document changes in memory first and is saved second, so after a failed save the new value
// is still what the getters return.
base::Error JSONConfigFile::SetValueAndSave(std::string_view path, const jsonw::Wrapper& value) {
  TARN_RETURN_IF_ERROR(jw().SetValueAtPath(path, value));
  return file_.Save();
}

base::Error JSONConfigFile::SetStringAtPath(std::string_view path, std::string_view value) {
  // A missing or mistyped value reads as no value and never equals the new one, so it is written.
  // Only a true match skips the save.
  if (GetStringAtPath(path) == value) return {};
  return SetValueAndSave(path, jsonw::Wrapper::NewString(std::string(value)));
}

base::Error JSONConfigFile::SetBoolAtPath(std::string_view path, bool value) {
  if (GetBoolAtPath(path) == value) return {};
  return SetValueAndSave(path, jsonw::Wrapper::NewBool(value));
}

base::Error JSONConfigFile::SetIntAtPath(std::string_view path, int value) {
  if (GetIntAtPath(path) == value) return {};
  return SetValueAndSave(path, jsonw::Wrapper::NewInt64(value));
}

base::Error JSONConfigFile::SetInt64AtPath(std::string_view path, int64_t value) {
  if (GetInt64AtPath(path) == value) return {};
  return SetValueAndSave(path, jsonw::Wrapper::NewInt64(value));
}

base::Error JSONConfigFile::SetNullAtPath(std::string_view path) {
  if (GetNullAtPath(path)) return {};
  return SetValueAndSave(path, jsonw::Wrapper::NewNil());
}

base::Error JSONConfigFile::SetWrapperAtPath(std::string_view path, const jsonw::Wrapper& value) {
  return SetValueAndSave(path, value);
}

base::Error JSONConfigFile::SetTimeAtPath(std::string_view path, oxbeam1::Time t) {
  // Zero means "no time" and becomes null. Other times are stored as decimal text, so
  // 1700000000000 is saved as "1700000000000".
  if (t == 0) return SetNullAtPath(path);
  return SetStringAtPath(path, std::to_string(t));
}

// Both results are dropped, so a caller cannot tell whether anything was deleted or saved.
void JSONConfigFile::DeleteAtPath(std::string_view path) {
  (void)jw().DeleteValueAtPath(path);
  (void)file_.Save();
}

void JSONConfigFile::Reset() {
  file_.GetWrapper() = jsonw::Wrapper::NewDictionary();
  (void)file_.Save();
}

base::Error JSONConfigFile::SetBug3964RepairTime(const NormalizedUsername& name, base::Time t) {
  // An invalid name fails here, before the document is touched.
  TARN_ASSIGN_OR_RETURN(const std::string path, RepairTimePath(name));
  // Nanoseconds are cut down to milliseconds: 1700000000123000000 becomes "1700000000123".
  const std::string ms = t.IsZero() ? "0" : std::to_string(t.UnixNano() / 1000000);
  return SetStringAtPath(path, ms);
}

}  // namespace libob
