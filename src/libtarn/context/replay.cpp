#include "libtarn/context/replay.h"

namespace libtarn {

base::Context NewContextReplayable(const base::Context& ctx, CtxReplayFunc change) {
  base::Context changed = change(ctx);
  CtxReplayList list;
  if (const CtxReplayList* old = changed.Value(CtxReplayKey)) list = *old;
  list.push_back(std::move(change));
  return changed.WithValue(CtxReplayKey, std::move(list));
}

base::Result<base::Context> NewContextWithReplayFrom(const base::Context& ctx) {
  const CtxReplayList* list = ctx.Value(CtxReplayKey);
  if (list == nullptr) return base::Error(CtxNotReplayableError());
  base::Context replayed = base::Context::Background();
  for (const CtxReplayFunc& change : *list) replayed = change(replayed);
  return replayed.WithValue(CtxReplayKey, *list);
}

}  // namespace libtarn
