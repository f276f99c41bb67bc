/*
 * Keeps a context's changes as a reference-counted chain from newest to oldest, and rebuilds a
 * context by applying them oldest first. Each list owns one reference to its newest link, and each
 * link owns one to the link before it, so lists that branch from a common start share those links.
 * ApplyTo does not store the list in its result, so callers set CtxReplayKey themselves
 * afterwards.
 */
#include "libtarn/context/replay.h"

#include <array>
#include <utility>
#include <vector>

namespace libtarn {

void CtxReplayList::Link::Release(Link* link) {
  // Iterative: a long list must not recurse once per link.
  while (link != nullptr && link->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The pointer is read before the delete. The dead link's reference to it is dropped by the
    // next loop test, which stops at the first link someone else still holds.
    Link* next = link->earlier;
    delete link;
    link = next;
  }
}

CtxReplayList::CtxReplayList(const CtxReplayList& other) noexcept : last_(other.last_) {
  if (last_ != nullptr) last_->refs.fetch_add(1, std::memory_order_relaxed);
}

CtxReplayList::CtxReplayList(CtxReplayList&& other) noexcept : last_(std::exchange(other.last_, nullptr)) {}

// The parameter is already a copy or a moved-from list, so after the swap its destructor releases
// the old chain.
CtxReplayList& CtxReplayList::operator=(CtxReplayList other) noexcept {
  std::swap(last_, other.last_);
  return *this;
}

CtxReplayList::~CtxReplayList() { Link::Release(last_); }

CtxReplayList CtxReplayList::Extend(Link* link) const {
  link->earlier = last_;
  if (last_ != nullptr) last_->refs.fetch_add(1, std::memory_order_relaxed);
  // The new link's initial count of one reference passes to the returned list. A list of 3 gives a
  // link with count 4, and size() needs no walk.
  link->count = size() + 1;
  return CtxReplayList(link);
}

size_t CtxReplayList::size() const { return last_ == nullptr ? 0 : last_->count; }

base::Context CtxReplayList::ApplyTo(base::Context ctx) const {
  // The links run newest first; a request's few fit on the stack.
  constexpr size_t kOnStack = 8;
  std::array<const Link*, kOnStack> onStack{};
  // Eight changes still use the array; nine allocate the vector.
  std::vector<const Link*> onHeap(size() > kOnStack ? size() : 0);
  const Link** order = onHeap.empty() ? onStack.data() : onHeap.data();
  size_t n = 0;
  for (const Link* l = last_; l != nullptr; l = l->earlier) order[n++] = l;
  while (n > 0) ctx = order[--n]->Apply(ctx);
  return ctx;
}

base::Context NewContextReplayable(const base::Context& ctx, CtxReplayFunc change) {
  base::Context changed = change(ctx);
  // Read from `changed`, not ctx, so that anything the change itself added to the list is kept.
  const CtxReplayList* old = changed.Value(CtxReplayKey);
  CtxReplayList list = (old != nullptr ? *old : CtxReplayList()).With(std::move(change));
  return changed.WithValue(CtxReplayKey, std::move(list));
}

base::Result<base::Context> NewContextWithReplayFrom(const base::Context& ctx) {
  const CtxReplayList* list = ctx.Value(CtxReplayKey);
  if (list == nullptr) return base::Error(CtxNotReplayableError());
  return list->ApplyTo(base::Context::Background()).WithValue(CtxReplayKey, *list);
}

}  // namespace libtarn
