// The tags an RPC call carries, kept in the operation context. They live here,
// below both the RPC layer that fills them and the logger that turns them into
// log tags. Tag values travel as text.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/context.h"

namespace base {

using CtxRpcTags = std::map<std::string, std::string>;

inline constexpr ContextKey<CtxRpcTags> kCtxRpcKey{"CtxRpcKey"};

// A copy of the tags stored in ctx; nullopt when there are none (an empty set
// counts as none).
std::optional<CtxRpcTags> RpcTagsFromContext(const Context& ctx);

// A child of ctx whose tags are the existing ones with `tags` set over them.
Context AddRpcTagsToContext(const Context& ctx, const CtxRpcTags& tags);

// A child of ctx with an empty tag slot.
Context ClearRpcTags(const Context& ctx);

}  // namespace base
