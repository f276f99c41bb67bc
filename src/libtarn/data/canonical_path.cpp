/*
 * Builds the text paths under "/oxbeam". The folder helpers feed one another: an ID yields its
 * folder type, the folder type selects a path type, and BuildCanonicalPath does the joining.
 */
#include "libtarn/data/canonical_path.h"

#include "base/fatal.h"
#include "base/format.h"

namespace libtarn {

std::string String(PathType t) {
  switch (t) {
    case PathType::Oxbeam: return "oxbeam";
    case PathType::Private: return "private";
    case PathType::Public: return "public";
    case PathType::Team: return "team";
  }
  return "";
}

std::string BuildCanonicalPath(PathType t, const std::vector<std::string_view>& components) {
  std::string out = "/oxbeam";
  // The root type adds no part of its own, or its paths would begin "/oxbeam/oxbeam".
  if (t != PathType::Oxbeam) out += "/" + String(t);
  for (std::string_view c : components) {
    // Skipping empty components avoids doubled and trailing slashes: Private with "alice", "" and
    // "docs" gives "/oxbeam/private/alice/docs".
    if (c.empty()) continue;
    out += '/';
    out += c;
  }
  return out;
}

std::string buildCanonicalPathForTlfType(tlf::Type t, const std::vector<std::string_view>& components) {
  switch (t) {
    case tlf::Type::Private: return BuildCanonicalPath(PathType::Private, components);
    case tlf::Type::Public: return BuildCanonicalPath(PathType::Public, components);
    case tlf::Type::SingleTeam: return BuildCanonicalPath(PathType::Team, components);
    case tlf::Type::Unknown: break;
  }
  // Reached for Unknown and for numbers outside the enum; Fatal ends the program, so no path is
  // returned.
  base::Fatal(base::Format("Unknown tlf path type: %d", static_cast<int32_t>(t)));
}

std::string buildCanonicalPathForTlfName(tlf::Type t, std::string_view name) {
  return buildCanonicalPathForTlfType(t, {name});
}

std::string buildCanonicalPathForTlf(const tlf::ID& id, const std::vector<std::string_view>& components) {
  return buildCanonicalPathForTlfType(id.SafeType().value(), components);
}

}  // namespace libtarn
