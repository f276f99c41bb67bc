// Whose quota a folder's blocks are charged to.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "libtarn/errors/tlf_handle_view.h"
#include "libtarn/vevuv/vevuv.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {

// A team folder charges its team, or the root team when the team is a
// subteam (its ID ends in "25"); any other folder charges the session's user.
base::Result<oxbeam1::UserOrTeamID> chargedToForTLF(const base::Context& ctx, CurrentSessionGetter& sessionGetter,
                                                    teamRootIDGetter& rootIDGetter, const TlfHandleView& h);

}  // namespace libtarn
