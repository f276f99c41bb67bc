/*
 * Identifies the users of a folder and checks that each answer names the user asked about. A
 * handle is broken down into one task per user, and each task ends in identifyUser, which picks
 * the assertion and reason by folder type. The behaviour comes from a state stored in the context.
 * When that state has a queue, a collector task runs beside the identify tasks and takes one
 * record for each user, so both sides must agree on how many records are sent.
 */
#include "libtarn/identify/identify.h"

#include "base/format.h"
#include "base/task_group.h"
#include "libob/errors/sig_errors.h"
#include "libtarn/context/replay.h"
#include "libtarn/errors/errors.h"

namespace libtarn {
namespace {

// The stored value is a shared pointer, so contexts derived from one another reach the same state
// and queue.
inline constexpr base::ContextKey<std::shared_ptr<extendedIdentify>> kExtendedIdentifyKey{"extendedIdentify"};

struct AssertionAndReason {
  std::string assertion, reason;
};

// A single team is asked for with a prefix: "core" becomes "team:core". Types without a case of
// their own give the plain name and an empty reason.
AssertionAndReason ForFolderType(const libob::NormalizedUsername& name, tlf::Type t) {
  switch (t) {
    case tlf::Type::Private:
      return {name.String(), base::Format("You accessed a private folder with %s.", name)};
    case tlf::Type::Public:
      return {name.String(), "You accessed a public folder."};
    case tlf::Type::SingleTeam:
      return {"team:" + name.String(), base::Format("You accessed a folder for private team %s.", name)};
    default:
      return {name.String(), ""};
  }
}

}  // namespace

base::Error extendedIdentify::makeTlfBreaksIfNeeded(const base::Context& ctx, int n) {
  std::lock_guard guard(lock_);
  std::shared_ptr<userBreaksQueue> queue = userBreaks_.load();
  if (!queue) return {};
  oxbeam1::TLFBreak breaks;
  // Waits for exactly `n` records, with or without breaks. With n = 3 and one broken user, three
  // are taken and one is kept. If fewer are sent, only ctx or a closed queue ends the wait.
  for (int i = 0; i < n; ++i) {
    base::Result<oxbeam1::TLFIdentifyFailure> got = queue->Receive(ctx);
    if (!got.ok()) {
      if (got.error() == base::EndOfStream()) {
        return base::NewError("makeTlfBreaksIfNeeded called on extendedIdentify with closed userBreaks channel.");
      }
      return got.error();
    }
    if (got->Breaks) breaks.Breaks.push_back(std::move(*got));
  }
  // Stored only once all records are in, so a failed collection leaves the earlier result in
  // place.
  tlfBreaks_ = std::move(breaks);
  return {};
}

oxbeam1::TLFBreak extendedIdentify::getTlfBreakAndClose() {
  std::lock_guard guard(lock_);
  // Waits on the lock for a running collection, then detaches the queue before closing it. A
  // second call finds no queue to close and returns the same record.
  if (std::shared_ptr<userBreaksQueue> queue = userBreaks_.exchange(nullptr)) queue->Close();
  return tlfBreaks_ ? *tlfBreaks_ : oxbeam1::TLFBreak{};
}

base::Result<base::Context> makeExtendedIdentify(const base::Context& ctx, oxbeam1::TLFIdentifyBehavior behavior) {
  if (ctx.Value(kExtendedIdentifyKey)) return ExtendedIdentifyAlreadyExists();
  std::shared_ptr<userBreaksQueue> queue;
  // The queue has room for one record, so further senders wait until the collector takes one.
  if (behavior == oxbeam1::TLFIdentifyBehavior::CHAT_GUI) queue = std::make_shared<userBreaksQueue>(1);
  // The replayed states share the captured queue, so closing it through one of them closes it for
  // the others too.
  return NewContextReplayable(ctx, [behavior, queue](const base::Context& c) {
    return c.WithValue(kExtendedIdentifyKey, std::make_shared<extendedIdentify>(behavior, queue));
  });
}

std::shared_ptr<extendedIdentify> getExtendedIdentify(const base::Context& ctx) {
  if (const auto* ei = ctx.Value(kExtendedIdentifyKey)) return *ei;
  return std::make_shared<extendedIdentify>(oxbeam1::TLFIdentifyBehavior::DEFAULT_TARN, nullptr);
}

oxbeam1::TLFIdentifyBehavior getIdentifyBehavior(const base::Context& ctx) {
  const auto* ei = ctx.Value(kExtendedIdentifyKey);
  return ei != nullptr ? (*ei)->behavior() : oxbeam1::TLFIdentifyBehavior::DEFAULT_TARN;
}

base::Error identifyUser(const base::Context& ctx, normalizedUsernameGetter&, identifier& ident,
                         const libob::NormalizedUsername& name, const oxbeam1::UserOrTeamID& id, tlf::Type t) {
  if (getExtendedIdentify(ctx)->behavior() == oxbeam1::TLFIdentifyBehavior::CHAT_SKIP) return {};
  AssertionAndReason ar = ForFolderType(name, t);
  base::Result<ResolvedAssertion> got = ident.Identify(ctx, ar.assertion, ar.reason);
  if (!got.ok()) {
    // Turned into this library's own error, which carries the user's name.
    if (base::isType<libob::NoSigChainError>(got.error())) return NoSigChainError(name);
    return got.error();
  }
  // The name is compared without the team prefix: for "team:core" the answer must be named "core".
  if (got->name != name) return base::NewError(base::Format("Identify returned name=%s, expected %s", got->name, name));
  if (got->id != id) return base::NewError(base::Format("Identify returned uid=%s, expected %s", got->id, id));
  return {};
}

base::Error identifyUID(const base::Context& ctx, normalizedUsernameGetter& getter, identifier& ident,
                        const oxbeam1::UserOrTeamID& id, tlf::Type t) {
  TARN_ASSIGN_OR_RETURN(libob::NormalizedUsername name, getter.GetNormalizedUsername(ctx, id));
  return identifyUser(ctx, getter, ident, name, id, t);
}

base::Error identifyUsers(const base::Context& ctx, normalizedUsernameGetter& getter, identifier& ident,
                          const ResolvedUsers& names, tlf::Type t) {
  if (names.empty()) return {};
  base::TaskGroup group(ctx);
  for (const auto& [id, name] : names) {
    // The id and name are copied because the loop variables change while tasks run. The references
    // stay valid, as Wait comes before the return.
    group.Go([&, id = id, name = name](const base::Context& gctx) {
      return identifyUser(gctx, getter, ident, name, id, t);
    });
  }
  return group.Wait();
}

base::Error identifyUserList(const base::Context& ctx, normalizedUsernameGetter& getter, identifier& ident,
                             const std::vector<oxbeam1::UserOrTeamID>& ids, tlf::Type t) {
  if (ids.empty()) return {};
  base::TaskGroup group(ctx);
  for (const oxbeam1::UserOrTeamID& id : ids) {
    group.Go([&, id](const base::Context& gctx) { return identifyUID(gctx, getter, ident, id, t); });
  }
  return group.Wait();
}

base::Error identifyUsersForTLF(const base::Context& ctx, normalizedUsernameGetter& getter, identifier& ident,
                                const ResolvedUsers& names, tlf::Type t) {
  // Only users send a record, so a team never keeps the collector waiting.
  int users = 0;
  for (const auto& [id, name] : names) users += id.IsUser() ? 1 : 0;
  std::shared_ptr<extendedIdentify> ei = getExtendedIdentify(ctx);
  base::TaskGroup group(ctx);
  // The collector must run beside the identify tasks: with room for one record, a second user's
  // send would otherwise wait with nobody receiving. It uses the group's context, so a user whose
  // identify fails, and who may send nothing, does not leave it waiting after the cancel.
  group.Go([ei, users](const base::Context& gctx) { return ei->makeTlfBreaksIfNeeded(gctx, users); });
  group.Go([&](const base::Context& gctx) { return identifyUsers(gctx, getter, ident, names, t); });
  return group.Wait();
}

base::Error identifyHandle(const base::Context& ctx, normalizedUsernameGetter& getter, identifier& ident,
                           const TlfHandle& handle) {
  return identifyUsersForTLF(ctx, getter, ident, handle.ResolvedUsersMap(), handle.Type());
}

}  // namespace libtarn
