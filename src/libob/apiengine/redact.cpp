/*
 * Turns API requests and replies into JSON text with their secret members masked. DumpPayload and
 * DumpValues each gather their input into one object and pass it to DumpJSON, which encodes the
 * copy made by Redacted. Masking goes by member name alone, as judged by IsSecretField.
 */
#include "libob/apiengine/redact.h"

#include <cctype>

#include "jsonw/codec.h"

namespace libob {

bool IsSecretField(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "session" || lower == "csrf_token" || lower == "sig" || lower == "session_id" ||
      lower == "login_session") {
    return true;
  }
  // These match anywhere in the lowered name, so "Passphrase_Generation" is masked, while the
  // names above must match whole: "session_type" is not.
  for (std::string_view part : {"passphrase", "password", "pwh", "secret", "private", "server_half"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

jsonw::Value Redacted(const jsonw::Value& value) {
  if (const jsonw::Object* o = value.object()) {
    jsonw::Value out = jsonw::Value::NewObject();
    // A secret member is replaced whole, even if it is an object or array; other members are
    // searched recursively.
    for (const auto& [k, v] : *o) {
      (*out.object())[k] = IsSecretField(k) ? jsonw::Value(std::string(kRedacted)) : Redacted(v);
    }
    return out;
  }
  if (const jsonw::Array* a = value.array()) {
    jsonw::Value out = jsonw::Value::NewArray(a->size());
    for (size_t i = 0; i < a->size(); ++i) (*out.array())[i] = Redacted((*a)[i]);
    return out;
  }
  return value;
}

std::string DumpJSON(const jsonw::Value& value) {
  base::Result<std::string> text = jsonw::Encode(Redacted(value), "  ");
  // An encoding failure yields its message in brackets, so callers get text either way.
  return text.ok() ? *text : "[" + text.error().Message() + "]";
}

std::string DumpPayload(const std::map<std::string, jsonw::Value>& payload) {
  jsonw::Value o = jsonw::Value::NewObject();
  for (const auto& [k, v] : payload) (*o.object())[k] = v;
  return DumpJSON(o);
}

std::string DumpValues(const URLValues& values) {
  jsonw::Value o = jsonw::Value::NewObject();
  for (const auto& [k, texts] : values) {
    jsonw::Value list = jsonw::Value::NewArray(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) (*list.array())[i] = jsonw::Value(texts[i]);
    (*o.object())[k] = std::move(list);
  }
  return DumpJSON(o);
}

bool NeverDumped(std::string_view endpoint) { return endpoint == "sig/post_auth"; }

}  // namespace libob
