// One scope per program call: the request ID under its log tag, the
// deadline, the cancellation that the caller ends after any grace period the
// work arms, the replay of all of it for work that outlives the call, and the
// mark that the call's work runs on the calling thread. Every call makes one,
// so its values sit in one node of the context rather than one node each.
#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/time.h"
#include "libtarn/context/request_id.h"
#include "logger/tags.h"

namespace libtarn {

struct RequestScope {
  base::Context ctx;
  // Ends the request: ctx ends after the grace period armed by then.
  base::CancelFunc end;
};

// What a call's scope carries besides the context it starts from. `idKey`
// holds the ID; `tags` (which outlive every context, as a static does) name
// it in the log.
struct RequestScopeParts {
  const base::ContextKey<std::string_view>* idKey;
  const logger::CtxLogTags* tags;
  base::Time deadline;
  base::Clock* clock;
};

// The call's scope. Like a delayed context it is a replay of ctx's
// remembered changes on the background context, with the call's own values
// remembered after them: a replay of the scope keeps the ID, tags, deadline
// and delayer, none of the call's cancellation and not the calling-thread
// mark. It also ends, after the grace period, when ctx ends.
RequestScope NewRequestScope(const base::Context& ctx, const RequestID& id, const RequestScopeParts& parts);

}  // namespace libtarn
