/*
 * Keeps two things in a context, tag values and a map from their keys to printed labels, and turns
 * them into the suffix of a log line. NewContextWithLogTags adds to the map,
 * ConvertRPCTagsToLogTags fills both from RPC tags, and TagSuffix looks up the values when a line
 * is logged.
 */
#include "logger/tags.h"

#include "base/rpc_tags.h"

namespace logger {
std::optional<std::string> TagKey::LookupNamed(const base::Context& ctx, const TagKey& self) {
  const std::string* value = ctx.NamedValue(self.name_);
  if (value == nullptr) return std::nullopt;
  return *value;
}

base::Context NewContextWithLogTags(const base::Context& ctx, const CtxLogTags& tags) {
  CtxLogTags merged = LogTagsFromContext(ctx).value_or(CtxLogTags{});
  // A key already in the map takes the new label; ctx keeps its own map.
  for (const auto& [key, name] : tags) merged.insert_or_assign(key, name);
  return ctx.WithValue(kCtxLogTagsKey, std::move(merged));
}

std::optional<CtxLogTags> LogTagsFromContext(const base::Context& ctx) {
  const CtxLogTags* tags = ctx.Value(kCtxLogTagsKey);
  if (tags == nullptr) return std::nullopt;
  return *tags;
}

base::Context ConvertRPCTagsToLogTags(const base::Context& ctx) {
  std::optional<base::CtxRpcTags> rpc_tags = base::RpcTagsFromContext(ctx);
  if (!rpc_tags) return ctx;
  base::Context out = ctx;
  CtxLogTags tags;
  for (const auto& [name, value] : *rpc_tags) {
    out = out.WithNamedValue(name, value);
    tags.insert_or_assign(TagKey(name), name);
  }
  return NewContextWithLogTags(base::ClearRpcTags(out), tags);
}

std::string TagSuffix(const base::Context& ctx) {
  const CtxLogTags* tags = ctx.Value(kCtxLogTagsKey);
  if (tags == nullptr || tags->empty()) return {};
  std::string out = " [tags:";
  bool first = true;
  for (const auto& [key, name] : *tags) {
    std::optional<std::string> value = key.Lookup(ctx);
    if (!value) continue;
    // Commas go only between values that were found: two print as " [tags:REQ=r1,id=7]".
    if (!first) out += ',';
    first = false;
    out += name;
    out += '=';
    out += *value;
  }
  out += ']';
  return out;
}

}  // namespace logger
