/*
 * Writes a JSON value to a file and reads one back, wrapping the codec's failures with the path.
 */
#include "ioutil/json_file.h"

#include <string>

#include "base/format.h"
#include "ioutil/fs.h"
#include "ioutil/path.h"
#include "ioutil/write_file.h"
#include "jsonw/codec.h"

namespace ioutil {
base::Error SerializeToJSONFile(const jsonw::Value& value, std::string_view path) {
  TARN_RETURN_IF_ERROR(MkdirAll(Dir(path), 0700));
  base::Result<std::string> text = jsonw::Encode(value);
  // Encoding comes before WriteFile, so a failure here leaves the file as it was, though its
  // directory may have been made.
  if (!text.ok()) return base::Wrap(text.error(), base::Format("failed to marshal %q as JSON", path));
  return WriteFile(path, base::AsBytes(*text), 0600);
}

base::Error DeserializeFromJSONFile(std::string_view path, jsonw::Value* value) {
  TARN_ASSIGN_OR_RETURN(base::Bytes data, ReadFile(path));
  base::Result<jsonw::Value> parsed = jsonw::Parse(data.view(), jsonw::Numbers::kAsText);
  // Returning before the assignment leaves *value as the caller had it.
  if (!parsed.ok()) return base::Wrap(parsed.error(), base::Format("failed to unmarshal %q as JSON", path));
  *value = std::move(parsed).value();
  return {};
}

}  // namespace ioutil
