/*
 * Turns names, IDs and assertions into a TlfHandle. Each entry point wraps its input in
 * resolvableUser objects and hands writers and readers to makeTlfHandleHelper, which gets their
 * outcomes from resolveAll and then merges duplicates and derives the canonical name. The lookups
 * share one buildState: deliver stores an outcome or the first error, lookupEnded counts the task
 * out, and resolveAll does not return before that count is zero. A social assertion without a user
 * travels on as an assertion, not as an error; ResolvesTo relies on this, through partialResolver,
 * to resolve one handle just as far as another.
 */
#include "libtarn/tlfhandle/resolve.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "base/fatal.h"
#include "base/format.h"
#include "externals/registry.h"
#include "libtarn/context/shared_executor.h"
#include "libtarn/errors/errors.h"
#include "libtarn/tlfhandle/tlf_name.h"
#include "libtarn/vevuv/vevuv_client.h"
#include "protocol/oxbeam1/record_texts.h"

namespace libtarn {

namespace {

// Both parts must be empty; deliver uses this to tell an outcome that carries nothing from an
// unresolved assertion.
bool IsEmpty(const oxbeam1::SocialAssertion& sa) { return sa.User.empty() && sa.Service.empty(); }

// Fills the pair from an ID, as stored handles need. An ID has no unresolved form to fall back to,
// so a failed name lookup fails the whole build.
class idResolvable : public resolvableUser {
 public:
  idResolvable(normalizedUsernameGetter& getter, oxbeam1::UserOrTeamID id) : getter_(getter), id_(std::move(id)) {}
  base::Result<resolvedUser> resolve(const base::Context& ctx) override {
    TARN_ASSIGN_OR_RETURN(libob::NormalizedUsername name, getter_.GetNormalizedUsername(ctx, id_));
    return resolvedUser{nameIDPair{std::move(name), id_}, {}};
  }
  std::string String() const override { return id_.String(); }

 private:
  // Not owned. A lookup may still be using it when another one fails, which is why resolveAll
  // waits for the rest.
  normalizedUsernameGetter& getter_;
  oxbeam1::UserOrTeamID id_;
};

// Leaves the pair empty, which is how makeTlfHandleHelper recognises an unresolved name.
class socialAssertionResolvable : public resolvableUser {
 public:
  explicit socialAssertionResolvable(oxbeam1::SocialAssertion sa) : sa_(std::move(sa)) {}
  base::Result<resolvedUser> resolve(const base::Context&) override { return resolvedUser{{}, sa_}; }
  std::string String() const override { return oxbeam1::String(sa_); }

 private:
  oxbeam1::SocialAssertion sa_;
};

// Hands on a pair from an earlier build, so that ResolveAgainForUser does not look up participants
// it already knows.
class pairResolvable : public resolvableUser {
 public:
  explicit pairResolvable(nameIDPair pair) : pair_(std::move(pair)) {}
  base::Result<resolvedUser> resolve(const base::Context&) override { return resolvedUser{pair_, {}}; }
  std::string String() const override { return pair_.name.String(); }

 private:
  nameIDPair pair_;
};

// Resolves a text to a user or team, with a fallback: when nobody is found and the text parses as
// a social assertion, the outcome is that assertion and no error.
class assertionResolvable : public resolvableUser {
 public:
  assertionResolvable(resolver& res, identifier* ident, std::string assertion,
                      std::optional<oxbeam1::UID> mustBeUser)
      : res_(res), ident_(ident), assertion_(std::move(assertion)), mustBeUser_(std::move(mustBeUser)) {}

  base::Result<resolvedUser> resolve(const base::Context& ctx) override {
    // Refused before the resolver sees it, so this name cannot become a participant whatever the
    // service would answer.
    if (assertion_ == "_public") return base::Errorf("Invalid name %s", assertion_);
    base::Result<ResolvedAssertion> resolved = res_.Resolve(ctx, assertion_);
    base::Error err = resolved.error();
    // A match with somebody else becomes the same error as no match, so that the fallback below
    // can keep the assertion. With mustBeUser set to bob, carol@twitter resolves to carol, turns
    // into NoSuchUserError and comes out as carol@twitter again.
    if (!err && mustBeUser_ && !resolved->id.Equal(mustBeUser_->AsUserOrTeam())) err = NoSuchUserError(assertion_);
    if (assertion_.find('+') != std::string::npos) {
      // ResolveAgainForUser passes no identifier, so a compound text such as alice+bob@twitter
      // ends there with this error.
      if (ident_ == nullptr) return base::NewError("Can't resolve an AND assertion without an identifier");
      base::Result<ResolvedAssertion> identified =
          ident_->Identify(ctx, assertion_, base::Format("You accessed a folder with %s.", assertion_));
      err = identified.error();
      if (!err && !(identified->name == resolved->name)) {
        return base::Errorf("Resolved name %s doesn't match identified name %s for assertion %s", resolved->name,
                            identified->name, assertion_);
      }
    }
    if (!err) return resolvedUser{nameIDPair{resolved->name, resolved->id}, {}};
    // Other errors must not pass for an unresolved name, or an outage of the service would change
    // the handle that is built.
    if (base::isType<NoSuchUserError>(err)) {
      // The text zed@twitter is kept as user zed on service twitter; plain zed is no social
      // assertion, so its error is returned.
      if (auto [sa, ok] = externals::NormalizeSocialAssertion(assertion_); ok) return resolvedUser{{}, sa};
    }
    return err;
  }
  std::string String() const override { return assertion_; }

 private:
  resolver& res_;
  identifier* ident_;
  std::string assertion_;
  std::optional<oxbeam1::UID> mustBeUser_;
};

// Runs the plain assertion lookup and compares its outcome with the typed text. The names of one
// parse share the event; whichever lookup sees a difference sets it, so the order in which they
// end does not matter.
class changeReportingResolvable : public resolvableUser {
 public:
  // The order of the members matters: inner_ is initialised first and copies the text, and then
  // typed_ may move it away.
  changeReportingResolvable(resolver& res, identifier* ident, std::string assertion,
                            std::shared_ptr<base::Event> changed)
      : inner_(res, ident, assertion, std::nullopt), typed_(std::move(assertion)), changed_(std::move(changed)) {}

  base::Result<resolvedUser> resolve(const base::Context& ctx) override {
    TARN_ASSIGN_OR_RETURN(resolvedUser user, inner_.resolve(ctx));
    std::string_view typed = typed_;
    // parseTlfHandleLoose puts this prefix before a team's name, while the resolved name comes
    // without it: team:acme has to compare equal to acme.
    if (typed.starts_with("team:")) typed.remove_prefix(5);
    // An unresolved name is compared by its assertion text. Typed bob@twitter that resolves to bob
    // differs and sets the event; dave@twitter that stays unresolved equals itself and does not.
    std::string got = user.pair.name.IsNil() ? oxbeam1::String(user.assertion) : user.pair.name.String();
    if (got != typed) changed_->Set();
    return user;
  }
  std::string String() const override { return typed_; }

 private:
  assertionResolvable inner_;
  std::string typed_;
  std::shared_ptr<base::Event> changed_;
};

// What the lookups of one build deliver; each lookup writes only its own
// slot. `unfinished` counts the lookups queued and not yet ended, which the
// build waits for: a lookup uses the caller's name services by reference.
struct buildState {
  // Sizes the slots up front, so that lookups can fill them by index in whatever order they end.
  explicit buildState(size_t names) : outcomes(names), pending(names) {}

  // Guards the outcomes, both counters and firstErr.
  std::mutex mu;
  std::vector<resolvedUser> outcomes;
  // Goes down on success alone, so it reaches zero when every lookup has succeeded. After an error
  // it stays above zero, and the error sets `done` instead.
  size_t pending;
  base::Error firstErr;
  base::Event done;
  size_t unfinished = 0;
  // Signals that `unfinished` reached zero, which can be later than `done`: after an error, other
  // lookups may still be running.
  std::condition_variable ended;
};

// Records one outcome. A task calls this before lookupEnded, so the result is in place by the time
// the task is counted out.
void deliver(buildState& state, size_t slot, base::Result<resolvedUser> outcome, const std::string& what) {
  base::Error err = outcome.error();
  // Without this check an empty outcome would enter the handle as an assertion with no user and no
  // service.
  if (!err && outcome->pair.name.IsNil() && outcome->pair.id.String().empty() && IsEmpty(outcome->assertion)) {
    err = base::Errorf("Resolving %v resulted in empty userInfo and empty socialAssertion", what);
  }
  std::lock_guard lock(state.mu);
  if (err) {
    // The first error wins. Those that follow are often just the cancellation it caused and would
    // hide the reason.
    if (!state.firstErr) state.firstErr = std::move(err);
    state.done.Set();
    return;
  }
  state.outcomes[slot] = *std::move(outcome);
  if (--state.pending == 0) state.done.Set();
}

// Has to be the task's last step that concerns the build: at zero the build may return, and the
// name services may go away.
void lookupEnded(buildState& state) {
  std::lock_guard lock(state.mu);
  if (--state.unfinished == 0) state.ended.notify_all();
}

// Ends the lookups still running (their context is canceled) and waits for
// every queued one, so that none outlives the name services it uses.
void endLookups(buildState& state, const base::CancelFunc& cancel) {
  // Canceling comes first, so that lookups which heed their context end early and the wait is
  // short. A lookup that ignores it is still waited for.
  cancel();
  std::unique_lock lock(state.mu);
  state.ended.wait(lock, [&] { return state.unfinished == 0; });
}

// The outcomes of every lookup, or the first error, or the context's.
base::Result<std::vector<resolvedUser>> resolveAll(const base::Context& ctx,
                                                   const std::vector<resolvableUserPtr>& users) {
  // With no lookups nobody would set `done`, and the wait below would last until the context
  // ended.
  if (users.empty()) return std::vector<resolvedUser>{};
  // Tasks hold a share of the state, so the mutex outlives the unlock in the last lookupEnded even
  // if the build has already woken up.
  auto state = std::make_shared<buildState>(users.size());
  auto [lookupCtx, cancel] = ctx.WithCancel();
  // Covers each way out from here on. Its place matters: the lock taken at the end is declared
  // later and so released earlier, before this destructor takes the same mutex. The other way
  // round the function would deadlock with itself.
  struct EndLookupsOnReturn {
    buildState& state;
    const base::CancelFunc& cancel;
    ~EndLookupsOnReturn() { endLookups(state, cancel); }
  } endOnReturn{*state, cancel};
  for (size_t i = 0; i < users.size(); ++i) {
    // The task captures this copy of the pointer, which keeps the resolvable alive for as long as
    // the task needs it.
    resolvableUserPtr user = users[i];
    {
      std::lock_guard lock(state->mu);
      // Counted before the submission, because the task may run to its end inside it; lookupEnded
      // would then take the unsigned count below zero.
      ++state->unfinished;
    }
    // Waited for below: at the pool's bound a lookup runs here.
    bool queued = SharedExecutor().SubmitOrRunHere([lookupCtx = lookupCtx, state, i, user] {
      deliver(*state, i, user->resolve(lookupCtx), user->String());
      lookupEnded(*state);
    });
    if (!queued) {
      // A refused task will not count itself out. Without this the wait on return would not end.
      lookupEnded(*state);
      return base::NewError("name lookups: the executor has shut down");
    }
  }
  // Index 0 is `done`; anything else means that the caller's context ended first.
  if (base::WaitAny({&state->done, &ctx.Done()}) != 0) return ctx.Err();
  std::lock_guard lock(state->mu);
  if (state->firstErr) return state->firstErr;
  // Moving is possible because, without an error, `done` means that every slot has been written.
  return std::move(state->outcomes);
}

// Checks that the IDs suit the folder type. An empty list fits, and readers are looked at for
// private folders alone, since makeTlfHandleHelper has already refused them for the other types.
bool KindsFit(tlf::Type type, const ResolvedUsers& writers, const ResolvedUsers& readers) {
  auto all = [](const ResolvedUsers& users, bool (oxbeam1::UserOrTeamID::*kind)() const) {
    return std::all_of(users.begin(), users.end(), [&](const auto& entry) { return (entry.first.*kind)(); });
  };
  switch (type) {
    case tlf::Type::Private:
      return all(writers, &oxbeam1::UserOrTeamID::IsUser) && all(readers, &oxbeam1::UserOrTeamID::IsUser);
    case tlf::Type::Public:
      return all(writers, &oxbeam1::UserOrTeamID::IsUser);
    case tlf::Type::SingleTeam:
      return all(writers, &oxbeam1::UserOrTeamID::IsTeamOrSubteam);
    default:
      base::Fatal(base::Format("Unknown TLF type: %s", type));
  }
}

// The map is keyed by assertion text, so the list comes out sorted by text and free of duplicates.
std::vector<oxbeam1::SocialAssertion> SortedAssertions(const std::map<std::string, oxbeam1::SocialAssertion>& set) {
  std::vector<oxbeam1::SocialAssertion> out;
  out.reserve(set.size());
  for (const auto& [text, sa] : set) out.push_back(sa);
  return out;
}

}  // namespace

resolvableUserPtr resolvableID(normalizedUsernameGetter& getter, oxbeam1::UserOrTeamID id) {
  return std::make_shared<idResolvable>(getter, std::move(id));
}

resolvableUserPtr resolvableSocialAssertion(oxbeam1::SocialAssertion assertion) {
  return std::make_shared<socialAssertionResolvable>(std::move(assertion));
}

resolvableUserPtr resolvableNameUIDPair(nameIDPair pair) { return std::make_shared<pairResolvable>(std::move(pair)); }

resolvableUserPtr resolvableAssertion(resolver& res, identifier* ident, std::string assertion,
                                      std::optional<oxbeam1::UID> mustBeUser) {
  return std::make_shared<assertionResolvable>(res, ident, std::move(assertion), std::move(mustBeUser));
}

resolvableUserPtr resolvableAssertionWithChangeReport(resolver& res, identifier* ident, std::string assertion,
                                                      std::shared_ptr<base::Event> changed) {
  return std::make_shared<changeReportingResolvable>(res, ident, std::move(assertion), std::move(changed));
}

base::Result<ResolvedAssertion> partialResolver::Resolve(const base::Context& ctx, const std::string& assertion) {
  // The error type matters: NoSuchUserError is what makes assertionResolvable keep a social
  // assertion. The match is by exact text, so the set must hold what oxbeam1::String gives.
  if (unresolved_.count(assertion) > 0) return NoSuchUserError(assertion);
  return delegate_.Resolve(ctx, assertion);
}

base::Result<TlfHandle> makeTlfHandleHelper(const base::Context& ctx, tlf::Type type,
                                            const std::vector<resolvableUserPtr>& writers,
                                            const std::vector<resolvableUserPtr>& readers,
                                            const tlf::HandleExtensionList& extensions) {
  if (type != tlf::Type::Private && !readers.empty()) {
    return base::NewError("public or team folder cannot have readers");
  }
  // No writer at all is refused here too, with the same message.
  if (type == tlf::Type::SingleTeam && writers.size() != 1) {
    return base::NewError("team folder cannot have more than one writer");
  }
  auto [buildCtx, cancel] = ctx.WithCancel();
  // Cancels the build's context on each return path, early errors included.
  struct CancelOnExit {
    base::CancelFunc& cancel;
    ~CancelOnExit() { cancel(); }
  } cancelOnExit{cancel};

  // Writers come first and outcomes keep the order of their names, so an index below
  // writers.size() marks a writer. With two writers and one reader, 0 and 1 are writers and 2 is
  // the reader.
  std::vector<resolvableUserPtr> users = writers;
  users.insert(users.end(), readers.begin(), readers.end());
  TARN_ASSIGN_OR_RETURN(std::vector<resolvedUser> outcomes, resolveAll(buildCtx, users));

  ResolvedUsers wMap, rMap;
  // Keying by text merges an assertion given twice, as wMap and rMap merge a user by ID.
  std::map<std::string, oxbeam1::SocialAssertion> uwSet, urSet;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const bool isWriter = i < writers.size();
    resolvedUser& u = outcomes[i];
    // Neither a name nor an ID means unresolved; deliver has made sure that the assertion is then
    // filled.
    if (u.pair.name.IsNil() && u.pair.id.String().empty()) {
      (isWriter ? uwSet : urSet).emplace(oxbeam1::String(u.assertion), u.assertion);
    } else {
      (isWriter ? wMap : rMap).emplace(u.pair.id, u.pair.name);
    }
  }
  // Writing includes reading, so whoever is in both lists stays a writer: alice#alice becomes
  // alice. This must come before the canonical name is made, or the name would list them twice.
  for (const auto& [id, name] : wMap) rMap.erase(id);
  for (const auto& [text, sa] : uwSet) urSet.erase(text);

  std::vector<oxbeam1::SocialAssertion> unresolvedWriters = SortedAssertions(uwSet);
  std::vector<oxbeam1::SocialAssertion> unresolvedReaders;
  if (type == tlf::Type::Private) unresolvedReaders = SortedAssertions(urSet);
  CanonicalTlfName name = MakeCanonicalName(type, wMap, rMap, unresolvedWriters, unresolvedReaders, extensions);
  auto [conflict, finalized] = tlf::Splat(extensions);
  // Checked this late because the error carries the canonical name. A team as the writer of a
  // private folder gives NoSuchNameError for that team's name.
  if (!KindsFit(type, wMap, rMap)) return NoSuchNameError(name);
  return TlfHandle(type, std::move(wMap), std::move(rMap), std::move(unresolvedWriters), std::move(unresolvedReaders),
                   std::move(conflict), std::move(finalized), std::move(name));
}

base::Result<TlfHandle> MakeTlfHandle(const base::Context& ctx, const tlf::Handle& bareHandle,
                                      normalizedUsernameGetter& getter) {
  const tlf::Type type = bareHandle.Type();
  std::vector<resolvableUserPtr> writers, readers;
  for (const auto& id : bareHandle.Writers) writers.push_back(resolvableID(getter, id));
  for (const auto& sa : bareHandle.UnresolvedWriters) writers.push_back(resolvableSocialAssertion(sa));
  // The readers of a public handle are not looked up: they stand for the public as a whole, and
  // ToBareHandle puts them back for the comparison below.
  if (type == tlf::Type::Private) {
    for (const auto& id : bareHandle.Readers) readers.push_back(resolvableID(getter, id));
    for (const auto& sa : bareHandle.UnresolvedReaders) readers.push_back(resolvableSocialAssertion(sa));
  }
  TARN_ASSIGN_OR_RETURN(TlfHandle h, makeTlfHandleHelper(ctx, type, writers, readers, bareHandle.Extensions()));
  TARN_ASSIGN_OR_RETURN(tlf::Handle newHandle, h.ToBareHandle());
  // The build sorts and merges, so a stored handle with writers out of order or listed twice comes
  // back different and is refused here.
  if (!(newHandle == bareHandle)) {
    return base::Errorf("newHandle=%+v unexpectedly not equal to bareHandle=%+v", newHandle, bareHandle);
  }
  return h;
}

base::Result<TlfHandle> parseTlfHandleLoose(const base::Context& ctx, const nameLookups& lookups,
                                            std::string_view name, tlf::Type type) {
  TARN_ASSIGN_OR_RETURN(splitTLFNameResult split, splitAndNormalizeTLFName(name, type));
  // One event for all names of this parse: a single renamed participant is enough to make the
  // typed name not canonical.
  auto changed = std::make_shared<base::Event>();
  std::vector<resolvableUserPtr> writers, readers;
  for (const std::string& w : split.writers) {
    std::string text = type == tlf::Type::SingleTeam ? "team:" + w : w;
    writers.push_back(resolvableAssertionWithChangeReport(lookups.res, &lookups.ident, std::move(text), changed));
  }
  for (const std::string& r : split.readers) {
    readers.push_back(resolvableAssertionWithChangeReport(lookups.res, &lookups.ident, r, changed));
  }
  tlf::HandleExtensionList extensions;
  // Parsed before the build, so a malformed suffix fails without a lookup.
  if (!split.extensionSuffix.empty()) {
    TARN_ASSIGN_OR_RETURN(extensions, tlf::ParseHandleExtensionSuffix(split.extensionSuffix));
  }
  TARN_ASSIGN_OR_RETURN(TlfHandle h, makeTlfHandleHelper(ctx, type, writers, readers, extensions));
  if (type == tlf::Type::Private) {
    TARN_ASSIGN_OR_RETURN(SessionInfo session, lookups.sessions.GetCurrentSession(ctx));
    // Writers pass this check as well. The session is fetched for private folders alone, so public
    // and team names parse without one.
    if (!h.IsReader(session.UID.AsUserOrTeam())) {
      return ReadAccessError(session.Name, h.GetCanonicalPath(), h.GetCanonicalName(), h.Type());
    }
  }
  if (!split.extensionSuffix.empty()) {
    // Sorts this local list after the handle was built from it, to compare the suffix as typed
    // with its sorted form. The added space is there because tlf::Suffix starts with one.
    tlf::Sort(extensions);
    if (tlf::Suffix(extensions) != " " + split.extensionSuffix) {
      return TlfNameNotCanonical(std::string(name), h.GetCanonicalName());
    }
  }
  if (!changed->IsSet()) return h;
  // A renamed participant is identified before the handle goes out; when that fails, the caller
  // gets the error and no handle.
  TARN_RETURN_IF_ERROR(lookups.handles.identifyHandle(ctx, h));
  // Taken before the handle is moved, since the order in which the arguments below are evaluated
  // is not fixed.
  CanonicalTlfName canonical = h.GetCanonicalName();
  return base::Result<TlfHandle>(std::move(h), TlfNameNotCanonical(std::string(name), std::move(canonical)));
}

base::Result<TlfHandle> ParseTlfHandle(const base::Context& ctx, const nameLookups& lookups, std::string_view name,
                                       tlf::Type type) {
  base::Result<TlfHandle> h = parseTlfHandleLoose(ctx, lookups, name, type);
  // Passes on the bare error, so a handle that the loose parse returned beside TlfNameNotCanonical
  // is dropped here.
  if (!h.ok()) return h.error();
  // Catches what the loose parse lets through: bob,alice resolves without renaming anybody, but
  // its canonical name is alice,bob.
  if (name != h->GetCanonicalName()) return TlfNameNotCanonical(std::string(name), h->GetCanonicalName());
  return h;
}

base::Result<TlfHandle> ParseTlfHandlePreferred(const base::Context& ctx, const nameLookups& lookups,
                                                std::string_view name, tlf::Type type) {
  base::Result<TlfHandle> loose = parseTlfHandleLoose(ctx, lookups, name, type);
  // TlfNameNotCanonical with a handle is let through, because the canonical name is not the
  // measure here; the preferred format below decides.
  if (!loose.has_value() || (!loose.ok() && !base::isType<TlfNameNotCanonical>(loose.error()))) {
    return loose.error();
  }
  TlfHandle h = std::move(loose).value();
  // For a public folder a missing session is tolerated, and the format is then made with whatever
  // name the session holds.
  TARN_ASSIGN_OR_RETURN(SessionInfo session,
                        GetCurrentSessionIfPossible(ctx, lookups.sessions, h.Type() == tlf::Type::Public));
  CanonicalTlfName preferred = h.GetPreferredFormat(session.Name);
  // For bob the preferred form of alice,bob is bob,alice, so the canonical spelling is turned down
  // with bob,alice as the name to try.
  if (name != preferred) return TlfNameNotCanonical(std::string(name), std::move(preferred));
  return h;
}

base::Result<TlfHandle> ResolveAgainForUser(const base::Context& ctx, const TlfHandle& h, resolver& res,
                                            std::optional<oxbeam1::UID> mustBeUser) {
  // Nothing left to resolve, so the handle is returned without a build or a lookup.
  if (h.UnresolvedWriters().empty() && h.UnresolvedReaders().empty()) return h;
  auto add = [&](std::vector<resolvableUserPtr>& users, const ResolvedUsers& resolved,
                 const std::vector<oxbeam1::SocialAssertion>& unresolved) {
    // Known participants go in again as fixed pairs, because the build starts from empty lists.
    for (const auto& [id, name] : resolved) users.push_back(resolvableNameUIDPair(nameIDPair{name, id}));
    for (const auto& sa : unresolved) {
      users.push_back(resolvableAssertion(res, nullptr, oxbeam1::String(sa), mustBeUser));
    }
  };
  std::vector<resolvableUserPtr> writers, readers;
  add(writers, h.resolvedWriters(), h.UnresolvedWriters());
  if (h.Type() == tlf::Type::Private) add(readers, h.resolvedReaders(), h.UnresolvedReaders());
  // Building anew also merges: an assertion that now resolves to a user already listed collapses
  // into that entry, and the canonical name is made afresh.
  return makeTlfHandleHelper(ctx, h.Type(), writers, readers, h.Extensions());
}

base::Result<TlfHandle> ResolveAgain(const base::Context& ctx, const TlfHandle& h, resolver& res) {
  if (h.IsFinal()) return h;
  return ResolveAgainForUser(ctx, h, res, std::nullopt);
}

base::Result<resolvesToResult> ResolvesTo(const base::Context& ctx, const tarncodec::Codec& codec, resolver& res,
                                          const TlfHandle& h, const TlfHandle& other) {
  TlfHandle self = h;
  TlfHandle theirs = other;
  bool extensionAdded = false;
  bool conflictAdded = false;
  if (!h.IsConflict() && other.IsConflict()) {
    // The copy loses its conflict but keeps the canonical name made with it. That is why
    // extensionAdded makes the comparison below ignore names.
    theirs = TlfHandle(theirs.Type(), theirs.resolvedWriters(), theirs.resolvedReaders(), theirs.UnresolvedWriters(),
                       theirs.UnresolvedReaders(), std::nullopt, theirs.FinalizedInfo(), theirs.GetCanonicalName());
    conflictAdded = extensionAdded = true;
  }
  if (h.IsFinal()) {
    // A finalized handle must not gain a conflict, so this is an error rather than a mere
    // mismatch.
    if (conflictAdded) return TlfHandleFinalizedError();
  } else if (other.IsFinal()) {
    // The finalized mark is taken off the copy alone; `other` itself is not changed.
    theirs.SetFinalizedInfo(std::nullopt);
    extensionAdded = true;
  }
  // These texts are held back from the resolver, so that `h` is resolved no further than `other`.
  // If `h` and `other` both have bob@twitter, it stays an assertion in both, even if bob could be
  // found by now.
  std::set<std::string> unresolved;
  for (const auto& sa : other.UnresolvedWriters()) unresolved.insert(oxbeam1::String(sa));
  for (const auto& sa : other.UnresolvedReaders()) unresolved.insert(oxbeam1::String(sa));
  partialResolver partial(std::move(unresolved), res);
  TARN_ASSIGN_OR_RETURN(TlfHandle resolved, ResolveAgain(ctx, self, partial));
  // For alice,bob@twitter against alice,bob nothing is held back, bob is found and the two are
  // equal. In the other direction alice,bob has nothing to resolve and stays different from
  // alice,bob@twitter.
  base::Result<bool> same =
      extensionAdded ? resolved.EqualsIgnoreName(codec, theirs) : resolved.Equals(codec, theirs);
  if (!same.ok()) return same.error();
  return resolvesToResult{*same, std::move(resolved)};
}

base::Error MutuallyResolvesTo(const base::Context& ctx, const tarncodec::Codec& codec, resolver& res,
                               const TlfHandle& h, const TlfHandle& other, tarnmd::Revision rev,
                               const tlf::ID& tlfID, logger::Logger* log) {
  TARN_ASSIGN_OR_RETURN(resolvesToResult forward, ResolvesTo(ctx, codec, res, h, other));
  // Both directions are worked out before the decision, since the error below shows both partial
  // results. A failing lookup in either one ends the check.
  TARN_ASSIGN_OR_RETURN(resolvesToResult backward, ResolvesTo(ctx, codec, res, other, h));
  // One direction is enough, as either handle may be the one with assertions that have since
  // become users.
  if (forward.resolvesTo || backward.resolvesTo) {
    // Logged when the paths differ, which tells a resolution that moved from two handles that were
    // the same all along; the logger may be null.
    if (h.GetCanonicalPath() != other.GetCanonicalPath() && log != nullptr) {
      log->CDebugf(ctx, "handle for %s resolved to %s", h.GetCanonicalPath(), other.GetCanonicalPath());
    }
    return {};
  }
  return MDMismatchError(
      rev, h.GetCanonicalPath(), tlfID,
      base::Errorf("MD contained unexpected handle path %s (%s -> %s) (%s -> %s)", other.GetCanonicalPath(),
                   h.GetCanonicalPath(), forward.partiallyResolved.GetCanonicalPath(), other.GetCanonicalPath(),
                   backward.partiallyResolved.GetCanonicalPath()));
}

}  // namespace libtarn
