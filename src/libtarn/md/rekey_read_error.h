// The errors that tell a user why a folder cannot be read yet: no read access
// at all, or keys that this device or another member must still add.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {

class KeyMetadata;
class ReadOnlyRootMetadata;
class TlfHandle;
class VEVUV;

// None unless the revision has keys and this device could not read its
// private data; then the rekey read error for the current user.
base::Error isReadableOrError(const base::Context& ctx, VEVUV& vevuv, const ReadOnlyRootMetadata& md);

// `err` as ReadAccessError, NeedSelfRekeyError or NeedOtherRekeyError, judged
// against the metadata's handle resolved again (the handle as it is when that
// fails). Never for a public folder.
base::Error makeRekeyReadError(const base::Context& ctx, const base::Error& err, VEVUV& vevuv,
                               const KeyMetadata& kmd, const oxbeam1::UID& uid,
                               const libob::NormalizedUsername& username);

// The same against a resolved handle, given whether the user reads it.
base::Error makeRekeyReadErrorHelper(const base::Error& err, const KeyMetadata& kmd, const TlfHandle& h,
                                     bool isReader, const oxbeam1::UID& uid,
                                     const libob::NormalizedUsername& username);

}  // namespace libtarn
