// Log tags: values in an operation context that every tagged log line shows
// after its message, as " [tags:NAME=value,...]".
//
//   inline constexpr base::ContextKey<std::string> kRequestKey{"request"};
//   ctx = ctx.WithValue(kRequestKey, std::string("r1"));
//   ctx = logger::NewContextWithLogTags(ctx, {{logger::TagKey(kRequestKey), "REQ"}});
//   log->CInfof(ctx, "done");  // "done [tags:REQ=r1]"
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/format.h"

namespace logger {

// A context key whose value a tag shows: a typed key (the value prints as
// "%s") or the name of a named value.
class TagKey {
 public:
  template <typename T>
  explicit TagKey(const base::ContextKey<T>& key) : key_(&key), lookup_(&LookupTyped<T>) {}
  explicit TagKey(std::string name) : name_(std::move(name)), lookup_(&LookupNamed) {}

  // The value's text in ctx, if it holds one.
  std::optional<std::string> Lookup(const base::Context& ctx) const { return lookup_(ctx, *this); }

  friend bool operator==(const TagKey& a, const TagKey& b) { return a.key_ == b.key_ && a.name_ == b.name_; }
  friend bool operator<(const TagKey& a, const TagKey& b) {
    return std::less<const void*>()(a.key_, b.key_) || (a.key_ == b.key_ && a.name_ < b.name_);
  }

 private:
  template <typename T>
  static std::optional<std::string> LookupTyped(const base::Context& ctx, const TagKey& self) {
    const T* value = ctx.Value(*static_cast<const base::ContextKey<T>*>(self.key_));
    if (value == nullptr) return std::nullopt;
    return base::Format("%s", *value);
  }
  static std::optional<std::string> LookupNamed(const base::Context& ctx, const TagKey& self);

  const void* key_ = nullptr;
  std::string name_;
  std::optional<std::string> (*lookup_)(const base::Context&, const TagKey&);
};

// Tag key to tag name.
using CtxLogTags = std::map<TagKey, std::string>;

// Where a context keeps its tags: a context that sets them together with
// other values in one node answers for this key.
inline constexpr base::ContextKey<CtxLogTags> kCtxLogTagsKey{"CtxStandardLoggerKey"};

// A child of ctx whose tags are ctx's with `tags` set over them. The values
// themselves are not touched.
base::Context NewContextWithLogTags(const base::Context& ctx, const CtxLogTags& tags);

// The tags stored in ctx, if any.
std::optional<CtxLogTags> LogTagsFromContext(const base::Context& ctx);

// Turns the tags an RPC call carried into log tags of the context, each under
// its own name, and clears the call's tags. Without RPC tags, ctx itself.
base::Context ConvertRPCTagsToLogTags(const base::Context& ctx);

// " [tags:NAME=value,...]" for ctx; empty without tags. Names whose values are
// missing are left out, so all of them missing gives " [tags:]".
std::string TagSuffix(const base::Context& ctx);

}  // namespace logger
