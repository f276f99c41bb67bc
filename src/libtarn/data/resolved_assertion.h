// What an assertion resolves to: the name and ID of a user or team.
#pragma once

#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {

struct ResolvedAssertion {
  libob::NormalizedUsername name;
  oxbeam1::UserOrTeamID id;
};

}  // namespace libtarn
