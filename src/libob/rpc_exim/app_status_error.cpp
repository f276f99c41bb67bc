/*
 * Renders an application status error as text and as a protocol status, both by walking the sorted
 * `Fields` map, so output follows key order.
 */
#include "libob/rpc_exim/app_status_error.h"

#include "base/format.h"

namespace libob {

std::string AppStatusError::Message() const {
  std::string bad_fields;
  if (!Fields.empty()) {
    std::string names;
    bool first = true;
    for (const auto& [name, value] : Fields) {
      // A flag rather than `names.empty()`, since the first key may itself be empty: "" and "k"
      // give ",k".
      if (!first) names += ",";
      first = false;
      names += name;
    }
    bad_fields = base::Format(" (bad fields: %s)", names);
  }
  return base::Format("%s%s (error %d)", Desc, bad_fields, Code);
}

oxbeam1::Status AppStatusError::ToStatus() const {
  oxbeam1::Status status{.Code = Code, .Name = Name, .Desc = Desc};
  for (const auto& [key, value] : Fields) {
    status.Fields.push_back(oxbeam1::StringKVPair{.Key = key, .Value = value});
  }
  return status;
}

bool AppStatusError::IsBadField(std::string_view field) const {
  return Fields.find(std::string(field)) != Fields.end();
}

}  // namespace libob
