// What the API dump may show: request and reply values with the session,
// the CSRF token, signatures and passphrase-like fields replaced.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "jsonw/value.h"
#include "libob/api/http_args.h"

namespace libob {

inline constexpr std::string_view kRedacted = "[redacted]";

// Whether a field of that name holds a secret.
bool IsSecretField(std::string_view name);

// A copy with every secret member, at any depth, replaced by kRedacted.
jsonw::Value Redacted(const jsonw::Value& value);

// The payload and the values as JSON indented by two blanks, redacted.
std::string DumpPayload(const std::map<std::string, jsonw::Value>& payload);
std::string DumpValues(const URLValues& values);
std::string DumpJSON(const jsonw::Value& value);

// Endpoints whose bodies are never dumped at all.
bool NeverDumped(std::string_view endpoint);

}  // namespace libob
