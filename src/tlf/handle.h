// Handle: who a top-level folder belongs to, in the canonical form stored in
// every folder's metadata: resolved writers and readers by ID, writers and
// readers that are still unresolved social identities, and up to two
// extensions. Every list is sorted; an empty one is absent.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/record.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tlf/handle_extension.h"
#include "tlf/type.h"

namespace tlf {

// IDs in byte order of their text.
using UIDList = base::List<oxbeam1::UserOrTeamID>;
// Assertions in byte order of their "user@service" text.
using SocialAssertionList = base::List<oxbeam1::SocialAssertion>;

struct SocialAssertionLess {
  bool operator()(const oxbeam1::SocialAssertion& a, const oxbeam1::SocialAssertion& b) const;
};
using AssertionMap = std::map<oxbeam1::SocialAssertion, oxbeam1::UserOrTeamID, SocialAssertionLess>;

struct Handle {
  UIDList Writers;
  UIDList Readers;
  SocialAssertionList UnresolvedWriters;
  SocialAssertionList UnresolvedReaders;
  std::optional<HandleExtension> ConflictInfo;
  std::optional<HandleExtension> FinalizedInfo;

  TARN_CODEC_RECORD(Handle,
      TARN_CODEC_FIELD(Writers, "w", codec::kOmitEmpty),
      TARN_CODEC_FIELD(Readers, "r", codec::kOmitEmpty),
      TARN_CODEC_FIELD(UnresolvedWriters, "uw", codec::kOmitEmpty),
      TARN_CODEC_FIELD(UnresolvedReaders, "ur", codec::kOmitEmpty),
      TARN_CODEC_FIELD(ConflictInfo, "ci", codec::kOmitEmpty),
      TARN_CODEC_FIELD(FinalizedInfo, "fi", codec::kOmitEmpty));

  // Public when the only reader is PublicUID, single team when the only writer
  // is a team, private otherwise.
  tlf::Type Type() const;
  // Not for single-team handles: asking stops the process.
  bool IsWriter(const oxbeam1::UserOrTeamID& user) const;
  bool IsReader(const oxbeam1::UserOrTeamID& user) const;

  // The writers, then (for a private folder) the readers.
  std::vector<oxbeam1::UserOrTeamID> ResolvedUsers() const;
  bool HasUnresolvedUsers() const;
  // The unresolved writers, then the unresolved readers.
  std::vector<oxbeam1::SocialAssertion> UnresolvedUsers() const;

  // A copy in which the assertions of the map become users: a resolved reader
  // who is also a writer stays only a writer. Unchanged for an empty map, no
  // unresolved users, or a finalized handle.
  Handle ResolveAssertions(const AssertionMap& resolved) const;

  // Copies of the conflict extension, then the finalized one, where present.
  HandleExtensionList Extensions() const;
  bool IsConflict() const { return ConflictInfo.has_value(); }
  bool IsFinal() const { return FinalizedInfo.has_value(); }

  friend bool operator==(const Handle&, const Handle&) = default;
};

// Checks the lists (in this order: writers present, a team writer alone, no
// public or second team writer, readers valid), then returns sorted copies;
// the caller's lists are left as they are.
base::Result<Handle> MakeHandle(const std::vector<oxbeam1::UserOrTeamID>& writers,
                                const std::vector<oxbeam1::UserOrTeamID>& readers,
                                const std::vector<oxbeam1::SocialAssertion>& unresolved_writers,
                                const std::vector<oxbeam1::SocialAssertion>& unresolved_readers,
                                const HandleExtensionList& extensions);

const base::Error& errNoWriters();
const base::Error& errInvalidWriter();
const base::Error& errInvalidReader();

}  // namespace tlf
