// Replayable contexts: a context that remembers the changes made to it (log
// tags, values) so that the same changes can be applied again to a fresh
// context that is free of the first one's cancellation and deadline.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace libtarn {

// One change: a context derived from the one given.
using CtxReplayFunc = std::function<base::Context(const base::Context&)>;
using CtxReplayList = std::vector<CtxReplayFunc>;

// Where a replayable context keeps its changes, in the order they were made.
inline constexpr base::ContextKey<CtxReplayList> CtxReplayKey{"CtxReplayKey"};

class CtxNotReplayableError : public base::ErrorBase {
 public:
  std::string Message() const override { return "Unable to replay on ctx"; }
};

// `change` applied to ctx, remembered after the changes ctx already carries.
base::Context NewContextReplayable(const base::Context& ctx, CtxReplayFunc change);

// The background context with every remembered change of ctx applied again:
// the same tags and values, none of ctx's cancellation or deadline.
// CtxNotReplayableError when ctx remembers nothing.
base::Result<base::Context> NewContextWithReplayFrom(const base::Context& ctx);

}  // namespace libtarn
