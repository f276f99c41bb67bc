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

// Enables the user's journals on disk (when there is a journal), makes the
// disk block cache if there is none, refreshes the servers' tokens, then the
// favorites, and tells status watchers.
void serviceLoggedIn(const base::Context& ctx, Config& config, const SessionInfo& session,
                     TLFJournalBackgroundWorkStatus bws);

// Shuts the user's journals down, resets the caches, refreshes the servers'
// tokens and the favorites, tells status watchers and forgets the private
// folders' metadata.
void serviceLoggedOut(const base::Context& ctx, Config& config);

}  // namespace libtarn
