// Building TlfHandles by resolving names: from a stored handle read out of
// metadata (MakeTlfHandle), from a folder name a user typed (ParseTlfHandle,
// ParseTlfHandlePreferred), and again for assertions that have since become
// users (ResolveAgain). Every name is looked up by a task of its own on the
// shared executor, all at once; the first error ends the build and cancels
// the lookups still running, whose results are dropped. The lookup services
// must allow concurrent calls and must outlive the lookups.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/result.h"
#include "libob/username/normalized_username.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncodec/codec.h"
#include "tarnmd/revision.h"
#include "tlf/handle.h"
#include "tlf/id.h"

namespace libtarn {

struct nameIDPair {
  libob::NormalizedUsername name;
  oxbeam1::UserOrTeamID id;
};

// A resolved name fills the pair; a name that stays unresolved fills the
// assertion.
struct resolvedUser {
  nameIDPair pair;
  oxbeam1::SocialAssertion assertion;
};

// One name to resolve. Its resolve may run on after the build gave up on it.
class resolvableUser {
 public:
  virtual ~resolvableUser() = default;
  virtual base::Result<resolvedUser> resolve(const base::Context& ctx) = 0;
  // What is being resolved, for messages.
  virtual std::string String() const = 0;
};
using resolvableUserPtr = std::shared_ptr<resolvableUser>;

// The name of an ID, looked up.
resolvableUserPtr resolvableID(normalizedUsernameGetter& getter, oxbeam1::UserOrTeamID id);
// An assertion that stays unresolved, without a lookup.
resolvableUserPtr resolvableSocialAssertion(oxbeam1::SocialAssertion assertion);
// A name and ID already known.
resolvableUserPtr resolvableNameUIDPair(nameIDPair pair);
// An assertion text, resolved (and identified when compound, which needs an
// `ident`). With `mustBeUser` set, a resolution to anyone else stays
// unresolved. NoSuchUserError for a social assertion leaves it unresolved.
resolvableUserPtr resolvableAssertion(resolver& res, identifier* ident, std::string assertion,
                                      std::optional<oxbeam1::UID> mustBeUser);
// The same, setting `changed` when the result differs from the text typed
// (less a leading "team:").
resolvableUserPtr resolvableAssertionWithChangeReport(resolver& res, identifier* ident, std::string assertion,
                                                      std::shared_ptr<base::Event> changed);

// A resolver for which the assertions of `unresolvedAssertions` do not
// resolve (NoSuchUserError); the others go to `delegate`.
class partialResolver : public resolver {
 public:
  partialResolver(std::set<std::string> unresolvedAssertions, resolver& delegate)
      : unresolved_(std::move(unresolvedAssertions)), delegate_(delegate) {}
  base::Result<ResolvedAssertion> Resolve(const base::Context& ctx, const std::string& assertion) override;

 private:
  std::set<std::string> unresolved_;
  resolver& delegate_;
};

// Identifies every resolved user and team of a handle for its folder type;
// the first error.
class handleIdentifier {
 public:
  virtual ~handleIdentifier() = default;
  virtual base::Error identifyHandle(const base::Context& ctx, const TlfHandle& handle) = 0;
};

// What parsing a typed name needs of the lookup service.
struct nameLookups {
  resolver& res;
  identifier& ident;
  CurrentSessionGetter& sessions;
  handleIdentifier& handles;
};

// Runs one lookup per name at once and builds the handle of the outcomes.
base::Result<TlfHandle> makeTlfHandleHelper(const base::Context& ctx, tlf::Type type,
                                            const std::vector<resolvableUserPtr>& writers,
                                            const std::vector<resolvableUserPtr>& readers,
                                            const tlf::HandleExtensionList& extensions);

// The handle of a stored one, whose every ID gets its name. No handle, and an
// error, unless the result converts back to exactly the stored handle.
base::Result<TlfHandle> MakeTlfHandle(const base::Context& ctx, const tlf::Handle& bareHandle,
                                      normalizedUsernameGetter& getter);

// The handle of a typed name, which must be canonical; TlfNameNotCanonical
// carries the name to try.
base::Result<TlfHandle> ParseTlfHandle(const base::Context& ctx, const nameLookups& lookups, std::string_view name,
                                       tlf::Type type);
// The same, for a name in the current user's preferred format.
base::Result<TlfHandle> ParseTlfHandlePreferred(const base::Context& ctx, const nameLookups& lookups,
                                                std::string_view name, tlf::Type type);
// Their common core: TlfNameNotCanonical may come beside a fully built and
// identified handle when resolution renamed a participant.
base::Result<TlfHandle> parseTlfHandleLoose(const base::Context& ctx, const nameLookups& lookups,
                                            std::string_view name, tlf::Type type);

// The handle with the assertions that now resolve (to `mustBeUser` only,
// when set) made users; a handle with none is returned as it is.
base::Result<TlfHandle> ResolveAgainForUser(const base::Context& ctx, const TlfHandle& h, resolver& res,
                                            std::optional<oxbeam1::UID> mustBeUser);
// Any user; a finalized handle as it is.
base::Result<TlfHandle> ResolveAgain(const base::Context& ctx, const TlfHandle& h, resolver& res);

struct resolvesToResult {
  bool resolvesTo = false;
  // `h` resolved again, with what `other` still leaves unresolved unresolved.
  TlfHandle partiallyResolved;
};

// Whether `h`, resolved as far as `other` is, names `other`, ignoring a
// conflict or finalized extension that `other` added.
base::Result<resolvesToResult> ResolvesTo(const base::Context& ctx, const tarncodec::Codec& codec, resolver& res,
                                          const TlfHandle& h, const TlfHandle& other);

// Nothing when the fetched handle `h` and the expected `other` resolve to
// each other one way or the other; MDMismatchError otherwise.
base::Error MutuallyResolvesTo(const base::Context& ctx, const tarncodec::Codec& codec, resolver& res,
                               const TlfHandle& h, const TlfHandle& other, tarnmd::Revision rev,
                               const tlf::ID& tlfID, logger::Logger* log);


}  // namespace libtarn
