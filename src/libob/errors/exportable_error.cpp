/*
 * Assembles protocol statuses for the ToStatus methods, with fields kept in the order they are
 * given.
 */
#include "libob/errors/exportable_error.h"

#include <utility>

namespace libob {

oxbeam1::Status MakeStatus(oxbeam1::StatusCode code, std::string name, std::string desc,
                           std::initializer_list<oxbeam1::StringKVPair> fields) {
  oxbeam1::Status status{
      .Code = static_cast<int32_t>(code), .Name = std::move(name), .Desc = std::move(desc)};
  // Elements of an initializer_list are const, so they are copied, not moved. An empty list leaves
  // Fields untouched.
  for (const oxbeam1::StringKVPair& field : fields) status.Fields.push_back(field);
  return status;
}

void AddField(oxbeam1::Status& status, std::string key, std::string value) {
  status.Fields.push_back(oxbeam1::StringKVPair{.Key = std::move(key), .Value = std::move(value)});
}

}  // namespace libob
