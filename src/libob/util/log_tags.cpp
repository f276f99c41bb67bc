#include "libob/util/log_tags.h"

#include "libob/util/random.h"

namespace libob {
namespace {

// The named value under which a tag's value is kept: a name space of its own,
// so that no other named value can stand in for it.
std::string WithLogTagKey(std::string_view key) { return "libob.withLogTagKey." + std::string(key); }

}  // namespace

base::Context WithLogTag(const base::Context& ctx, std::string_view key) {
  base::Context out = logger::ConvertRPCTagsToLogTags(ctx);
  const std::string name = WithLogTagKey(key);
  const logger::TagKey tag(name);
  std::optional<logger::CtxLogTags> tags = logger::LogTagsFromContext(out);
  if (!tags || !tags->contains(tag)) out = logger::NewContextWithLogTags(out, {{tag, std::string(key)}});
  if (out.NamedValue(name) != nullptr) return out;
  return out.WithNamedValue(name, RandStringB64(3));
}

std::string LogTagsToString(const base::Context* ctx) {
  if (ctx == nullptr) return {};
  std::optional<logger::CtxLogTags> tags = logger::LogTagsFromContext(*ctx);
  if (!tags) return {};
  std::string out;
  for (const auto& [key, name] : *tags) {
    std::optional<std::string> value = key.Lookup(*ctx);
    if (!value) continue;
    if (!out.empty()) out += ',';
    out += name + "=" + *value;
  }
  return out;
}

}  // namespace libob
