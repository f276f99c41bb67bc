// How trace logs show arguments and results: as JSON, with the value of every
// field registered as secret replaced by "[REDACTED]", wherever it appears,
// and the whole result of a method registered as answering a secret replaced.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.h"
#include "codec/type_ops.h"

namespace rpc {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// Wire names of record fields that hold secrets (session tokens, key halves,
// opened keys, passphrases, file contents). Generated records register theirs
// when their package starts; a name counts in every record.
void RegisterSecretFields(std::initializer_list<std::string_view> wire_names);

// Full names of methods whose result is itself a secret (an opened key, a
// server's key half): "protocol.method", as calls and requests name them.
void RegisterSecretResults(std::initializer_list<std::string_view> method_names);
bool IsSecretResult(std::string_view method_name);

// The value as JSON, secrets redacted; an error when it cannot be rendered.
base::Result<std::string> RenderForLog(codec::ValueRef value);

}  // namespace rpc
