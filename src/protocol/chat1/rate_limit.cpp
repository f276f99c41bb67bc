#include "protocol/chat1/rate_limit.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/result.h"

namespace chat1 {
namespace {

using Json = nlohmann::ordered_json;

base::Error ReadInt32(const Json& object, const char* key, int32_t& out) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_number_integer()) {
    return base::Errorf("json: cannot read %s of type %s into an int32", key, it->type_name());
  }
  const bool fits = it->is_number_unsigned()
                        ? it->get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}
                        : it->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                              it->get<int64_t>() <= std::numeric_limits<int32_t>::max();
  if (!fits) return base::Errorf("json: %s is out of range for an int32", key);
  out = static_cast<int32_t>(it->get<int64_t>());
  return {};
}

}  // namespace

std::string MarshalJSON(const RateLimit& limit) {
  Json object = Json::object();
  object["name"] = limit.Name;
  object["callsRemaining"] = limit.CallsRemaining;
  object["windowReset"] = limit.WindowReset;
  object["maxCalls"] = limit.MaxCalls;
  // Names from a peer may hold bytes that are not UTF-8; replace them rather than fail.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

base::Error UnmarshalJSON(std::string_view json, RateLimit& limit) {
  Json parsed;
  try {
    parsed = Json::parse(json);
  } catch (const Json::parse_error& e) {
    return base::NewError(e.what());
  }
  if (parsed.is_null()) return {};
  if (!parsed.is_object()) {
    return base::Errorf("json: cannot read a %s into a RateLimit", parsed.type_name());
  }
  RateLimit read;
  if (auto it = parsed.find("name"); it != parsed.end()) {
    if (!it->is_string()) {
      return base::Errorf("json: cannot read name of type %s into a string", it->type_name());
    }
    read.Name = it->get<std::string>();
  }
  TARN_RETURN_IF_ERROR(ReadInt32(parsed, "callsRemaining", read.CallsRemaining));
  TARN_RETURN_IF_ERROR(ReadInt32(parsed, "windowReset", read.WindowReset));
  TARN_RETURN_IF_ERROR(ReadInt32(parsed, "maxCalls", read.MaxCalls));
  limit = std::move(read);
  return {};
}

}  // namespace chat1
