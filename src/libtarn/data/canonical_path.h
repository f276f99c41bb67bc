// Canonical paths: the text paths under "/oxbeam" that users and the local
// service see, such as "/oxbeam/private/alice,bob/docs".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tlf/id.h"
#include "tlf/type.h"

namespace libtarn {

// The folder list a folder belongs to, or the root of the whole name space.
enum class PathType {
  Oxbeam,
  Private,
  Public,
  Team,
};

// "oxbeam", "private", "public", "team".
std::string String(PathType t);

// "/oxbeam" for PathType::Oxbeam, else "/oxbeam/" and the type, followed by
// every non-empty component, all joined by "/". Components are neither split
// nor checked: one may hold several names.
std::string BuildCanonicalPath(PathType t, const std::vector<std::string_view>& components);

// The path type of a folder type: private, public or team. Any other folder
// type stops the program with "Unknown tlf path type: %d".
std::string buildCanonicalPathForTlfType(tlf::Type t, const std::vector<std::string_view>& components);
std::string buildCanonicalPathForTlfName(tlf::Type t, std::string_view name);
// The folder type is the one the ID carries.
std::string buildCanonicalPathForTlf(const tlf::ID& id, const std::vector<std::string_view>& components);

}  // namespace libtarn
