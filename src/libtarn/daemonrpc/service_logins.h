// What runs when the service's user logs in or out: journals, the disk block
// cache, the servers' tokens, favorites and status. Both a newly fetched
// session and the service's session notifications start these steps. A step
// that fails is logged and the steps go on.
#pragma once

#include "base/context.h"
#include "libtarn/data/session_info.h"
#include "libtarn/journal/background_work_status.h"

namespace libtarn {

class Config;

void serviceLoggedIn(const base::Context& ctx, Config& config, const SessionInfo& session,
                     TLFJournalBackgroundWorkStatus bws);
void serviceLoggedOut(const base::Context& ctx, Config& config);

}  // namespace libtarn
