// The tracking statement a track link carries about the tracked user: the
// user's eldest key, active PGP keys, public chain tail, basics and the
// proofs the identify found. Each part reads only the loaded user.
#pragma once

#include <optional>

#include "base/error.h"
#include "jsonw/wrapper.h"

namespace libob {

class UserStandard;

// The eldest KID and the PGP fingerprint the key family maps it to. A user
// without an active key sets `err` to "User %s doesn't have an active key".
jsonw::Wrapper ToTrackingStatementKey(const UserStandard& u, base::Error* err);
// The active PGP sibkeys, or none when the user has no such key.
std::optional<jsonw::Wrapper> ToTrackingStatementPGPKeys(const UserStandard& u, base::Error* err);
// The name, and the basics' "last_id_change" and "id_version" when they are integers.
jsonw::Wrapper ToTrackingStatementBasics(const UserStandard& u, base::Error* err);
// The public chain tail, or null when there is none.
jsonw::Wrapper ToTrackingStatementSeqTail(const UserStandard& u);

// Builds the statement with `remote_proofs` (the identify outcome's tracking
// statement) and stores it under "track" in `body` only when every part
// succeeded; the first part's failure is returned.
base::Error ToTrackingStatement(const UserStandard& u, jsonw::Wrapper& body, const jsonw::Wrapper& remote_proofs);

}  // namespace libob
