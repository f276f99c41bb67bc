/*
 * Builds folder handles from lists of writers and readers and answers questions about membership.
 * MakeHandle rejects invalid combinations first and then stores each list sorted, so the order of
 * the input does not matter. The folder type is not stored: Type() derives it from the lists, and
 * the membership methods depend on it. ResolveAssertions leaves the handle alone and returns a
 * copy in which assertions have been replaced by known users.
 */
#include "tlf/handle.h"

#include <algorithm>
#include <set>

#include "base/fatal.h"
#include "protocol/oxbeam1/public_uid.h"
#include "protocol/oxbeam1/record_texts.h"

namespace tlf {
namespace {

bool IsPublicUID(const oxbeam1::UserOrTeamID& id) { return id.String() == oxbeam1::PublicUID().String(); }

// The error is never destroyed, so a reference to it stays valid even while statics are torn down
// at exit.
const base::Error& Fixed(const char* text) {
  // Each caller keeps its own value, made once.
  return *new base::Error(base::NewError(text));
}

// Duplicates are kept: b, a, b becomes a, b, b. Empty input gives a default list.
template <typename T, typename Less>
base::List<T> SortedList(std::vector<T> items, Less less) {
  if (items.empty()) return {};
  std::sort(items.begin(), items.end(), less);
  return base::List<T>(std::move(items));
}

bool IDLess(const oxbeam1::UserOrTeamID& a, const oxbeam1::UserOrTeamID& b) { return a.String() < b.String(); }

UIDList SortedIDs(std::vector<oxbeam1::UserOrTeamID> ids) { return SortedList(std::move(ids), IDLess); }

SocialAssertionList SortedAssertions(std::vector<oxbeam1::SocialAssertion> assertions) {
  return SortedList(std::move(assertions), SocialAssertionLess());
}

bool Contains(const UIDList& list, const oxbeam1::UserOrTeamID& user) {
  return std::find(list.begin(), list.end(), user) != list.end();
}

// A single team TLF lists the team, not its members, so a search for a user there would give a
// misleading no. The process stops instead.
void CheckNotSingleTeam(const Handle& h, const char* message) {
  if (h.Type() == tlf::Type::SingleTeam) base::Fatal(message);
}

// Decides which combinations may become a handle. A team must be the only writer, with no readers
// and no unresolved names; the public ID may not write and may read only alone. Writers {team,
// user} fail in the first block, while {user, team} pass it and fail in the loop at i = 1.
base::Error CheckLists(const std::vector<oxbeam1::UserOrTeamID>& writers,
                       const std::vector<oxbeam1::UserOrTeamID>& readers,
                       const std::vector<oxbeam1::SocialAssertion>& unresolved_writers,
                       const std::vector<oxbeam1::SocialAssertion>& unresolved_readers) {
  // Must come first, because the next check reads writers.front().
  if (writers.empty()) return errNoWriters();
  if (writers.front().IsTeamOrSubteam()) {
    if (writers.size() > 1 || !unresolved_writers.empty()) return errInvalidWriter();
    if (!readers.empty() || !unresolved_readers.empty()) return errInvalidReader();
  }
  for (size_t i = 0; i < writers.size(); ++i) {
    if (IsPublicUID(writers[i])) return errInvalidWriter();
    // Index 0 is exempt because a team there has already been found to be the sole writer.
    if (i > 0 && writers[i].IsTeamOrSubteam()) return errInvalidWriter();
  }
  for (const oxbeam1::UserOrTeamID& reader : readers) {
    // Unresolved readers count as well, so the public ID with one pending assertion is rejected.
    if (IsPublicUID(reader) && readers.size() + unresolved_readers.size() > 1) return errInvalidReader();
    if (reader.IsTeamOrSubteam()) return errInvalidReader();
  }
  return {};
}

}  // namespace

bool SocialAssertionLess::operator()(const oxbeam1::SocialAssertion& a, const oxbeam1::SocialAssertion& b) const {
  return oxbeam1::String(a) < oxbeam1::String(b);
}

// The local static is made on the first call and then shared, so later calls give the same error.
const base::Error& errNoWriters() {
  static const base::Error& err = Fixed("Cannot make TLF handle with no writers; need rekey?");
  return err;
}

const base::Error& errInvalidWriter() {
  static const base::Error& err = Fixed("Cannot make TLF handle with invalid writer");
  return err;
}

const base::Error& errInvalidReader() {
  static const base::Error& err = Fixed("Cannot make TLF handle with invalid reader");
  return err;
}

base::Result<Handle> MakeHandle(const std::vector<oxbeam1::UserOrTeamID>& writers,
                                const std::vector<oxbeam1::UserOrTeamID>& readers,
                                const std::vector<oxbeam1::SocialAssertion>& unresolved_writers,
                                const std::vector<oxbeam1::SocialAssertion>& unresolved_readers,
                                const HandleExtensionList& extensions) {
  // Checks the raw lists before anything is stored, so a failure yields no partly filled handle.
  TARN_RETURN_IF_ERROR(CheckLists(writers, readers, unresolved_writers, unresolved_readers));
  Handle h;
  h.Writers = SortedIDs(writers);
  h.Readers = SortedIDs(readers);
  h.UnresolvedWriters = SortedAssertions(unresolved_writers);
  h.UnresolvedReaders = SortedAssertions(unresolved_readers);
  // Splits the extension list into its two optional parts; Extensions() joins them again.
  std::tie(h.ConflictInfo, h.FinalizedInfo) = Splat(extensions);
  return h;
}

// Public needs the public ID as the sole reader, and a team handle from MakeHandle has no readers,
// so the first two cases cannot both hold. Everything else is private, including a handle with no
// readers at all.
tlf::Type Handle::Type() const {
  if (Readers.size() == 1 && IsPublicUID(Readers.front())) return tlf::Type::Public;
  if (Writers.size() == 1 && Writers.front().IsTeamOrSubteam()) return tlf::Type::SingleTeam;
  return tlf::Type::Private;
}

bool Handle::IsWriter(const oxbeam1::UserOrTeamID& user) const {
  CheckNotSingleTeam(*this, "Can't call Handle.IsWriter() for a single team TLF");
  return Contains(Writers, user);
}

bool Handle::IsReader(const oxbeam1::UserOrTeamID& user) const {
  CheckNotSingleTeam(*this, "Can't call Handle.IsReader() for a single team TLF");
  // Everyone can read a public folder, and writers can read without being listed as readers. With
  // writer a and reader b in a private folder, a and b pass and c does not.
  return Type() == tlf::Type::Public || Contains(Readers, user) || IsWriter(user);
}

std::vector<oxbeam1::UserOrTeamID> Handle::ResolvedUsers() const {
  std::vector<oxbeam1::UserOrTeamID> users(Writers.begin(), Writers.end());
  // Readers are added only for private folders: a public one lists just the public ID, which is no
  // actual user.
  if (Type() == tlf::Type::Private) users.insert(users.end(), Readers.begin(), Readers.end());
  return users;
}

bool Handle::HasUnresolvedUsers() const { return !UnresolvedWriters.empty() || !UnresolvedReaders.empty(); }

std::vector<oxbeam1::SocialAssertion> Handle::UnresolvedUsers() const {
  std::vector<oxbeam1::SocialAssertion> users(UnresolvedWriters.begin(), UnresolvedWriters.end());
  users.insert(users.end(), UnresolvedReaders.begin(), UnresolvedReaders.end());
  return users;
}

Handle Handle::ResolveAssertions(const AssertionMap& resolved) const {
  // With nothing to resolve, or once the handle is final, the result is an unchanged copy.
  if (resolved.empty() || !HasUnresolvedUsers() || IsFinal()) return *this;
  auto id_less = [](const oxbeam1::UserOrTeamID& a, const oxbeam1::UserOrTeamID& b) { return IDLess(a, b); };
  // Sets ordered by ID text merge repeats, so two assertions that resolve to the same user add
  // that user once.
  std::set<oxbeam1::UserOrTeamID, decltype(id_less)> writers(Writers.begin(), Writers.end(), id_less);
  std::set<oxbeam1::UserOrTeamID, decltype(id_less)> readers(Readers.begin(), Readers.end(), id_less);
  // Puts the users it finds into the given set and returns the assertions that remain unresolved.
  auto resolve = [&](const SocialAssertionList& unresolved, auto& into) {
    std::vector<oxbeam1::SocialAssertion> left;
    for (const oxbeam1::SocialAssertion& a : unresolved) {
      auto found = resolved.find(a);
      if (found != resolved.end()) {
        into.insert(found->second);
      } else {
        left.push_back(a);
      }
    }
    return left;
  };
  // Starting from a copy carries the conflict and finalized information over.
  Handle h = *this;
  h.UnresolvedWriters = SortedAssertions(resolve(UnresolvedWriters, writers));
  h.UnresolvedReaders = SortedAssertions(resolve(UnresolvedReaders, readers));
  // Must follow both resolve calls, which fill the sets. A user who ends up in both stays only a
  // writer: with writer a and a reader assertion that resolves to a, the readers gain nothing.
  for (const oxbeam1::UserOrTeamID& w : writers) readers.erase(w);
  h.Writers = SortedIDs({writers.begin(), writers.end()});
  h.Readers = SortedIDs({readers.begin(), readers.end()});
  return h;
}

// Gives no, one or two entries, with the conflict entry before the finalized one when both are
// present.
HandleExtensionList Handle::Extensions() const {
  HandleExtensionList list;
  if (ConflictInfo) list.push_back(*ConflictInfo);
  if (FinalizedInfo) list.push_back(*FinalizedInfo);
  return list;
}

}  // namespace tlf
