/*
 * Reads the server's status object member by member; a nil member is skipped and keeps its
 * default, so a status without a code reads as 0.
 */
#include "libob/api/api.h"

namespace libob {

base::Result<AppStatus> DecodeAppStatus(const jsonw::Wrapper& status) {
  AppStatus s;
  base::Error err;
  if (jsonw::Wrapper code = status.AtKey("code"); !code.IsNil()) code.GetIntVoid(&s.Code, &err);
  for (auto [key, out] : {std::pair{"name", &s.Name}, std::pair{"desc", &s.Desc}}) {
    jsonw::Wrapper w = status.AtKey(key);
    if (!w.IsNil()) w.GetStringVoid(out, &err);
  }
  jsonw::Wrapper fields = status.AtKey("fields");
  if (!fields.IsNil()) {
    base::Result<std::vector<std::string>> keys = fields.Keys();
    if (!keys.ok()) return keys.error();
    // Each value must be a string, and its key's entry is created before it is read.
    for (const std::string& k : *keys) fields.AtKey(k).GetStringVoid(&s.Fields[k], &err);
  }
  if (err) return err;
  return s;
}

}  // namespace libob
