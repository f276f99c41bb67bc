// Replayable contexts: a context that remembers the changes made to it (log
// tags, values) so that the same changes can be applied again to a fresh
// context that is free of the first one's cancellation and deadline.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace libtarn {

// One change: a context derived from the one given.
using CtxReplayFunc = std::function<base::Context(const base::Context&)>;

// The changes, in the order they were made. A list that grows by one shares
// the earlier changes instead of copying them, and a copy is a count bump:
// every program call makes, replays and extends one. It is one pointer wide,
// so a context stores it without an allocation of its own.
class CtxReplayList {
 public:
  CtxReplayList() = default;
  CtxReplayList(const CtxReplayList& other) noexcept;
  CtxReplayList(CtxReplayList&& other) noexcept;
  CtxReplayList& operator=(CtxReplayList other) noexcept;
  ~CtxReplayList();

  // This list's changes followed by `change`, a callable from a context to
  // a derived one, kept in the new link's own block.
  template <typename F>
  CtxReplayList With(F change) const {
    return Extend(new LinkOf<std::decay_t<F>>(std::move(change)));
  }
  size_t size() const;
  // ctx with every change applied, oldest first.
  base::Context ApplyTo(base::Context ctx) const;

 private:
  struct Link {
    virtual ~Link() = default;
    virtual base::Context Apply(const base::Context& ctx) const = 0;
    static void Release(Link* link);

    std::atomic<size_t> refs{1};
    Link* earlier = nullptr;  // holds one reference
    size_t count = 0;
  };
  template <typename F>
  struct LinkOf final : Link {
    explicit LinkOf(F f) : change(std::move(f)) {}
    base::Context Apply(const base::Context& ctx) const override { return change(ctx); }
    F change;
  };

  explicit CtxReplayList(Link* last) : last_(last) {}
  // This list followed by `link`, a new link that nothing refers to yet.
  CtxReplayList Extend(Link* link) const;
  Link* last_ = nullptr;
};

// Where a replayable context keeps its changes.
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
