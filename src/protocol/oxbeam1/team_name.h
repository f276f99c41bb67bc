// Team names: parsing, printing and walking the team tree, and a root team's ID.
//
// A name is its parts joined by "."; the first part names the root team, each
// further part a subteam of the one before. A parsed name holds lower-case parts.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/oxbeam1/teams.h"

namespace oxbeam1 {

// Each part must be 2 to 16 bytes and hold an ASCII letter or digit, and
// none of the characters that give assertions and folder names their shape
// ("@:,+&|()#" and blanks); the name starts with a letter, digit, "_" or "-".
// So a parsed name prints as "name@team" text that parses back to it.
base::Result<TeamName> TeamNameFromString(std::string_view s);

std::string String(const TeamName& n);
bool Eq(const TeamName& a, const TeamName& b);
bool IsNil(const TeamName& n);
bool IsRootTeam(const TeamName& n);
int Depth(const TeamName& n);
// The last part; empty for a name without parts.
TeamNamePart LastPart(const TeamName& n);
// The first part alone; an empty name for an empty name.
TeamName RootAncestorName(const TeamName& n);

// The name without its last part. An empty or root name fails, and the name
// itself comes back beside the error.
base::Result<TeamName> Parent(const TeamName& n);
// The name with `part` added, parsed again: the part is checked and lower-cased,
// and a part holding "." adds several.
base::Result<TeamName> Append(const TeamName& n, std::string_view part);
// Parent, then Append. A failing Parent gives the unchanged name with its error.
base::Result<TeamName> SwapLastPart(const TeamName& n, std::string_view part);

// The ID of the root team of this name: the first 15 bytes of the SHA-256 of
// the lower-cased name, then the root-team suffix 0x24, in hex.
TeamID ToTeamID(const TeamName& n);

}  // namespace oxbeam1
