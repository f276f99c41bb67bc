/*
 * Tags live in the context as one map, which is copied and replaced, not edited.
 */
#include "base/rpc_tags.h"

namespace base {

std::optional<CtxRpcTags> RpcTagsFromContext(const Context& ctx) {
  const CtxRpcTags* tags = ctx.Value(kCtxRpcKey);
  if (tags == nullptr || tags->empty()) return std::nullopt;
  return *tags;
}

Context AddRpcTagsToContext(const Context& ctx, const CtxRpcTags& tags) {
  CtxRpcTags merged = RpcTagsFromContext(ctx).value_or(CtxRpcTags{});
  // Tags {a:1, b:2} with {b:3} added give {a:1, b:3}.
  for (const auto& [name, value] : tags) merged[name] = value;
  return ctx.WithValue(kCtxRpcKey, std::move(merged));
}

// The empty map shadows the parent's tags.
Context ClearRpcTags(const Context& ctx) { return ctx.WithValue(kCtxRpcKey, CtxRpcTags{}); }

}  // namespace base
