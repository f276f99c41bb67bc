// Running work unless the operation is cancelled first, and a cancellation
// check that never waits.
#pragma once

#include <functional>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace libtarn {

// Runs fn on a shared executor and gives its error, or the context's error if
// the context ends first; fn then runs on to its end and its result is
// dropped, so it must own everything it touches.
base::Error runOnExecutorUnlessCanceled(const base::Context& ctx, std::function<base::Error()> fn);

// Where the mark below is kept; a context that sets it with other values in
// one node answers for this key.
inline constexpr base::ContextKey<bool> kWorkOnCallingThreadKey{"WorkOnCallingThread"};

// Marks ctx as one whose caller waits for its work anyway and whose work
// honours the context in its own waits (a program call into the drive):
// runUnlessCanceled then runs the work on the calling thread, which spares a
// hand-off to another thread and back for every call. The caller then
// returns the work's own result once the work has seen the context end.
base::Context WithWorkOnCallingThread(const base::Context& ctx);

// Whether runUnlessCanceled runs ctx's work on the calling thread, so that
// the work may use the caller's buffers, which outlive it.
bool WorksOnCallingThread(const base::Context& ctx);

// As runOnExecutorUnlessCanceled, except for a context marked by
// WithWorkOnCallingThread: fn then runs on the calling thread as it is,
// neither copied nor wrapped, unless ctx has ended.
template <typename Fn>
base::Error runUnlessCanceled(const base::Context& ctx, Fn&& fn) {
  if (WorksOnCallingThread(ctx)) {
    // Err(), not Done(): asking for Done() would arm the deadline's timer.
    if (base::Error ended = ctx.Err()) return ended;
    return fn();
  }
  return runOnExecutorUnlessCanceled(ctx, std::forward<Fn>(fn));
}

// The context's error with a stack once it has ended; none before.
base::Error checkContext(const base::Context& ctx);

}  // namespace libtarn
