// TlfHandle: a folder's handle as resolved now: the writers and readers that
// resolved to users or teams, by ID with their names, those still known only
// by a social assertion, the conflict and finalized extensions, and the
// canonical name, computed when the handle is built.
//
// A handle is a value. Once built it is shared read-only; the one change in
// place, SetFinalizedInfo, is for the owner of a handle not yet shared. Every
// other change makes a copy. Not locked.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "libob/username/normalized_username.h"
#include "libtarn/errors/tlf_handle_view.h"
#include "libtarn/favorites/favorites.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncodec/codec.h"
#include "tlf/handle.h"
#include "tlf/handle_extension.h"
#include "tlf/type.h"

namespace libtarn {

// A folder's canonical name, such as "alice,bob#carol (conflicted copy 2017-01-02)".
using CanonicalTlfName = oxbeam1::CanonicalTlfName;

// Resolved users and teams by ID; the map's order is the IDs' byte order.
using ResolvedUsers = std::map<oxbeam1::UserOrTeamID, libob::NormalizedUsername>;

class TlfHandle : public TlfHandleView {
 public:
  // The empty handle: no type, no name.
  TlfHandle() = default;
  // As resolution builds it; `name` must be the canonical name of the rest.
  TlfHandle(tlf::Type type, ResolvedUsers resolvedWriters, ResolvedUsers resolvedReaders,
            std::vector<oxbeam1::SocialAssertion> unresolvedWriters,
            std::vector<oxbeam1::SocialAssertion> unresolvedReaders, std::optional<tlf::HandleExtension> conflictInfo,
            std::optional<tlf::HandleExtension> finalizedInfo, CanonicalTlfName name);

  tlf::Type Type() const override { return tlfType_; }
  // Not for team folders: asking stops the program.
  bool IsWriter(const oxbeam1::UserOrTeamID& id) const;
  // Everyone reads a public folder. Not for team folders.
  bool IsReader(const oxbeam1::UserOrTeamID& id) const;

  // Every resolved writer and reader.
  ResolvedUsers ResolvedUsersMap() const;
  // In byte order.
  std::vector<oxbeam1::UserOrTeamID> ResolvedWriters() const;
  std::vector<oxbeam1::UserOrTeamID> ResolvedReaders() const;
  const ResolvedUsers& resolvedWriters() const { return resolvedWriters_; }
  const ResolvedUsers& resolvedReaders() const { return resolvedReaders_; }
  // The team of a team folder; the empty ID when nobody resolved.
  oxbeam1::UserOrTeamID FirstResolvedWriter() const override;
  std::vector<oxbeam1::SocialAssertion> UnresolvedWriters() const { return unresolvedWriters_; }
  std::vector<oxbeam1::SocialAssertion> UnresolvedReaders() const { return unresolvedReaders_; }
  std::optional<tlf::HandleExtension> ConflictInfo() const { return conflictInfo_; }
  std::optional<tlf::HandleExtension> FinalizedInfo() const { return finalizedInfo_; }
  bool IsConflict() const { return conflictInfo_.has_value(); }
  bool IsFinal() const { return finalizedInfo_.has_value(); }
  // The conflict extension, then the finalized one, where present.
  tlf::HandleExtensionList Extensions() const;

  // A handle without a name stops the program.
  CanonicalTlfName GetCanonicalName() const override;
  // "/oxbeam/private/alice,bob" and the like.
  std::string GetCanonicalPath() const override;
  Favorite ToFavorite() const;
  favToAdd toFavToAdd(bool created) const;
  // The canonical name with `username` first among the writers.
  CanonicalTlfName GetPreferredFormat(const libob::NormalizedUsername& username) const;

  // The stored form: public folders read by the public-readers ID, team
  // folders by nobody. MakeHandle's error as it is.
  base::Result<tlf::Handle> ToBareHandle() const;
  // For handles known to be valid: an error stops the program.
  tlf::Handle ToBareHandleOrBust() const;

  // A copy with the conflict extension `info`: unchanged when `info` is
  // absent or equal to the one present; HandleExtensionMismatchError beside
  // the copy when a different one is present.
  base::Result<TlfHandle> WithUpdatedConflictInfo(const tarncodec::Codec& codec,
                                                  const std::optional<tlf::HandleExtension>& info) const;
  // In place; the name follows.
  void SetFinalizedInfo(const std::optional<tlf::HandleExtension>& info);

  // Same type, resolved users, unresolved lists and extensions (these by
  // their encodings); a codec error beside false.
  base::Result<bool> EqualsIgnoreName(const tarncodec::Codec& codec, const TlfHandle& other) const;
  // EqualsIgnoreName and the same name. Handles equal in all but the name
  // break an invariant and stop the program.
  base::Result<bool> Equals(const tarncodec::Codec& codec, const TlfHandle& other) const;

  // The fields with their names, for %+v.
  std::string String() const;

 private:
  void recomputeNameWithExtensions();

  tlf::Type tlfType_ = tlf::Type::Unknown;
  ResolvedUsers resolvedWriters_;
  ResolvedUsers resolvedReaders_;
  std::vector<oxbeam1::SocialAssertion> unresolvedWriters_;
  std::vector<oxbeam1::SocialAssertion> unresolvedReaders_;
  std::optional<tlf::HandleExtension> conflictInfo_;
  std::optional<tlf::HandleExtension> finalizedInfo_;
  CanonicalTlfName name_;
};

// The canonical name of the parts: writers' names and assertion texts sorted
// and joined with ","; for a private folder with readers, "#" and the
// readers' likewise; then the extensions' suffix, conflict first.
CanonicalTlfName MakeCanonicalName(tlf::Type type, const ResolvedUsers& writers, const ResolvedUsers& readers,
                                   const std::vector<oxbeam1::SocialAssertion>& unresolvedWriters,
                                   const std::vector<oxbeam1::SocialAssertion>& unresolvedReaders,
                                   tlf::HandleExtensionList extensions);

}  // namespace libtarn
