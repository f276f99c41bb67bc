/*
 * Builds a folder's canonical name from its writers, readers and extensions, and implements the
 * handle value that carries that name. The constructor stores the name it is given, and the two
 * operations that change an extension rebuild only the suffix through recomputeNameWithExtensions.
 * Paths, favorites and preferred names all start from GetCanonicalName, while ToBareHandle
 * produces the stored form from the IDs and assertions without using the name. Comparison relies
 * on the name following from the other fields, so a change to how names are made must keep
 * construction and recomputation in agreement.
 */
#include "libtarn/tlfhandle/tlf_handle.h"

#include <algorithm>
#include <utility>

#include "base/fatal.h"
#include "libtarn/data/canonical_path.h"
#include "libtarn/tlfhandle/tlf_name.h"
#include "protocol/oxbeam1/public_uid.h"
#include "protocol/oxbeam1/record_texts.h"
#include "tarncodec/helpers.h"

namespace libtarn {

namespace {

std::vector<oxbeam1::UserOrTeamID> IDsOf(const ResolvedUsers& users) {
  std::vector<oxbeam1::UserOrTeamID> ids;
  ids.reserve(users.size());
  for (const auto& [id, name] : users) ids.push_back(id);
  return ids;
}

// Takes its own copy so that it can sort it. The order is that of the text, so {"bob", "alice"}
// gives "alice,bob"; an empty list gives an empty string.
std::string JoinSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += names[i];
  }
  return out;
}

// Resolved names come out in the order of their IDs, followed by the assertions, so the result is
// not alphabetical until JoinSorted has run.
std::vector<std::string> NamesOf(const ResolvedUsers& users, const std::vector<oxbeam1::SocialAssertion>& unresolved) {
  std::vector<std::string> names;
  names.reserve(users.size() + unresolved.size());
  for (const auto& [id, name] : users) names.push_back(name.String());
  for (const auto& sa : unresolved) names.push_back(oxbeam1::String(sa));
  return names;
}

// Both absent, or both present with equal encodings.
base::Result<bool> SameExtension(const tarncodec::Codec& codec, const std::optional<tlf::HandleExtension>& a,
                                 const std::optional<tlf::HandleExtension>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a.has_value()) return true;
  return tarncodec::Equal(codec, *a, *b);
}

}  // namespace

CanonicalTlfName MakeCanonicalName(tlf::Type type, const ResolvedUsers& writers, const ResolvedUsers& readers,
                                   const std::vector<oxbeam1::SocialAssertion>& unresolvedWriters,
                                   const std::vector<oxbeam1::SocialAssertion>& unresolvedReaders,
                                   tlf::HandleExtensionList extensions) {
  CanonicalTlfName name = JoinSorted(NamesOf(writers, unresolvedWriters));
  // Readers enter the name only for private folders. Writers alice and bob with reader carol give
  // "alice,bob#carol"; with no readers of either kind the "#" is left out too.
  if (type == tlf::Type::Private && (!readers.empty() || !unresolvedReaders.empty())) {
    name += "#" + JoinSorted(NamesOf(readers, unresolvedReaders));
  }
  // The list is a by-value parameter, so sorting it leaves the caller's list as it was.
  tlf::Sort(extensions);
  return name + tlf::Suffix(extensions);
}

// The name is neither computed nor checked against the other parts here; Equals later depends on
// the two agreeing.
TlfHandle::TlfHandle(tlf::Type type, ResolvedUsers resolvedWriters, ResolvedUsers resolvedReaders,
                     std::vector<oxbeam1::SocialAssertion> unresolvedWriters,
                     std::vector<oxbeam1::SocialAssertion> unresolvedReaders,
                     std::optional<tlf::HandleExtension> conflictInfo,
                     std::optional<tlf::HandleExtension> finalizedInfo, CanonicalTlfName name)
    : tlfType_(type),
      resolvedWriters_(std::move(resolvedWriters)),
      resolvedReaders_(std::move(resolvedReaders)),
      unresolvedWriters_(std::move(unresolvedWriters)),
      unresolvedReaders_(std::move(unresolvedReaders)),
      conflictInfo_(std::move(conflictInfo)),
      finalizedInfo_(std::move(finalizedInfo)),
      name_(std::move(name)) {}

bool TlfHandle::IsWriter(const oxbeam1::UserOrTeamID& id) const {
  if (tlfType_ == tlf::Type::SingleTeam) base::Fatal("Can't check whether a user is a writer on a team TLF");
  return resolvedWriters_.count(id) > 0;
}

bool TlfHandle::IsReader(const oxbeam1::UserOrTeamID& id) const {
  if (tlfType_ == tlf::Type::SingleTeam) base::Fatal("Can't check whether a user is a reader on a team TLF");
  // This precedes the lookups because a public folder is readable even by IDs found in neither
  // map.
  if (tlfType_ == tlf::Type::Public) return true;
  return IsWriter(id) || resolvedReaders_.count(id) > 0;
}

ResolvedUsers TlfHandle::ResolvedUsersMap() const {
  ResolvedUsers all = resolvedWriters_;
  // Map insert skips keys already present, so an ID in both maps appears once, with the name from
  // the writers' map.
  all.insert(resolvedReaders_.begin(), resolvedReaders_.end());
  return all;
}

std::vector<oxbeam1::UserOrTeamID> TlfHandle::ResolvedWriters() const { return IDsOf(resolvedWriters_); }

std::vector<oxbeam1::UserOrTeamID> TlfHandle::ResolvedReaders() const { return IDsOf(resolvedReaders_); }

oxbeam1::UserOrTeamID TlfHandle::FirstResolvedWriter() const {
  return resolvedWriters_.empty() ? oxbeam1::UserOrTeamID() : resolvedWriters_.begin()->first;
}

tlf::HandleExtensionList TlfHandle::Extensions() const {
  tlf::HandleExtensionList list;
  if (conflictInfo_) list.push_back(*conflictInfo_);
  if (finalizedInfo_) list.push_back(*finalizedInfo_);
  return list;
}

CanonicalTlfName TlfHandle::GetCanonicalName() const {
  // The message uses String(), which reads name_ directly; going through this method again would
  // recurse without end.
  if (name_.empty()) base::Fatal(base::Format("TlfHandle %v with no name", String()));
  return name_;
}

std::string TlfHandle::GetCanonicalPath() const {
  return buildCanonicalPathForTlfName(tlfType_, GetCanonicalName());
}

Favorite TlfHandle::ToFavorite() const { return Favorite{GetCanonicalName(), tlfType_}; }

favToAdd TlfHandle::toFavToAdd(bool created) const {
  favToAdd fav;
  // Assigns only the Favorite part of the derived object; created is set separately.
  static_cast<Favorite&>(fav) = ToFavorite();
  fav.created = created;
  return fav;
}

CanonicalTlfName TlfHandle::GetPreferredFormat(const libob::NormalizedUsername& username) const {
  base::Result<CanonicalTlfName> name = FavoriteNameToPreferredTLFNameFormatAs(username, GetCanonicalName());
  if (!name.ok()) base::Fatal("TlfHandle.GetPreferredFormat: Parsing canonical username failed!");
  return *name;
}

base::Result<tlf::Handle> TlfHandle::ToBareHandle() const {
  std::vector<oxbeam1::UserOrTeamID> readers;
  if (tlfType_ == tlf::Type::Public) {
    // The readers' maps are not consulted for a public folder: the one public ID stands for
    // everybody.
    readers.push_back(oxbeam1::PublicUID().AsUserOrTeam());
  } else if (tlfType_ != tlf::Type::SingleTeam) {
    readers = ResolvedReaders();
  }
  return tlf::MakeHandle(ResolvedWriters(), readers, unresolvedWriters_, unresolvedReaders_, Extensions());
}

tlf::Handle TlfHandle::ToBareHandleOrBust() const {
  base::Result<tlf::Handle> h = ToBareHandle();
  if (!h.ok()) base::Fatal(h.error().Message());
  return *std::move(h);
}

// Works on a copy throughout, so this handle never changes, and the error results carry that copy
// as well. Once a conflict extension is present it cannot be replaced, and an absent `info` then
// counts as different and gives the mismatch error.
base::Result<TlfHandle> TlfHandle::WithUpdatedConflictInfo(const tarncodec::Codec& codec,
                                                           const std::optional<tlf::HandleExtension>& info) const {
  TlfHandle copy = *this;
  if (conflictInfo_) {
    base::Result<bool> same = SameExtension(codec, conflictInfo_, info);
    if (!same.ok()) return base::Result<TlfHandle>(std::move(copy), same.error());
    if (!*same) {
      return base::Result<TlfHandle>(std::move(copy), tlf::HandleExtensionMismatchError(*conflictInfo_, info));
    }
    return copy;
  }
  if (!info) return copy;
  copy.conflictInfo_ = info;
  // The copied name still has the old suffix, so it must be rebuilt after the extension is set.
  copy.recomputeNameWithExtensions();
  return copy;
}

// An absent `info` clears the extension and drops its part of the name's suffix.
void TlfHandle::SetFinalizedInfo(const std::optional<tlf::HandleExtension>& info) {
  finalizedInfo_ = info;
  recomputeNameWithExtensions();
}

void TlfHandle::recomputeNameWithExtensions() {
  // Everything before the first space is kept, which relies on names and assertions containing no
  // space. "alice,bob#carol (conflicted copy 2017-01-02)" yields "alice,bob#carol"; without a
  // space, find returns npos and substr keeps the whole name.
  std::string base = name_.substr(0, name_.find(' '));
  tlf::HandleExtensionList extensions = Extensions();
  tlf::Sort(extensions);
  name_ = base + tlf::Suffix(extensions);
}

base::Result<bool> TlfHandle::EqualsIgnoreName(const tarncodec::Codec& codec, const TlfHandle& other) const {
  // The plain fields are compared first, so differing handles return before anything is encoded.
  // The unresolved lists are vectors, so the same assertions in another order count as different.
  if (tlfType_ != other.tlfType_ || resolvedWriters_ != other.resolvedWriters_ ||
      resolvedReaders_ != other.resolvedReaders_ || unresolvedWriters_ != other.unresolvedWriters_ ||
      unresolvedReaders_ != other.unresolvedReaders_) {
    return false;
  }
  TARN_ASSIGN_OR_RETURN(bool sameConflict, SameExtension(codec, conflictInfo_, other.conflictInfo_));
  if (!sameConflict) return false;
  return SameExtension(codec, finalizedInfo_, other.finalizedInfo_);
}

base::Result<bool> TlfHandle::Equals(const tarncodec::Codec& codec, const TlfHandle& other) const {
  TARN_ASSIGN_OR_RETURN(bool same, EqualsIgnoreName(codec, other));
  // A name that differs while all else matches means it was not derived from these parts, so the
  // program stops instead of answering false.
  if (same && name_ != other.name_) {
    base::Fatal(base::Format("%+v equals %+v in everything but name", String(), other.String()));
  }
  return same && name_ == other.name_;
}

std::string TlfHandle::String() const {
  return base::Format(
      "{tlfType:%v resolvedWriters:%v resolvedReaders:%v unresolvedWriters:%v unresolvedReaders:%v "
      "conflictInfo:%v finalizedInfo:%v name:%s}",
      tlfType_, resolvedWriters_, resolvedReaders_, unresolvedWriters_, unresolvedReaders_, conflictInfo_,
      finalizedInfo_, name_);
}

}  // namespace libtarn
