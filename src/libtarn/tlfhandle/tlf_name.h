// Folder names as users type them:
//
//   writers [ "#" readers ] [ " " extensions ]
//
// Writers and readers are lists separated by ",": user names, social
// assertions (bob@twitter, twitter:bob), team names for team folders, or
// compound assertions joined with "+". The extensions are everything after
// the first blank. These functions check and normalise names without
// resolving anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libob/username/normalized_username.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "tlf/type.h"

namespace libtarn {

struct splitTLFNameResult {
  std::vector<std::string> writers;
  std::vector<std::string> readers;
  // The text after the first blank; empty when there is none.
  std::string extensionSuffix;
};

// BadTLFNameError for the whole name when it has two or more "#".
base::Result<splitTLFNameResult> splitTLFName(std::string_view name);

// The split name with every element normalised and both lists sorted, and
// the suffix in lower case. NoSuchNameError for a team folder without exactly
// one writer or a public or team folder with readers; TlfNameNotCanonical
// (with the name to try) when normalising changed anything; the element
// errors of normalizeAssertionOrName.
base::Result<splitTLFNameResult> splitAndNormalizeTLFName(std::string_view name, tlf::Type type);

// One element: a user name in lower case; a social assertion as
// "user@service" (none on team folders); any other assertion that parses
// (as "team:" and the element on team folders) in lower case. BadTLFNameError
// when it does not parse; NoSuchUserError for a plain user whose name is not
// a valid user name.
base::Result<std::string> normalizeAssertionOrName(std::string_view s, tlf::Type type);

// Normalises every element in place; true when any changed.
base::Result<bool> normalizeNames(std::vector<std::string>& names, tlf::Type type);

struct normalizedTLFName {
  std::string name;
  bool changed = false;
};

// Normalises and sorts both lists in place and joins them into a name with
// the suffix in lower case. Sorting alone does not count as a change.
base::Result<normalizedTLFName> normalizeNamesInTLF(std::vector<std::string>& writers,
                                                    std::vector<std::string>& readers, tlf::Type type,
                                                    std::string_view extensionSuffix);

// The syntax check alone: splitAndNormalizeTLFName's error.
base::Error CheckTlfHandleOffline(const base::Context& ctx, std::string_view name, tlf::Type type);

// The name with `username` moved to the front of the writers, the others in
// their order; unchanged for an empty user name or one who is not a writer.
base::Result<CanonicalTlfName> FavoriteNameToPreferredTLFNameFormatAs(const libob::NormalizedUsername& username,
                                                                      std::string_view canonicalName);

}  // namespace libtarn
