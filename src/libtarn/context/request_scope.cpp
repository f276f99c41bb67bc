#include "libtarn/context/request_scope.h"

#include <memory>
#include <utility>

#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/owned_delayer.h"
#include "libtarn/context/replay.h"
#include "libtarn/context/run_unless_canceled.h"

namespace libtarn {
namespace {

constexpr bool kMarked = true;

// The values of one request, answered from one node. The replay and the
// calling-thread mark are set only on the call's own context.
struct requestValues final : base::Context::ValuesNode {
  requestValues(const RequestScopeParts& p, const RequestID& requestID) : parts(p), id(requestID) {}

  const void* Find(const void* key) const override {
    if (key == parts.idKey) return &idText;
    if (key == &logger::kCtxLogTagsKey) return tags;
    if (key == &CtxCancellationDelayerKey) return &delayer;
    if (key == &CtxReplayKey) return replay.size() > 0 ? &replay : nullptr;
    if (key == &kWorkOnCallingThreadKey) return onCallingThread ? &kMarked : nullptr;
    return nullptr;
  }

  const RequestScopeParts parts;
  const RequestID id;
  const std::string_view idText = id.view();
  const logger::CtxLogTags* tags = parts.tags;
  logger::CtxLogTags merged;  // the tags over those of the context below, when it has any
  std::shared_ptr<cancellationDelayer> delayer;
  CtxReplayList replay;
  bool onCallingThread = false;
};

// What the request sets, as it is remembered for a replay.
struct requestChange {
  RequestScopeParts parts;
  RequestID id;
  std::shared_ptr<cancellationDelayer> delayer;

  std::shared_ptr<requestValues> ValuesOver(const base::Context& below) const {
    auto values = std::make_shared<requestValues>(parts, id);
    values->delayer = delayer;
    if (const logger::CtxLogTags* under = below.Value(logger::kCtxLogTagsKey); under != nullptr && !under->empty()) {
      values->merged = *under;
      for (const auto& [key, name] : *parts.tags) values->merged.insert_or_assign(key, name);
      values->tags = &values->merged;
    }
    return values;
  }

  base::Context operator()(const base::Context& c) const {
    return c.WithValues(ValuesOver(c)).WithDeadline(parts.deadline, *parts.clock).first;
  }
};

}  // namespace

RequestScope NewRequestScope(const base::Context& ctx, const RequestID& id, const RequestScopeParts& parts) {
  auto owned = std::make_shared<ownedDelayer>();
  const requestChange change{parts, id, owned};
  const CtxReplayList* earlier = ctx.Value(CtxReplayKey);
  const base::Context below =
      earlier != nullptr ? earlier->ApplyTo(base::Context::Background()) : base::Context::Background();
  std::shared_ptr<requestValues> values = change.ValuesOver(below);
  values->replay = (earlier != nullptr ? *earlier : CtxReplayList()).With(change);
  values->onCallingThread = true;
  // The deadline's scope is the one the delayer ends: a call has one scope.
  auto [scoped, cancel] = below.WithValues(std::move(values)).WithDeadline(parts.deadline, *parts.clock);
  owned->Start(ctx, std::move(cancel), *parts.clock);
  return {std::move(scoped), [owned = std::move(owned)] { owned->Fire(); }};
}

}  // namespace libtarn
