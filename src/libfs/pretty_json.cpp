/*
 * Turns JSON values into text and filters out empty fields, reporting the library's exceptions as
 * error results.
 */
#include "libfs/pretty_json.h"

#include "base/time_format.h"

namespace libfs {
namespace {

base::Result<std::string> Dump(const JSON& value, int indent) {
  try {
    // Strict handling throws on malformed UTF-8; the false leaves non-ASCII characters unescaped.
    // An indent of -1 puts everything on one line.
    return value.dump(indent, ' ', false, JSON::error_handler_t::strict) + "\n";
  } catch (const JSON::exception& e) {
    return base::NewError(std::string("json: ") + e.what());
  }
}

bool IsEmpty(const JSON& v) {
  // The library's own empty() is false for any string, number or boolean, so these types need
  // tests of their own.
  switch (v.type()) {
    case JSON::value_t::null: return true;
    case JSON::value_t::boolean: return !v.get<bool>();
    case JSON::value_t::number_integer: return v.get<int64_t>() == 0;
    case JSON::value_t::number_unsigned: return v.get<uint64_t>() == 0;
    case JSON::value_t::number_float: return v.get<double>() == 0;
    case JSON::value_t::string: return v.get_ref<const std::string&>().empty();
    case JSON::value_t::array:
    case JSON::value_t::object: return v.empty();
    default: return false;
  }
}

}  // namespace

base::Result<std::string> PrettyJSON(const JSON& value) { return Dump(value, 2); }
base::Result<std::string> CompactJSON(const JSON& value) { return Dump(value, -1); }

JSON JSONTime(base::Time t) { return base::FormatTime(t, base::kRFC3339Nano); }

void SetOmitEmpty(JSON& object, std::string_view key, JSON value) {
  // An empty value leaves a key that is already set untouched.
  if (IsEmpty(value)) return;
  object[std::string(key)] = std::move(value);
}

}  // namespace libfs
