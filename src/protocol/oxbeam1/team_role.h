// Team roles compare by power (OWNER highest), and the text of an invite type.
#pragma once

#include <string>

#include "base/result.h"
#include "protocol/oxbeam1/teams.h"

namespace oxbeam1 {

inline bool IsOrAbove(TeamRole role, TeamRole min) {
  return static_cast<int32_t>(role) >= static_cast<int32_t>(min);
}
inline bool IsAdminOrAbove(TeamRole role) { return IsOrAbove(role, TeamRole::ADMIN); }
inline bool IsReaderOrAbove(TeamRole role) { return IsOrAbove(role, TeamRole::READER); }

// "oxbeam", "email", or the text that an UNKNOWN or SBS invite carries; empty
// for any other category. A case whose value is missing gives the accessor's
// error.
base::Result<std::string> String(const TeamInviteType& t);

}  // namespace oxbeam1
