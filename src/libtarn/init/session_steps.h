// What the file system does when the local service reports that a user
// logged in or out after start-up: the service link calls these from its
// session notifications and when it fetches a session it had not seen.
#pragma once

#include "base/context.h"
#include "libtarn/data/session_info.h"
#include "libtarn/journal/background_work_status.h"

namespace libtarn {

class Config;

// Enables the user's journals on disk (when there is a journal), makes the
// disk block cache if there is none, refreshes the servers' tokens, then the
// favorites, and tells status watchers. Failures are logged and the steps go on.
void serviceLoggedIn(const base::Context& ctx, Config& config, const SessionInfo& session,
                     TLFJournalBackgroundWorkStatus bws);

// Shuts the user's journals down, resets the caches, refreshes the servers'
// tokens and the favorites, tells status watchers and forgets the private
// folders' metadata.
void serviceLoggedOut(const base::Context& ctx, Config& config);

}  // namespace libtarn
