// The JSON layout of the drive's information files. Records are built as
// ordered objects, keys in the record's declaration order; these helpers keep
// the layout's other rules: omitted empty fields, map keys in ascending order,
// RFC 3339 time stamps, two-space indentation and a final line feed.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"

namespace libfs {

using JSON = nlohmann::ordered_json;

// The indented text and one line feed; an error for text that is not UTF-8.
base::Result<std::string> PrettyJSON(const JSON& value);
// One line without spaces and one line feed.
base::Result<std::string> CompactJSON(const JSON& value);

// RFC 3339 with as many fraction digits as needed.
JSON JSONTime(base::Time t);

// An object with the map's keys in ascending order.
template <typename V, typename F>
JSON JSONSortedMap(const std::map<std::string, V>& m, F to_json) {
  JSON out = JSON::object();
  for (const auto& [k, v] : m) out[k] = to_json(v);
  return out;
}

// Sets `key` unless the value is empty (null, false, 0, "" or an empty
// array or object): the layout's omitempty.
void SetOmitEmpty(JSON& object, std::string_view key, JSON value);

}  // namespace libfs
