/*
 * Converts a RateLimit to and from JSON. Writing fills a fixed template, with the name quoted by
 * the JSON encoder. Reading parses with numbers kept as text, checks each known key's type and
 * range, and collects the values in a scratch record that replaces the caller's only once
 * everything has succeeded.
 */
#include "protocol/chat1/rate_limit.h"

#include <charconv>

#include "base/format.h"
#include "base/result.h"
#include "jsonw/codec.h"

namespace chat1 {
namespace {

// `value` as JSON text; a text that is not UTF-8 has its bad bytes replaced.
std::string QuoteJSON(const std::string& value) {
  return jsonw::Encode(jsonw::Value(value)).value_or("\"\"");
}

// Leaves `out` alone when the key is missing or null, so the caller's zero stands.
base::Error ReadInt32(const jsonw::Object& object, const char* key, int32_t& out) {
  auto it = object.find(key);
  if (it == object.end() || it->second.IsNull()) return {};
  const jsonw::NumberText* number = it->second.get<jsonw::NumberText>();
  if (number == nullptr) {
    return base::Errorf("json: cannot read %s of type %s into an int32", key,
                        it->second.KindName());
  }
  const std::string& text = number->text;
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: 2147483648 fails with a range error, whereas "1.5" parses as 1 without
  // one and is caught only because `end` stops at the point.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return base::Errorf("json: cannot read number %s of %s into an int32", text, key);
  }
  out = value;
  return {};
}

}  // namespace

std::string MarshalJSON(const RateLimit& limit) {
  // The name arrives with its quotes and escapes already in place, so its %s has none around it.
  return base::Format(R"({"name":%s,"callsRemaining":%d,"windowReset":%d,"maxCalls":%d})",
                      QuoteJSON(limit.Name), limit.CallsRemaining, limit.WindowReset,
                      limit.MaxCalls);
}

base::Error UnmarshalJSON(std::string_view json, RateLimit& limit) {
  TARN_ASSIGN_OR_RETURN(const jsonw::Value parsed, jsonw::Parse(json, jsonw::Numbers::kAsText));
  if (parsed.IsNull()) return {};
  const jsonw::Object* object = parsed.object();
  if (object == nullptr) {
    return base::Errorf("json: cannot read a %s into a RateLimit", parsed.KindName());
  }
  // A fresh record also means that keys missing from the input reset the caller's old values to
  // zero.
  RateLimit read;
  if (auto it = object->find("name"); it != object->end() && !it->second.IsNull()) {
    const std::string* name = it->second.get<std::string>();
    if (name == nullptr) {
      return base::Errorf("json: cannot read name of type %s into a string", it->second.KindName());
    }
    read.Name = *name;
  }
  TARN_RETURN_IF_ERROR(ReadInt32(*object, "callsRemaining", read.CallsRemaining));
  TARN_RETURN_IF_ERROR(ReadInt32(*object, "windowReset", read.WindowReset));
  TARN_RETURN_IF_ERROR(ReadInt32(*object, "maxCalls", read.MaxCalls));
  limit = std::move(read);
  return {};
}

}  // namespace chat1
