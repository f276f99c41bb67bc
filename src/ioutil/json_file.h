// JSON files: a whole document written compactly and read back.
#pragma once

#include <string_view>

#include "base/error.h"
#include "jsonw/value.h"

namespace ioutil {

// Makes the path's directory (0700) as needed and writes the value as compact
// JSON (0600), through a temporary file. "failed to marshal %q as JSON" when
// the value cannot be written as JSON.
base::Error SerializeToJSONFile(const jsonw::Value& value, std::string_view path);

// Reads the JSON document of the file into *value, numbers kept as their text.
// "failed to unmarshal %q as JSON" for a file that holds no JSON value.
base::Error DeserializeFromJSONFile(std::string_view path, jsonw::Value* value);

}  // namespace ioutil
