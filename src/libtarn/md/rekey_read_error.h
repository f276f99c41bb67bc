// Why this device cannot read a folder yet: no access at all, a key that
// another device of the same user can give it, or one that only another
// participant can. Any task may call these.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "libob/username/normalized_username.h"
#include "libtarn/md/md_fwd.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {

class VEVUV;

// None unless the revision has keys and this device could not read its
// private data; then the rekey read error for the current user.
base::Error isReadableOrError(const base::Context& ctx, VEVUV& vevuv, const ReadOnlyRootMetadata& md);

// `err` wrapped into ReadAccessError, NeedSelfRekeyError or
// NeedOtherRekeyError, judged against the handle resolved again. A team
// folder's access is the team's: a member is told to ask the others.
base::Error makeRekeyReadError(const base::Context& ctx, base::Error err, VEVUV& vevuv, const KeyMetadata& kmd,
                               const oxbeam1::UID& uid, const libob::NormalizedUsername& username);

// The same against a handle already resolved, for a private or public
// folder. A public folder is always readable: asking stops the program.
base::Error makeRekeyReadErrorHelper(base::Error err, const KeyMetadata& kmd, const TlfHandle& resolvedHandle,
                                     const oxbeam1::UID& uid, const libob::NormalizedUsername& username);

}  // namespace libtarn
