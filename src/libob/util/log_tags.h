// Log tags that the client library attaches to an operation context.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "logger/tags.h"

namespace libob {

// A context whose log lines carry the tag `key` with 12 random characters.
// Tags carried by an RPC call become log tags first; a context that already
// holds a value for the key keeps it.
base::Context WithLogTag(const base::Context& ctx, std::string_view key);

// "name=value" of each log tag whose value the context holds, joined by ","
// in no fixed order; empty for no context or no tags.
std::string LogTagsToString(const base::Context* ctx);

using logger::LogTagsFromContext;

}  // namespace libob
